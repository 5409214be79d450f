/*
 * Takes apart an identity text: UnquotedIdentity drops the double quotes, then ParseAppIdentity
 * cuts the text at its colons and reads a second part as a signed 64-bit number. The caller runs
 * the two steps in that order. Bad input comes back as an error result with a text.
 */
#include "controllers/func/app_identity.hpp"

#include <vector>

namespace controllers::func {
namespace {

namespace etc = velmor_rest::etc;

std::vector<std::string> splitColons(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    auto at = text.find(':', from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

std::string UnquotedIdentity(std::string_view plaintext) {
  std::string identity;
  identity.reserve(plaintext.size());
  for (char c : plaintext) {
    if (c != '"') identity.push_back(c);
  }
  return identity;
}

etc::Result<std::int64_t> ParseSubId(const std::string& text) {
  auto syntax = [&] { return etc::Error{"parsing \"" + text + "\": invalid syntax"}; };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return syntax();
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return syntax();
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > limit without forming the product, which could wrap. With limit
    // 9223372036854775807 and value 922337203685477580, digit 7 fits and digit 8 overflows. The
    // loop still runs on, so a later non-digit yields the syntax error instead.
    if (!overflow && value > (limit - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return etc::Error{"parsing \"" + text + "\": value out of range"};
  // Negated while unsigned, so that 2^63 maps to the lowest int64 value.
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

etc::Result<AppIdentity> ParseAppIdentity(const std::string& identity, IdentityFailure* failure) {
  auto parts = splitColons(identity);
  // No colon means sub id 0; "abc:" has two parts, and its empty second one fails in ParseSubId.
  if (parts.size() == 1) return AppIdentity{identity, 0};
  if (parts.size() > 2) {
    if (failure) *failure = IdentityFailure::kTooManySeparators;
    return etc::Error{"Too many ':' separators : "};
  }
  auto subId = ParseSubId(parts[1]);
  if (!subId) {
    if (failure) *failure = IdentityFailure::kNotInteger;
    return subId.error();
  }
  return AppIdentity{parts[0], *subId};
}

}  // namespace controllers::func
