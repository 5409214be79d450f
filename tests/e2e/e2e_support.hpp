#pragma once
// Helpers for the end-to-end tests: the service binary run from a working directory of its own
// with a written configuration, raw HTTP/1.x exchanges for the exact status line, and the
// process log read back without its time stamps.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/service_process.hpp"

namespace e2e {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings of a plain service on an ephemeral loopback port, token mode, no database link.
Settings BaseSettings();

// Writes conf/config_select.json naming conf/e2e.json, and conf/e2e.json holding settings.
void WriteConfig(const std::string& dir, const Settings& settings);
void WriteFile(const std::string& path, std::string_view text);
std::string JsonQuoted(std::string_view text);

// The service binary, started from dir; ServiceProcess captures its two streams there.
test_support::ServiceOptions ServiceIn(const std::string& dir);

// A service started with settings in a directory of its own; running() after a good Start.
class Service {
 public:
  // Empty on success, else what went wrong (with the captured streams).
  [[nodiscard]] std::string Start(const Settings& settings);
  [[nodiscard]] int port() const { return proc_ ? proc_->port() : 0; }
  [[nodiscard]] std::string Url(std::string_view target) const;
  [[nodiscard]] std::string Stdout() const { return proc_ ? proc_->Stdout() : std::string(); }
  [[nodiscard]] std::string Stderr() const { return proc_ ? proc_->Stderr() : std::string(); }
  [[nodiscard]] const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<test_support::ServiceProcess> proc_;
};

// One answer read from a raw connection, parsed.
struct RawAnswer {
  std::string statusLine;  // without CR LF
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // set when the exchange failed or the answer did not parse

  [[nodiscard]] std::string Header(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> Headers(std::string_view name) const;
  [[nodiscard]] bool HasHeader(std::string_view name) const;
};

// Builds a request with Host, Content-Length (when body is not empty or method is POST) and
// "Connection: close", plus the extra "Name: value" lines.
std::string RawRequest(std::string_view method, std::string_view target, std::string_view body,
                       const std::vector<std::string>& headers = {},
                       std::string_view version = "HTTP/1.1");
// Sends request to 127.0.0.1:port and reads until the server closes.
RawAnswer RawExchange(int port, std::string_view request, bool headRequest = false);
inline RawAnswer RawPost(int port, std::string_view target, std::string_view body,
                         const std::vector<std::string>& headers = {}) {
  return RawExchange(port, RawRequest("POST", target, body, headers));
}

// The process log as records: every line that opens with "YYYY/MM/DD HH:MM:SS " loses that
// stamp; other lines are kept as they are.
std::vector<std::string> LogRecords(const std::string& stderrText);
bool HasRecord(const std::string& stderrText, std::string_view record);
std::size_t CountOf(std::string_view haystack, std::string_view needle);

// True when the last line of stdoutText is the server's fatal record, from router.cpp, whose
// message matches the regular expression messagePattern.
bool EndsWithFatalLine(const std::string& stdoutText, const std::string& messagePattern);

// The finish line the request logger writes for a routed answer.
std::string FinishLine(std::string_view method, std::string_view target, int status);

}  // namespace e2e
