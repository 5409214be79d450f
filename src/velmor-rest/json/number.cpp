#include "velmor-rest/json/detail/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace velmor_rest::json::detail {
namespace {

// Shortest round-trip digits: value = 0.d[0]d[1]...d[nd-1] x 10^dp (nd == 0 for zero).
struct Digits {
  char d[32];
  int nd = 0;
  int dp = 0;
  bool neg = false;
};

template <class F>
Digits ShortestDigits(F value) {
  Digits digits;
  digits.neg = std::signbit(value);
  if (value == 0) return digits;
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  // The form is d[.ddd]e(+|-)XX.
  const char* p = buf;
  while (p != res.ptr && *p != 'e') {
    if (*p != '.') digits.d[digits.nd++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exp);
  digits.dp = exp + 1;
  return digits;
}

// Plain notation with every shortest digit: integer part padded with zeros, then the fraction.
void AppendPlain(std::string& out, const Digits& g) {
  if (g.neg) out += '-';
  if (g.dp > 0) {
    const int m = std::min(g.nd, g.dp);
    out.append(g.d, m);
    out.append(static_cast<std::size_t>(g.dp - m), '0');
  } else {
    out += '0';
  }
  const int frac = std::max(g.nd - g.dp, 0);
  if (frac > 0) {
    out += '.';
    for (int i = 1; i <= frac; ++i) {
      const int j = g.dp + i - 1;
      out += (j >= 0 && j < g.nd) ? g.d[j] : '0';
    }
  }
}

// Exponent notation: first digit, the others after a point, "e", sign, at least two exponent
// digits.
void AppendExponent(std::string& out, const Digits& g) {
  if (g.neg) out += '-';
  out += g.nd != 0 ? g.d[0] : '0';
  if (g.nd > 1) {
    out += '.';
    out.append(g.d + 1, static_cast<std::size_t>(g.nd - 1));
  }
  out += 'e';
  int exp = g.nd == 0 ? 0 : g.dp - 1;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, res.ptr);
}

template <class F>
void AppendJsonFloat(std::string& out, F value) {
  const F abs = std::fabs(value);
  const Digits g = ShortestDigits(value);
  if (abs == 0 || (abs >= F(1e-6) && abs < F(1e21))) {
    AppendPlain(out, g);
    return;
  }
  const std::size_t start = out.size();
  AppendExponent(out, g);
  // A negative two-digit exponent drops its leading zero: e-07 becomes e-7.
  const std::size_t n = out.size() - start;
  if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
      out[out.size() - 2] == '0') {
    out.erase(out.size() - 2, 1);
  }
}

// Whether a literal that the converter found out of range is too small (it then reads as zero)
// rather than too large: the decimal exponent of its first significant digit decides.
bool IsTinyLiteral(std::string_view literal) noexcept {
  std::size_t i = literal.size() != 0 && literal[0] == '-' ? 1 : 0;
  long long int_digits = 0;
  long long first_significant = -1;  // index among all mantissa digits
  long long index = 0;
  bool in_fraction = false;
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (!in_fraction) ++int_digits;
    if (c != '0' && first_significant < 0) first_significant = index;
    ++index;
  }
  long long exp = 0;
  if (i < literal.size()) {  // 'e' or 'E'
    ++i;
    bool neg = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) neg = literal[i++] == '-';
    for (; i < literal.size(); ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (literal[i] - '0');
    }
    if (neg) exp = -exp;
  }
  if (first_significant < 0) return true;
  return int_digits - 1 - first_significant + exp < 0;
}

template <class F>
bool ParseFloatLiteral(std::string_view literal, F& out) noexcept {
  F value{};
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (res.ec == std::errc{}) {
    out = value;
    return true;
  }
  if (res.ec == std::errc::result_out_of_range && IsTinyLiteral(literal)) {
    out = literal[0] == '-' ? -F(0) : F(0);
    return true;
  }
  return false;
}

}  // namespace

bool ParseIntegerLiteral(std::string_view literal, std::int64_t& out) noexcept {
  if (literal.find_first_of(".eE") != std::string_view::npos) return false;
  std::int64_t value = 0;
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (res.ec != std::errc{} || res.ptr != literal.data() + literal.size()) return false;
  out = value;
  return true;
}

bool ParseFloat32Literal(std::string_view literal, float& out) noexcept {
  return ParseFloatLiteral(literal, out);
}

bool ParseFloat64Literal(std::string_view literal, double& out) noexcept {
  return ParseFloatLiteral(literal, out);
}

void AppendJsonFloat32(std::string& out, float value) { AppendJsonFloat(out, value); }

void AppendJsonFloat64(std::string& out, double value) { AppendJsonFloat(out, value); }

void AppendPrintedFloat64(std::string& out, double value) {
  const Digits g = ShortestDigits(value);
  const int exp = g.dp - 1;
  if (g.nd != 0 && (exp < -4 || exp >= 6)) {
    AppendExponent(out, g);
  } else {
    AppendPlain(out, g);
  }
}

}  // namespace velmor_rest::json::detail
