/*
 * Turns a message into one complete line of text and writes it to the console under one mutex.
 * ServerError and ServerFatal take the current time and the caller's position, have LogRecord
 * assemble the JSON line, and pass it to writeLocked; ServerNotice takes the same last step with
 * plain text. Formatting happens before the lock is taken, so threads wait for each other only
 * during the write itself.
 */
#include "routers/server/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "velmor-rest/etc/log.hpp"

namespace routers::server {
namespace {

std::mutex gLoggerMutex;

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Length of the valid UTF-8 sequence at s[i], 0 when the byte there starts none.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte alone tells the length: 0xE2 announces three bytes, while ASCII and continuation
  // bytes (0x80 to 0xBF) give 0. A sequence cut off by the end of the text is refused before its
  // missing bytes are read.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  // The mask keeps the lead byte's payload bits, 0x0F for n = 3. For E2 82 AC, cp goes 0x2, 0x82,
  // 0x20AC as each following byte adds six bits.
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. It rejects overlong
  // forms such as C0 80, which would decode to 0.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void writeLocked(const std::string& text) {
  std::lock_guard lock(gLoggerMutex);
  velmor_rest::etc::ConsoleWrite(text);
}

}  // namespace

std::string Rfc3339Nano(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so times before the epoch leave a negative remainder. At -1
  // ns, secs 0 and frac -1 become secs -1 and frac 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  // 120000000 prints as ".120000000" and is trimmed to ".12". Because frac is not zero here, the
  // trimming loop stops at a digit and never reaches the point.
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09ld", frac);
    std::string f(digits);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken out first so that hours and minutes both come out positive: -12600 seconds
    // gives "-03:30".
    if (off < 0) off = -off;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += zone;
  }
  return out;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char buf[16];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = utf8Length(text, i, cp);
    // Only the one offending byte is escaped, and decoding resumes at the next, so a broken
    // sequence does not swallow valid text behind it.
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    } else if (cp <= 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      // These code points are controls, separators or blanks that a reader could not see in the
      // output. All lie below 0x10000, so four hex digits are enough.
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string LogRecord(std::chrono::system_clock::time_point when, std::string_view level,
                      std::string_view file, int line, std::string_view message, bool colour) {
  std::string lvl(level);
  if (colour) {
    lvl = (level == "FATAL" ? "\x1b[31;4m" : "\x1b[31m") + lvl + "\x1b[0m";
  }
  std::string out = "{\"time\":\"";
  out += Rfc3339Nano(when);
  out += "\",\"level\":\"";
  out += lvl;
  out += "\",\"prefix\":\"";
  out += kLoggerName;
  out += "\",\"file\":\"";
  out += baseName(file);
  // The line number is written as a JSON string, so whoever parses the records must expect text
  // here.
  out += "\",\"line\":\"";
  out += std::to_string(line);
  out += "\",\"message\":";
  out += QuoteText(message);
  out += "}\n";
  return out;
}

// The default argument captures the position at the call site. A helper that wraps this function
// has to pass its own caller's location on, or each record will name the helper.
void ServerError(std::string_view message, std::source_location where) {
  writeLocked(LogRecord(std::chrono::system_clock::now(), "ERROR", where.file_name(),
                        static_cast<int>(where.line()), message,
                        velmor_rest::etc::ConsoleIsTerminal()));
}

void ServerFatal(std::string_view message, std::source_location where) {
  writeLocked(LogRecord(std::chrono::system_clock::now(), "FATAL", where.file_name(),
                        static_cast<int>(where.line()), message,
                        velmor_rest::etc::ConsoleIsTerminal()));
  ::_exit(1);
}

void ServerNotice(std::string_view message) {
  std::string line(kLoggerName);
  line += ": ";
  line += message;
  line += '\n';
  writeLocked(line);
}

}  // namespace routers::server
