/*
 * Translates between HTTP/2 header blocks and the Request and Response that handlers use. On the
 * way in, AddField collects fields into a RequestHead, DeclaredLength reads the length from it,
 * and FillRequest then consumes it, so the length must be asked for first. On the way out,
 * AnswerFields and AnswerHasBody apply the same status rule, so the length sent and the choice to
 * send DATA follow from one place.
 */
#include "routers/server/h2/messages.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "routers/wire/status.hpp"
#include "routers/wire/target.hpp"

namespace routers::server::h2 {
namespace {

// HPACK's size of a field: its name, its value and 32 bytes of overhead.
constexpr std::size_t kFieldOverhead = 32;

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// Refuses blanks, control characters and non-ASCII bytes. Refusing the colon also keeps a handler
// from adding a pseudo-header such as ":status" to the block.
bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

// Fields of one HTTP/1.1 hop that an HTTP/2 header block must not carry, and the length the
// connection writes itself.
bool dropped(std::string_view name) {
  for (std::string_view d : {"Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding",
                             "Upgrade", "Content-Length"}) {
    if (HeaderNameEqual(name, d)) return true;
  }
  return false;
}

// HTTP/2 requires lower-case field names; only ASCII letters change, whatever the locale.
std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Trimmed, with line breaks sent as blanks, as the HTTP/1.1 connection writes values.
std::string cleanValue(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string out;
  out.reserve(value.size());
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  return out;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", built once a second per thread.
std::string httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // No current time equals -1, so the first call on each thread builds the text.
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                          tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
    text.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    last = now;
  }
  return text;
}

}  // namespace

void AddField(RequestHead& head, std::string_view name, std::string_view value, std::size_t limit) {
  // Counted before the check, so refused fields still add to the size: ":method" with "GET" counts
  // 7 + 3 + 32 = 42. A block exactly at the limit passes, and once tooLarge is set nothing more is
  // stored.
  head.size += name.size() + value.size() + kFieldOverhead;
  if (head.size > limit) head.tooLarge = true;
  if (head.tooLarge) return;
  if (name == ":method") {
    head.method.assign(value);
  } else if (name == ":path") {
    head.path.assign(value);
  } else if (name == ":authority") {
    head.authority.assign(value);
  } else if (!name.empty() && name.front() != ':') {
    head.headers.push_back(Header{std::string(name), std::string(value)});
  }
}

// The first "content-length" decides. The whole value must be digits that fit size_t: "12" gives
// 12, while "12a", an empty value or an overflow gives nullopt, the same as no field at all.
std::optional<std::size_t> DeclaredLength(const RequestHead& head) {
  for (const Header& h : head.headers) {
    if (h.name != "content-length") continue;
    std::size_t n = 0;
    const char* end = h.value.data() + h.value.size();
    auto [at, ec] = std::from_chars(h.value.data(), end, n);
    if (ec != std::errc() || at != end) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

velmor_rest::etc::MaybeError FillRequest(Request& req, RequestHead head, std::string remoteAddr) {
  // The target comes first, so a bad one returns before the head's fields are moved into the
  // request.
  if (auto err = FillTarget(req, head.path)) return err;
  req.method = std::move(head.method);
  req.proto = "HTTP/2";
  req.remoteAddr = std::move(remoteAddr);
  // A client may split the cookie header into one field per pair; handlers see it joined.
  std::optional<std::size_t> cookie;
  // The first cookie's place is kept as an index because push_back may move the elements. Fields
  // "a=1" and "b=2" become "a=1; b=2" where the first one stood.
  for (Header& h : head.headers) {
    if (h.name == "cookie" && cookie) {
      req.headers[*cookie].value.append("; ").append(h.value);
      continue;
    }
    if (h.name == "cookie") cookie = req.headers.size();
    req.headers.push_back(std::move(h));
  }
  return std::nullopt;
}

std::vector<Field> AnswerFields(const Response& res, bool head) {
  std::vector<Field> out;
  // Room for the three fields added here: status, date and length.
  out.reserve(res.headers.size() + 3);
  out.push_back(Field{":status", std::to_string(res.status)});
  bool hasDate = false;
  for (const Header& h : res.headers) {
    if (!validHeaderName(h.name) || dropped(h.name)) continue;
    if (HeaderNameEqual(h.name, "Date")) hasDate = true;
    out.push_back(Field{lower(h.name), cleanValue(h.value)});
  }
  if (!hasDate) out.push_back(Field{"date", httpDate()});
  // A HEAD answer with an empty body gets no length, since 0 might not be what GET would send;
  // with a 5-byte body it says 5. GET with an empty body does say 0.
  if (bodyAllowed(res.status) && !(head && res.body.empty())) {
    out.push_back(Field{"content-length", std::to_string(res.body.size())});
  }
  return out;
}

bool AnswerHasBody(const Response& res, bool head) {
  return !head && bodyAllowed(res.status) && !res.body.empty();
}

Response RefusalAnswer(int status) {
  Response res;
  res.status = status;
  res.headers.push_back(Header{"Content-Type", "text/plain; charset=utf-8"});
  res.body = std::to_string(status) + " " + StatusText(status);
  return res;
}

}  // namespace routers::server::h2
