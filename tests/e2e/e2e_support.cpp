/*
 * Runs the service binary in a throwaway directory and talks to it over plain sockets, so that
 * tests can compare answers and logs exactly. Service::Start writes the configuration first and
 * then launches the process, whose port the caller hands to RawExchange. RawExchange sends the
 * bytes, reads until the peer closes and passes the result to parseAnswer; a failure comes back as
 * text in RawAnswer::error. The log helpers take captured stream text as an argument, so a test
 * must fetch it again to see newer lines.
 */
#include "e2e/e2e_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace e2e {
namespace {

// Folds ASCII letters alone and ignores the locale, which is enough for header names: 'A' (65)
// plus 32 gives 'a' (97).
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Closes the descriptor on scope exit.
struct Socket {
  // -1 means no descriptor, so the destructor closes nothing when socket() has failed.
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills out while it reads, so after a false return the status line and some headers may already
// be set.
bool parseAnswer(const std::string& raw, bool headRequest, RawAnswer& out) {
  std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  std::string_view head(raw.data(), headEnd);
  // With no header lines eol is npos: the status line is then the whole head, and rest below
  // starts empty.
  std::size_t eol = head.find("\r\n");
  out.statusLine = std::string(head.substr(0, eol));
  std::smatch m;
  // The space after the code is required even when the reason is empty. Three digits also keep
  // stoi within range.
  static const std::regex kStatus(R"(HTTP/1\.[01] (\d{3}) .*)");
  if (!std::regex_match(out.statusLine, m, kStatus)) return false;
  out.status = std::stoi(m[1].str());
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    // The head was cut before its final blank line, so the last header has no CR LF of its own and
    // ends the loop here.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  out.body = raw.substr(headEnd + 4);
  // An answer to HEAD may announce a length without sending a body, so the length is not compared;
  // a single body byte fails the parse.
  if (headRequest) return out.body.empty();
  // Lengths are compared as text: five body bytes match "5" but not "05". Without the header,
  // whatever arrived before the close counts as the body, and chunk framing would stay in it.
  std::string length = out.Header("Content-Length");
  if (!length.empty() && std::to_string(out.body.size()) != length) return false;
  return true;
}

}  // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/velmor-e2e-XXXXXX";
  // mkdtemp replaces the X characters in place, hence the writable array. On failure path_ stays
  // empty, which Service::Start reports.
  if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The error_code overload reports a failed removal through ec instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Settings BaseSettings() {
  // Port 0 lets the system choose a free port, so services running side by side do not collide;
  // Service::port() gives the real one.
  return {
      {"ApiType", "Rest"},
      {"RestOn", "Yes"},
      {"RestConnect", "127.0.0.1:0"},
      {"SslMode", "No"},
      {"XDBOn", "No"},
      {"DbType", "mysql"},
      {"DBOptionString", "?timeout=5s"},
      {"IsYDBFixed", "No"},
      {"IsLocalKeyPair", "No"},
      {"FetchTimeoutSeconds", "10"},
  };
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
        // compare below 0x20 and be escaped. As it is, bytes from 0x80 up pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void WriteConfig(const std::string& dir, const Settings& settings) {
  // Must come before the writes, because ofstream does not create directories. An existing
  // directory is no error.
  std::filesystem::create_directories(dir + "/conf");
  WriteFile(dir + "/conf/config_select.json", R"({"ConfSelect": "e2e", "ConfPostFix": ".json"})");
  std::string params = "[\n";
  // Settings keep their order, and a repeated key is written as a second object rather than
  // merged.
  for (std::size_t i = 0; i < settings.size(); ++i) {
    params += "  {\"Key\": " + JsonQuoted(settings[i].first) +
              ", \"Value\": " + JsonQuoted(settings[i].second) + "}";
    params += i + 1 < settings.size() ? ",\n" : "\n";
  }
  params += "]\n";
  WriteFile(dir + "/conf/e2e.json", params);
}

test_support::ServiceOptions ServiceIn(const std::string& dir) {
  test_support::ServiceOptions o;
  o.binary = VELMOR_SCRAPER_BINARY;
  o.workDir = dir;
  return o;
}

std::string Service::Start(const Settings& settings) {
  if (dir_.path().empty()) return "no temporary directory";
  WriteConfig(dir_.path(), settings);
  // proc_ is set before the checks below, so Stdout() and Stderr() can still be read after a
  // failed Start.
  proc_ = std::make_unique<test_support::ServiceProcess>(ServiceIn(dir_.path()));
  if (!proc_->error().empty()) return proc_->error();
  if (!proc_->WaitStarted()) {
    return "the service did not start\n--- stdout\n" + proc_->Stdout() + "\n--- stderr\n" +
           proc_->Stderr();
  }
  return {};
}

std::string Service::Url(std::string_view target) const {
  // The target is appended as it is, so it needs its leading slash. Before Start the port is 0.
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::string RawAnswer::Header(std::string_view name) const {
  // The first match wins. An absent header and one with an empty value both give an empty string;
  // HasHeader tells them apart.
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return {};
}

std::vector<std::string> RawAnswer::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) out.push_back(v);
  }
  return out;
}

bool RawAnswer::HasHeader(std::string_view name) const { return !Headers(name).empty(); }

// Nothing is escaped or checked, which lets a test send a malformed request on purpose.
std::string RawRequest(std::string_view method, std::string_view target, std::string_view body,
                       const std::vector<std::string>& headers, std::string_view version) {
  std::string out;
  out.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
  out += "Host: 127.0.0.1\r\n";
  for (const std::string& h : headers) out.append(h).append("\r\n");
  // An empty POST states "Content-Length: 0", while an empty GET carries no length at all.
  if (!body.empty() || method == "POST") {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // RawExchange reads until the server closes; on a connection kept alive it would sit until its
  // receive limit ran out.
  out += "Connection: close\r\n\r\n";
  out.append(body);
  return out;
}

RawAnswer RawExchange(int port, std::string_view request, bool headRequest) {
  RawAnswer answer;
  Socket s;
  // SOCK_CLOEXEC keeps the descriptor out of a service process started while this exchange is
  // open.
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) {
    answer.error = std::string("socket: ") + std::strerror(errno);
    return answer;
  }
  // A bound on every read and write, so that a silent server fails the test instead of hanging.
  timeval limit{30, 0};
  ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    answer.error = std::string("connect: ") + std::strerror(errno);
    return answer;
  }
  // A server that answers early (a body over its limit) may stop reading: a failed write is not
  // the end, the answer may still be there.
  std::string_view left = request;
  while (!left.empty()) {
    // send may accept part of the data, so left shrinks by n each time. MSG_NOSIGNAL turns a write
    // to a closed peer into an error instead of a SIGPIPE that would kill the test program.
    ssize_t n = ::send(s.fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(s.fd, SHUT_WR);
  std::string raw;
  char buf[16384];
  // Ends on close (0) or on an error, the receive limit included. Bytes already read still go to
  // the parser, where a body cut short fails its Content-Length check.
  while (true) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A reset after a complete answer (unread request bytes) still leaves the answer.
      if (n < 0 && raw.empty()) answer.error = std::string("recv: ") + std::strerror(errno);
      break;
    }
    raw.append(buf, static_cast<std::size_t>(n));
  }
  // A peer that closes without sending anything ends up here too, with nothing after the colon.
  if (answer.error.empty() && !parseAnswer(raw, headRequest, answer)) {
    answer.error = "unparsable answer: " + raw;
  }
  return answer;
}

std::vector<std::string> LogRecords(const std::string& stderrText) {
  static const std::regex kStamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> out;
  std::size_t from = 0;
  // A final newline adds no empty record, but an empty line in the middle is kept as one.
  while (from < stderrText.size()) {
    std::size_t eol = stderrText.find('\n', from);
    std::string line = stderrText.substr(from, eol == std::string::npos ? eol : eol - from);
    std::smatch m;
    if (std::regex_search(line, m, kStamp)) line.erase(0, m.length(0));
    out.push_back(std::move(line));
    if (eol == std::string::npos) break;
    from = eol + 1;
  }
  return out;
}

bool HasRecord(const std::string& stderrText, std::string_view record) {
  for (const std::string& r : LogRecords(stderrText)) {
    // The whole record must be equal; a matching part is not enough.
    if (r == record) return true;
  }
  return false;
}

std::size_t CountOf(std::string_view haystack, std::string_view needle) {
  // An empty needle would match at the same place forever, since the search advances by its size.
  if (needle.empty()) return 0;
  std::size_t n = 0;
  // Matches do not overlap: "aa" in "aaaa" counts 2, at 0 and 2.
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

bool EndsWithFatalLine(const std::string& stdoutText, const std::string& messagePattern) {
  // regex_match must consume everything from the last record's start through its newline, so
  // output after the fatal line makes the result false.
  std::size_t last = stdoutText.rfind("{\"time\"");
  if (last == std::string::npos) return false;
  std::regex line(
      "\\{\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,9})?(Z|[+-]\\d\\d:\\d\\d)"
      "\",\"level\":\"FATAL\",\"prefix\":\"velmor\",\"file\":\"router\\.cpp\",\"line\":\"\\d+\","
      "\"message\":\"" +
      messagePattern + "\"\\}\n");
  return std::regex_match(stdoutText.substr(last), line);
}

std::string FinishLine(std::string_view method, std::string_view target, int status) {
  // For GET, /x and 200 this gives "Finish >> method=GET, uri=/x, status=200 " and a newline.
  // LogRecords strips newlines, so search for it with CountOf, not HasRecord.
  return "Finish >> method=" + std::string(method) + ", uri=" + std::string(target) +
         ", status=" + std::to_string(status) + " \n";
}

}  // namespace e2e
