// The application identity opened from "AppBase64": quotes dropped, then a client id or client
// id ":" sub id. The sub id is checked against a decimal reading of its own here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "controllers/func/app_identity.hpp"

namespace {

namespace func = controllers::func;

// An optional sign and at least one digit, in the range of a signed 64-bit integer.
std::optional<std::int64_t> subIdOf(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > (__int128{1} << 64)) value = __int128{1} << 64;  // stays out of range
  }
  if (negative) value = -value;
  if (value < INT64_MIN || value > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  std::string identity = func::UnquotedIdentity(in);
  fuzz::Check(identity.find('"') == std::string::npos, "no quote survives");

  func::IdentityFailure failure{};
  auto parsed = func::ParseAppIdentity(identity, &failure);
  std::size_t colon = identity.find(':');
  if (colon == std::string::npos) {
    fuzz::Check(parsed && parsed->clientId == identity && parsed->ssoSubId == 0,
                "an identity without a colon is the client id alone");
    return 0;
  }
  std::string_view after = std::string_view(identity).substr(colon + 1);
  if (after.find(':') != std::string_view::npos) {
    fuzz::Check(!parsed && failure == func::IdentityFailure::kTooManySeparators &&
                    parsed.error().text == "Too many ':' separators : ",
                "a second colon is refused");
    return 0;
  }
  std::optional<std::int64_t> expected = subIdOf(after);
  if (!expected) {
    fuzz::Check(!parsed && failure == func::IdentityFailure::kNotInteger,
                "a sub id that is not a 64-bit decimal is refused", identity);
    return 0;
  }
  fuzz::Check(
      parsed && parsed->clientId == identity.substr(0, colon) && parsed->ssoSubId == *expected,
      "client id and sub id are split at the colon", identity);
  return 0;
}
