#include "controllers/scraper/parser/price.hpp"

#include <charconv>
#include <system_error>

namespace controllers::scraper::parser {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Consumes a run of digits of the given kind; returns how many.
template <class Pred>
std::size_t eatDigits(std::string_view s, std::size_t& i, Pred digit) {
  std::size_t start = i;
  while (i < s.size() && digit(s[i])) ++i;
  return i - start;
}

// Mantissa digits with at most one point, at least one digit.
bool eatMantissa(std::string_view s, std::size_t& i, bool (*digit)(char)) {
  std::size_t count = eatDigits(s, i, digit);
  if (i < s.size() && s[i] == '.') {
    ++i;
    count += eatDigits(s, i, digit);
  }
  return count > 0;
}

// An exponent marker, an optional sign and decimal digits.
bool eatExponent(std::string_view s, std::size_t& i) {
  ++i;  // the marker
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return eatDigits(s, i, isDigit) > 0;
}

// Whether `body` (sign already taken off) is exactly a literal of the accepted grammar.
bool wellFormed(std::string_view body, bool hex) {
  std::size_t i = hex ? 2 : 0;
  if (!eatMantissa(body, i, hex ? isHexDigit : isDigit)) return false;
  if (hex) {
    // The binary exponent is what makes a hexadecimal literal a float.
    if (i == body.size() || (body[i] != 'p' && body[i] != 'P')) return false;
    if (!eatExponent(body, i)) return false;
  } else if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    if (!eatExponent(body, i)) return false;
  }
  return i == body.size();
}

}  // namespace

float ParsePrice(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (!wellFormed(body, hex)) return 0;
  if (hex) body.remove_prefix(2);
  float value = 0;
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, value,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  // Out of range covers overflow (0 by rule) and underflow (0 is then the nearest float).
  if (ec != std::errc() || ptr != end) return 0;
  return negative ? -value : value;
}

}  // namespace controllers::scraper::parser
