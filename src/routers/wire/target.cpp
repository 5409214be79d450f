/*
 * Turns a raw request target into the path and query fields of a request, and answers questions
 * about them later. FillTarget has to run first: it cuts off the query, drops a scheme and host,
 * and stores the path both as sent and decoded. RoutingPath then compares the two forms with the
 * help of EscapePath. QueryHasKey works on the raw query, which stays undecoded until a key is
 * looked up.
 */
#include "routers/wire/target.hpp"

#include "velmor-rest/etc/percent.hpp"

#include <optional>

namespace routers {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::MaybeError;

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool keptInPath(unsigned char c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

bool hasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Length of a leading "scheme:" (letters first, then letters, digits, "+", "-", "."), 0 when the
// text does not start with one.
std::size_t schemeLength(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    // A colon in first place gives 0, like text without a colon, so 0 can stand for "no scheme".
    if (c == ':' && i > 0) return i;
    return 0;
  }
  return 0;
}

}  // namespace

MaybeError FillTarget(Request& req, std::string_view target) {
  // Old contents go first, so a reused request keeps no earlier path or query. On refusal both
  // paths stay empty, but target holds the refused text and rawQuery may already be filled.
  req.target.assign(target);
  req.rawPath.clear();
  req.path.clear();
  req.rawQuery.clear();
  if (target.empty()) return Error{"empty request target"};
  if (hasControlByte(target)) return Error{"invalid control character in request target"};
  if (target == "*") {
    // assign(count, char): g++ 12 at -O3 misreports the literal form as an overlapping copy.
    req.rawPath.assign(1, '*');
    req.path.assign(1, '*');
    return std::nullopt;
  }
  std::string_view rest = target;
  // The query is cut before the scheme is looked for, so a slash or colon behind the "?" cannot
  // pass for part of the host or path.
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    req.rawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.front() != '/') {
    std::size_t n = schemeLength(rest);
    if (n == 0) return Error{"invalid request target"};
    rest = rest.substr(n + 1);
    if (rest.substr(0, 2) == "//") {
      std::size_t slash = rest.find('/', 2);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else {
      rest = {};  // an opaque target names no path
    }
  }
  auto decoded = velmor_rest::etc::PercentDecode(rest, false);
  if (!decoded) return Error{"invalid URL escape in request target"};
  req.rawPath.assign(rest);
  req.path = std::move(*decoded);
  return std::nullopt;
}

std::string EscapePath(std::string_view decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  for (unsigned char c : decoded) {
    if (keptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first: a blank, 0x20, picks digits 2 and 0 and gives
      // "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// "/a%20b" decodes to "/a b" and escapes back to the same text, so the decoded form is returned.
// "/a%2Fb" decodes to "/a/b", which escapes to "/a/b", so the raw form is returned and the escaped
// slash does not split a segment. The view points into req and must not outlive it or a change to
// its paths.
std::string_view RoutingPath(const Request& req) {
  if (req.rawPath == req.path) return req.path;  // nothing was escaped: the common case
  if (EscapePath(req.path) == req.rawPath) return req.path;
  return req.rawPath;
}

bool QueryHasKey(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    std::size_t eq = part.find('=');
    // Without "=" eq is npos and the whole part is the key, as with "b" in "a=1&b".
    std::string_view k = part.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    auto uk = velmor_rest::etc::PercentDecode(k, true);
    if (!uk || !velmor_rest::etc::PercentDecode(v, true)) continue;
    if (*uk == key) return true;
  }
  return false;
}

}  // namespace routers
