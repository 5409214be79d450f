/*
 * Turns function signatures into short "scope.name" labels, writes bracketed console lines,
 * formats numbers, makes random tokens and reads the clock. CurrFuncName hands a source location's
 * signature to QualifiedName, which cuts it at the parameter list, drops the return type, template
 * arguments and anonymous-namespace markers, and joins the last two components. The functions
 * share no mutable state.
 */
#include "velmor-rest/etc/util.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "velmor-rest/etc/base64.hpp"
#include "velmor-rest/etc/log.hpp"

namespace velmor_rest::etc {
namespace {

constexpr std::string_view kAnonymous = "(anonymous namespace)";

// The position of the parameter list's "(" in a signature, skipping template arguments and
// anonymous-namespace markers; npos when there is none.
std::size_t paramsStart(std::string_view sig) {
  int angle = 0;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    char c = sig[i];
    if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (c == '(' && angle == 0) {
      // The marker itself starts with "(", so it is ruled out before this character counts as the
      // parameter list; the loop's ++i completes the skip.
      if (sig.substr(i).starts_with(kAnonymous)) {
        i += kAnonymous.size() - 1;
        continue;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

// Drops template argument lists and anonymous-namespace components.
std::string plainName(std::string_view name) {
  std::string out;
  int angle = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i).starts_with(kAnonymous)) {
      i += kAnonymous.size() - 1;
      if (name.substr(i + 1).starts_with("::")) i += 2;
      continue;
    }
    char c = name[i];
    if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (angle == 0) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// For example, "int a::b::Run(int)" is cut to "int a::b::Run", then to "a::b::Run", and gives
// "b.Run"; a name without "::" comes back alone.
std::string QualifiedName(std::string_view sig) {
  std::size_t open = paramsStart(sig);
  std::string headText(open == std::string_view::npos ? sig : sig.substr(0, open));
  // The marker contains a blank, which the backward scan below would take for the end of the
  // return type, so markers go first, each with its "::".
  for (auto at = headText.find(kAnonymous); at != std::string::npos;
       at = headText.find(kAnonymous)) {
    std::size_t len = kAnonymous.size();
    if (headText.compare(at + len, 2, "::") == 0) len += 2;
    headText.erase(at, len);
  }
  std::string_view head = headText;
  // The name starts after the last blank outside template arguments (the return type's end).
  int angle = 0;
  std::size_t begin = 0;
  // Going right to left, ">" opens an argument list and "<" closes it, so the blank in "Map<int,
  // int>" is passed over.
  for (std::size_t i = head.size(); i-- > 0;) {
    char c = head[i];
    if (c == '>') {
      ++angle;
    } else if (c == '<') {
      if (angle > 0) --angle;
    } else if (c == ' ' && angle == 0) {
      begin = i + 1;
      break;
    }
  }
  std::string name = plainName(head.substr(begin));
  std::vector<std::string_view> parts;
  // The parts are views into name, which must stay unchanged until the result is formatted.
  std::string_view rest = name;
  while (true) {
    auto sep = rest.find("::");
    if (sep == std::string_view::npos) {
      parts.push_back(rest);
      break;
    }
    parts.push_back(rest.substr(0, sep));
    rest.remove_prefix(sep + 2);
  }
  if (parts.size() >= 2) {
    return fmt::format("{}.{}", parts[parts.size() - 2], parts.back());
  }
  return std::string(parts.empty() ? std::string_view{} : parts.back());
}

std::string CurrFuncName(std::source_location where) {
  std::string name = QualifiedName(where.function_name());
  name.push_back(' ');
  return name;
}

void Tp(std::initializer_list<std::string_view> values) {
  std::string line = "[";
  bool first = true;
  for (std::string_view v : values) {
    if (!first) line.push_back(' ');
    first = false;
    line.append(v);
  }
  line.append("]\n");
  ConsoleWrite(line);
}

namespace detail {
std::string NumToStrSigned(std::int64_t v) { return fmt::format("{}", v); }
std::string NumToStrFloat(double v) { return fmt::format("{:.6f}", v); }
std::string NumToStrOutOfRange(std::string_view kind) {
  return std::string(kind) + " is Out of Range";
}
}  // namespace detail

std::string RandString(int i) {
  if (i <= 0) return {};
  std::string bytes(static_cast<std::size_t>(i), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, so each pass requests only the remainder.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a secure source there is no acceptable token.
      throw std::runtime_error("secure random source unavailable");
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string encoded = Base64UrlEncode(bytes);
  // Base64 gives four characters per three bytes, so the text is never shorter than i and resize
  // only cuts: 4 bytes encode to at least 6 characters, of which 4 stay, carrying 24 random bits.
  encoded.resize(static_cast<std::size_t>(i));
  return encoded;
}

std::int64_t GetNowUnix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t GetNowUnix(std::initializer_list<std::int64_t> sec) {
  std::int64_t now = GetNowUnix();
  // Only the first offset counts; further ones are ignored.
  if (sec.size() > 0) now += *sec.begin();
  return now;
}

}  // namespace velmor_rest::etc
