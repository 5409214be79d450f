#include "locals/http_client.hpp"

#include <chrono>

#include "locals/detail/curl_exchange.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/etc/util.hpp"

namespace locals {

using velmor_rest::etc::CurrFuncName;
using velmor_rest::etc::ErrLog;
using velmor_rest::etc::Error;
using velmor_rest::etc::FuncRun;
using velmor_rest::etc::FuncRunErr;

namespace {

// The pivot exchange has no limit of its own; this only keeps a stalled pivot service from
// holding a request thread for ever.
constexpr std::chrono::seconds kSimplePostTimeout{60};
constexpr std::chrono::seconds kWithGtTimeout{20};

}  // namespace

HttpAnswer HttpResponseSimplePost(std::string_view /*method*/, std::string_view apiurl,
                                  std::string_view jsBytes) {
  detail::ExchangeSpec spec{
      .method = "POST",
      .url = std::string(apiurl),
      .body = jsBytes,
      .headers = {"Content-Type: application/json", "Expect:"},
      .timeout = kSimplePostTimeout,
  };
  detail::ExchangeOutcome got = detail::Exchange(spec);
  if (!got.ok && !got.headDone) {
    return {{},
            0,
            Error{FuncRunErr("65rfg0csdew", "The HTTP request failed with error " + CurrFuncName() +
                                                got.errorText)}};
  }
  if (!got.ok) {
    return {
        {}, 0, Error{FuncRunErr("kjda89382", "ReadAll error " + CurrFuncName() + got.errorText)}};
  }
  return {std::move(got.body), got.status, std::nullopt};
}

HttpAnswer HttpResponseWithGt(std::string_view method, std::string_view apiurl,
                              std::string_view jsBytes, std::string_view gateToken) {
  if (std::string why = detail::CheckRequest(method, apiurl); !why.empty()) {
    return {{},
            909,
            ErrLog(FuncRun("xcawrq3276fa-NewRequest " + std::string(apiurl), CurrFuncName()),
                   Error{why})};
  }
  // A value with a line break would smuggle extra header lines onto the wire.
  if (gateToken.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return {{},
            909,
            ErrLog(FuncRun("wewer2354e-client.Do " + std::string(apiurl), CurrFuncName()),
                   Error{"invalid header field value for \"GateToken\""})};
  }
  detail::ExchangeSpec spec{
      .method = std::string(method),
      .url = std::string(apiurl),
      .body = jsBytes,
      .headers = {"RemoteIp: localhost", "Referer: http://localhost",
                  // "Name;" is how curl sends a header with an empty value.
                  gateToken.empty() ? std::string("GateToken;")
                                    : "GateToken: " + std::string(gateToken),
                  "Content-Type:", "Expect:"},
      .timeout = kWithGtTimeout,
  };
  detail::ExchangeOutcome got = detail::Exchange(spec);
  if (!got.headDone) {
    return {{},
            909,
            ErrLog(FuncRun("wewer2354e-client.Do " + std::string(apiurl), CurrFuncName()),
                   Error{got.errorText})};
  }
  // After the head, a failed or stalled body read still returns what had arrived.
  return {std::move(got.body), got.status, std::nullopt};
}

}  // namespace locals
