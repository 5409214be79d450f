#pragma once
// JSON string literals: UTF-8 checks, decoding a quoted literal, and writing one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmor_rest::json::detail {

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the bytes there are not
// one (stray continuation, overlong form, encoded surrogate, past U+10FFFF, cut short).
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) noexcept;

// How many leading bytes of p[0, n) a string literal holds as they are: no quote, backslash or
// control byte, and with ascii_only nothing from 0x80 up. Sixteen bytes at a time where SSE2 is.
inline std::size_t PlainRun(const unsigned char* p, std::size_t n, bool ascii_only) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i control_max = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash));
    // Signed: below 0x20 or from 0x80 up. Unsigned: saturating x - 0x1F is 0 for control bytes.
    stop = _mm_or_si128(
        stop, ascii_only ? _mm_cmplt_epi8(x, below)
                         : _mm_cmpeq_epi8(_mm_subs_epu8(x, control_max), _mm_setzero_si128()));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x20 || c == '"' || c == '\\' || (ascii_only && c >= 0x80)) break;
  }
  return i;
}

// Appends code point cp (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t cp);

// Appends text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
void AppendSanitized(std::string& out, std::string_view text);

// Decodes the string literal whose opening quote is at p (the literal is known to be
// syntactically valid and to end before end). Gives the decoded text, which is valid UTF-8:
// escapes decoded, unpaired surrogate escapes and bad bytes as U+FFFD. The view points into
// the input when nothing needed changing, else into scratch. *next is set past the closing quote.
std::string_view Unquote(const char* p, const char* end, std::string& scratch, const char** next);

// Appends text as a JSON string literal: HTML-safe, U+2028/U+2029 escaped, control bytes
// escaped, every byte outside well-formed UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace velmor_rest::json::detail
