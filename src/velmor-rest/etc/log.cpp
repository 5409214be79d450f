/*
 * Writes timestamped records to standard error and plain text to standard output. The message
 * helpers build their prefix and text, then pass through WriteLogRecord, which adds the stamp and
 * newline and writes under the shared lock; several also return the text so that callers can pass
 * it on. Console output bypasses that lock.
 */
#include "velmor-rest/etc/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace velmor_rest::etc {
namespace {

// Not recursive: code holding it must not call WriteLogRecord or StderrWrite.
std::mutex gLogMutex;

// Writes all of text to fd, retrying short writes; failures are ignored.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal may interrupt write before it has written anything; trying again keeps the record
      // from being lost.
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The _r form fills the caller's tm, so threads do not share a result buffer.
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

// An absent error writes a record of its own and yields empty text, so that notice precedes the
// caller's record.
std::string errText(const MaybeError& err) {
  if (!err) {
    WriteLogRecord("========= Fatal: error is nil ==========");
    return {};
  }
  return err->text;
}

}  // namespace

void WriteLogRecord(std::string_view text) {
  // The stamp is taken before the lock, so threads that wait may write their records slightly out
  // of time order.
  std::string record = localStamp();
  record.append(text);
  record.push_back('\n');
  std::lock_guard lock(gLogMutex);
  writeAll(STDERR_FILENO, record);
}

void StderrWrite(std::string_view text) {
  std::lock_guard lock(gLogMutex);
  writeAll(STDERR_FILENO, text);
}

void ConsoleWrite(std::string_view text) { writeAll(STDOUT_FILENO, text); }

bool ConsoleIsTerminal() {
  // Asked once and remembered; redirecting standard output later does not change the answer.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

void OkLog(std::string_view s) { WriteLogRecord(std::string("[OK]: ").append(s)); }

void AokLog(std::string_view s) { WriteLogRecord(std::string("[Velmor-OK]: ").append(s)); }

void LogStr(std::string_view index, std::string_view s) {
  std::string t = "[Log]: ";
  t.append(index).append(" @ ").append(s);
  WriteLogRecord(t);
}

std::string FuncRun(std::string_view index, std::string_view funcname) {
  std::string t = " Function Run from ";
  t.append(funcname).append(" ");
  LogStr(index, t);
  return t;
}

std::string FuncRunErr(std::string_view index, std::string_view funcname) {
  std::string t = " Function Run Error in ";
  t.append(funcname).append(" ");
  LogStr(index, t);
  return t;
}

std::string JsonFormatErr(std::string_view index, std::string_view structname) {
  std::string t = " Json Format mismatches in ";
  t.append(structname).append(" ");
  LogStr(index, t);
  return t;
}

// The returned text lacks the "[Cnd]: " prefix and index, which go only into the record.
Error LogErr(std::string_view index, std::string_view s, const MaybeError& err) {
  std::string e = errText(err);
  std::string t(s);
  t.append(" * ").append(e);
  std::string record = "[Cnd]: ";
  record.append(index).append(" @ ").append(t);
  WriteLogRecord(record);
  return Error{std::move(t)};
}

// Unlike LogErr, returns the very text it logged, prefix included.
Error ErrLog(std::string_view s, const MaybeError& err) {
  std::string e = errText(err);
  std::string t = "[Error]: ";
  t.append(s).append(" (Err): ").append(e);
  WriteLogRecord(t);
  return Error{std::move(t)};
}

}  // namespace velmor_rest::etc
