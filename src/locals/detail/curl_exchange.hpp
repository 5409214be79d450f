#pragma once
// One libcurl exchange on a fresh easy handle, reporting whether the final answer's head had
// arrived when it ended, so that callers can tell a failed exchange from a failed body read.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace locals::detail {

struct ExchangeSpec {
  std::string method;  // "POST" sends a plain POST; any other token is sent as given
  std::string url;
  std::string_view body;
  std::vector<std::string> headers;  // "Name: value" lines; "Name:" removes a default header
  std::chrono::seconds timeout{0};
};

struct ExchangeOutcome {
  bool ok = false;        // the exchange ran to its end
  bool headDone = false;  // the final answer's head had arrived
  int status = 0;         // status of the final answer (when headDone)
  std::string body;       // the final answer's body bytes received
  std::string errorText;  // the client's own text when !ok
};

// Empty when method and url make a request; else the reason they do not.
std::string CheckRequest(std::string_view method, std::string_view url);

ExchangeOutcome Exchange(const ExchangeSpec& spec);

}  // namespace locals::detail
