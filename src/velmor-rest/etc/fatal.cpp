#include "velmor-rest/etc/fatal.hpp"

#include <unistd.h>

#include <string>

#include <fmt/format.h>
#include <boost/stacktrace.hpp>

#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/etc/util.hpp"

namespace velmor_rest::etc {
namespace {

// Ends the process at once: no exit handlers, no static destructors, so clean-up steps registered
// by start-up do not run. Both channels are unbuffered writes, so everything already reached them.
[[noreturn]] void exitFatal() { ::_exit(100); }

}  // namespace

std::string chopPath(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// Frame numbering counts from whereami itself, so it must keep its own frame.
[[gnu::noinline]] void whereami(int i) {
  boost::stacktrace::stacktrace trace;
  std::string path;
  std::size_t line = 0;
  std::string name;
  if (i >= 0 && static_cast<std::size_t>(i) < trace.size()) {
    const auto& frame = trace[static_cast<std::size_t>(i)];
    path = frame.source_file();
    line = frame.source_line();
    name = frame.name();
    if (!name.empty()) {
      std::string reduced = QualifiedName(name);
      if (!reduced.empty()) name = reduced;
    }
  }
  ConsoleWrite(
      fmt::format("  {}.File: {} - {}  {}\n   func: {} \n", i, chopPath(path), line, path, name));
}

[[gnu::noinline]] void LogFatal(std::string_view index, std::string_view s, const MaybeError& err) {
  std::string e;
  if (!err) {
    WriteLogRecord("========= Fatal: error is nil ==========");
  } else {
    e = err->text;
  }
  std::string record = "[Fatal]: ";
  record.append(index).append(" @ ").append(s).append(" * ").append(e);
  WriteLogRecord(record);
  whereami(2);
  whereami(3);
  whereami(4);
  ConsoleWrite(std::string(80, '=') + "\n");
  exitFatal();
}

[[gnu::noinline]] Error MyErr(std::string_view s, const MaybeError& err, bool eout) {
  ConsoleWrite(fmt::format("[MyErr] Position ->  {} {}\n", s, std::string(40, '=')));
  std::string emsg = err ? "Error: " + err->text
                         : "ERROR is Nil: Wrong Error Check: Check err != OR err == is correct !  ";
  ConsoleWrite(emsg + " \n\n");
  whereami(2);
  whereami(3);
  whereami(4);
  ConsoleWrite(std::string(80, '=') + "\n");
  if (err && eout) {
    WriteLogRecord("[FATAL-ERROR] : EXIT 100");
    exitFatal();
  }
  return Error{std::move(emsg)};
}

}  // namespace velmor_rest::etc
