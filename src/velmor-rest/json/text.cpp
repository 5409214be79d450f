/*
 * Converts between JSON string literals and UTF-8 text. For reading, Unquote() returns a view of
 * the input when it can, and otherwise builds the text in a scratch string from sanitized runs and
 * decoded escapes. For writing, AppendQuoted() copies runs and escapes what lies between them.
 * Both sides judge non-ASCII bytes with Utf8SequenceLength() and put U+FFFD in place of each byte
 * that does not start a valid sequence.
 */
#include "velmor-rest/json/detail/text.hpp"

#include <array>
#include <cstdint>

namespace velmor_rest::json::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at p, or -1 when p does not start such an escape.
int EscapedUnit(const char* p, const char* end) noexcept {
  // The length is tested first, so the reads that follow stay inside the text even when an escape
  // sits at its very end.
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int unit = 0;
  for (int i = 2; i < 6; ++i) {
    const int d = HexDigit(p[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Which bytes the writer cannot copy as they are: 1 escape, 2 possibly part of a multi-byte
// sequence (checked, and U+2028/U+2029 escaped).
constexpr std::array<std::uint8_t, 256> kWriteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

// Advances i over ASCII that the writer copies as it is.
std::size_t SafeAsciiRun(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  // Stops at the same bytes as kWriteClass and must be kept in step with it. Only full blocks of
  // 16 are loaded, so no read passes n; the table loop takes the rest.
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed compare: control bytes and everything from 0x80 up.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, below), _mm_cmpeq_epi8(x, quote)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, slash), _mm_cmpeq_epi8(x, lt)),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, gt), _mm_cmpeq_epi8(x, amp))));
    const int mask = _mm_movemask_epi8(stop);
    // Bit k of the mask stands for byte k, so the lowest set bit is the first stop: a quote at
    // offset 5 of the block returns i + 5.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && kWriteClass[p[i]] == 0) ++i;
  return i;
}

// Advances i over ASCII.
std::size_t AsciiRun(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    // The mask collects the top bit of each byte, which is exactly the test for 0x80 and above, so
    // no comparison is needed.
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

// Does not refuse surrogates or values above U+10FFFF; the caller must keep them out, as Unquote()
// does. U+20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns 0 for a sequence that is malformed or cut off by n, so callers must handle 0 themselves
// or they would not advance.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) noexcept {
  if (n == 0) return 0;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only encode ASCII in two bytes. Like a stray
  // continuation byte, they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    const unsigned char c1 = p[1];
    // E0 needs A0..BF (no overlong), ED needs 80..9F (no surrogates).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi) return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    const unsigned char c1 = p[1];
    // F0 needs 90 or more to rule out overlong forms, and F4 stops at 8F because U+10FFFF is the
    // last code point.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendSanitized(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      i = AsciiRun(p, i, n);
      continue;
    }
    const std::size_t len = Utf8SequenceLength(p + i, n - i);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(text.data() + run, i - run);
    out += kReplacement;
    // Only one byte is given up, and the next is judged afresh: a text ending in E2 82 gets two
    // replacement characters.
    ++i;
    run = i;
  }
  out.append(text.data() + run, n - run);
}

// Here p must be at the opening quote of a checked literal, and next receives the position after
// the closing one. The result points into either the input or scratch, so it lasts only while both
// stay unchanged.
std::string_view Unquote(const char* p, const char* end, std::string& scratch, const char** next) {
  const char* const begin = p + 1;
  auto plain = [end](const char* from, bool ascii_only) {
    return from + PlainRun(reinterpret_cast<const unsigned char*>(from),
                           static_cast<std::size_t>(end - from), ascii_only);
  };
  // Plain ASCII up to the closing quote needs no copy.
  const char* q = plain(begin, true);
  // A string with non-ASCII bytes goes the long way even without escapes, since its bytes must be
  // validated first.
  if (*q == '"') {
    *next = q + 1;
    return {begin, static_cast<std::size_t>(q - begin)};
  }
  // The part already passed is pure ASCII and needs no sanitizing.
  scratch.assign(begin, q);
  for (;;) {
    const char* run = q;
    q = plain(q, false);
    if (q != run) AppendSanitized(scratch, {run, static_cast<std::size_t>(q - run)});
    if (*q == '"') break;
    // An escape; the syntax check has vouched for its form.
    const char e = q[1];
    switch (e) {
      case 'b':
        scratch += '\b';
        q += 2;
        break;
      case 'f':
        scratch += '\f';
        q += 2;
        break;
      case 'n':
        scratch += '\n';
        q += 2;
        break;
      case 'r':
        scratch += '\r';
        q += 2;
        break;
      case 't':
        scratch += '\t';
        q += 2;
        break;
      case 'u': {
        const int unit = EscapedUnit(q, end);
        q += 6;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          // A high surrogate joins a directly following low one; anything else is replaced
          // and the following escape is read on its own.
          const int low = EscapedUnit(q, end);
          if (unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
            AppendUtf8(scratch, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                    (static_cast<std::uint32_t>(low) - 0xDC00));
            q += 6;
          } else {
            scratch += kReplacement;
          }
        } else {
          AppendUtf8(scratch, static_cast<std::uint32_t>(unit));
        }
        break;
      }
      default:  // '"', '\\', '/'
        scratch += e;
        q += 2;
        break;
    }
  }
  *next = q + 1;
  return scratch;
}

// Adds to out without clearing it, so a caller can build a document piece by piece.
void AppendQuoted(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    i = SafeAsciiRun(p, i, n);
    if (i == n) break;
    const unsigned char c = p[i];  // a byte of class 1 or 2
    if (kWriteClass[c] == 2) {
      const std::size_t len = Utf8SequenceLength(p + i, n - i);
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      const bool separator = len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8;
      // A valid sequence is left in the pending run and copied later together with its neighbours.
      if (len != 0 && !separator) {
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      if (separator) {
        out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        // Written as an ASCII escape, unlike the three raw bytes AppendSanitized() adds, but the
        // step is one byte in both.
        out += "\\ufffd";
        ++i;
      }
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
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
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++i;
    run = i;
  }
  // Copies what follows the last escape, or the whole text when nothing needed one.
  out.append(text.data() + run, n - run);
  out += '"';
}

}  // namespace velmor_rest::json::detail
