#pragma once
// A small blocking HTTP client for end-to-end tests (libcurl): HTTP/1.1 or HTTP/2, plain or TLS
// without certificate checks.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct HttpOptions {
  std::string method = "POST";
  bool http2 = false;    // over TLS: offer only HTTP/2 in ALPN; otherwise HTTP/1.1
  bool insecure = true;  // accept any certificate and host name
  long timeoutSeconds = 60;
};

struct HttpAnswer {
  long status = 0;                                           // 0 when the exchange failed
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, as sent
  std::string body;
  std::string error;     // the client's error text when the exchange failed
  long httpVersion = 0;  // 11 or 20 (10 for HTTP/1.0)

  // The first value of the header, matched without regard to case; empty when absent.
  [[nodiscard]] std::string Header(std::string_view name) const;
  // Every value of the header, in order.
  [[nodiscard]] std::vector<std::string> Headers(std::string_view name) const;
};

// Sends body to url with the given extra header lines ("Name: value").
[[nodiscard]] HttpAnswer Post(const std::string& url, std::string_view body,
                              const std::vector<std::string>& headers = {},
                              const HttpOptions& options = {});

}  // namespace test_support
