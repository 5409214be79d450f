/*
 * Folds object keys so that spellings differing only in case compare equal. FoldKey lowers ASCII
 * directly, decodes other characters to code points, and re-encodes what FoldRune makes of them
 * from a range table.
 */
#include "velmor-rest/json/detail/fold.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "velmor-rest/json/detail/text.hpp"

namespace velmor_rest::json::detail {
namespace {

// Covers lo, lo + stride and so on, up to and including hi; stride must not be 0, since FoldRune
// divides by it.
struct FoldRange {
  std::uint32_t lo;
  std::uint32_t hi;
  std::int32_t delta;
  std::uint32_t stride;
};

constexpr FoldRange kFoldRanges[] = {
#include "velmor-rest/json/detail/fold_table.inc"
};

std::uint32_t FoldRune(std::uint32_t c) noexcept {
  // Finds the last range with lo <= c, which needs the table in ascending order of lo.
  const auto* it = std::upper_bound(std::begin(kFoldRanges), std::end(kFoldRanges), c,
                                    [](std::uint32_t v, const FoldRange& r) { return v < r.lo; });
  if (it == std::begin(kFoldRanges)) return c;
  --it;
  if (c > it->hi || (c - it->lo) % it->stride != 0) return c;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(c) + it->delta);
}

}  // namespace

void FoldKey(std::string_view key, std::string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(p + i, n - i);
    std::uint32_t cp = 0xFFFD;
    if (len == 2) {
      cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
    } else if (len == 3) {
      cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
    } else if (len == 4) {
      cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
           (p[i + 3] & 0x3Fu);
    }
    AppendUtf8(out, FoldRune(cp));
    // A bad byte advances by one, so two in a row give two U+FFFD.
    i += len == 0 ? 1 : len;
  }
}

}  // namespace velmor_rest::json::detail
