#pragma once
// The application identity sealed inside "AppBase64": a client id, or client id ":" sub id.
#include <cstdint>
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace controllers::func {

struct AppIdentity {
  std::string clientId;
  std::int64_t ssoSubId = 0;
};

// Double quotes are dropped first, so an identity written as a JSON string is accepted too.
std::string UnquotedIdentity(std::string_view plaintext);

enum class IdentityFailure { kTooManySeparators, kNotInteger };

// Splits an unquoted identity. Fails with "Too many ':' separators : " for more than one ":",
// or with the integer parser's text when the sub id is not a signed 64-bit decimal; `failure`
// then tells which.
velmor_rest::etc::Result<AppIdentity> ParseAppIdentity(const std::string& identity,
                                                       IdentityFailure* failure = nullptr);

// A signed decimal integer in 64 bits: an optional sign, digits only.
velmor_rest::etc::Result<std::int64_t> ParseSubId(const std::string& text);

}  // namespace controllers::func
