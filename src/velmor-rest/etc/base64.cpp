/*
 * Converts between bytes and base64 text. Both encoders share one routine and differ only in the
 * alphabet they pass, while decoding uses a table built from the standard alphabet alone, so "-"
 * and "_" are refused there. The decoder returns either the full output or an Error with a byte
 * position, never partial data.
 */
#include "velmor-rest/etc/base64.hpp"

#include <array>

namespace velmor_rest::etc {
namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into 24 bits and emits them as four 6-bit indexes. The casts to unsigned char
// keep bytes above 127 from being sign-extended over their neighbours.
std::string encode(std::string_view in, std::string_view alphabet) {
  std::string out;
  // Rounds up to whole groups: 1 byte gives (1 + 2) / 3 * 4 = 4 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    auto v = (static_cast<unsigned char>(in[i]) << 16) |
             (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = in.size() - i;
  if (rest > 0) {
    // A short tail is filled with zero bits and padded: "M" is 77, giving indexes 19 and 16, hence
    // "TQ==".
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Runs at compile time; -1 marks bytes outside the alphabet, "=" and line breaks included.
constexpr std::array<int, 256> decodeTable() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kStd.size(); ++i) t[static_cast<unsigned char>(kStd[i])] = int(i);
  return t;
}
constexpr auto kDecode = decodeTable();

Error illegalAt(std::size_t pos) {
  return Error{"illegal base64 data at input byte " + std::to_string(pos)};
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) { return encode(bytes, kUrl); }
std::string Base64StdEncode(std::string_view bytes) { return encode(bytes, kStd); }

// Decodes quantum by quantum like a strict RFC 4648 decoder: line breaks are skipped anywhere,
// padding must complete a quantum, and nothing but line breaks may follow padding. Error positions
// follow the common strict decoders, so callers see familiar offsets.
Result<std::string> Base64StdDecode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  std::size_t si = 0;
  auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
  while (true) {
    std::uint32_t dbuf[4] = {0, 0, 0, 0};
    std::size_t dlen = 4;
    bool done = false;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // Input may end only between quanta. Otherwise the error points j characters back:
        // "TWFuTQ" stops at 6 with j = 2 and reports 4.
        if (j == 0) return out;
        return illegalAt(si - j);
      }
      char in = src[si++];
      int d = kDecode[static_cast<unsigned char>(in)];
      if (d >= 0) {
        dbuf[j] = static_cast<std::uint32_t>(d);
        continue;
      }
      if (isBreak(in)) {
        // Cancels the loop's increment so a line break uses no slot. At j = 0 the unsigned value
        // wraps and the increment brings it back to 0.
        --j;
        continue;
      }
      if (in != '=') return illegalAt(si - 1);
      // One symbol carries only 6 bits, less than a byte, so padding cannot start before the third
      // place.
      if (j < 2) return illegalAt(si - 1);
      if (j == 2) {
        while (si < src.size() && isBreak(src[si])) ++si;
        if (si == src.size()) return illegalAt(src.size());
        if (src[si] != '=') return illegalAt(si - 1);
        ++si;
      }
      while (si < src.size() && isBreak(src[si])) ++si;
      if (si < src.size()) return illegalAt(si);
      // The symbols read set the output length: two give one byte, three give two.
      dlen = j;
      done = true;
      break;
    }
    std::uint32_t v = (dbuf[0] << 18) | (dbuf[1] << 12) | (dbuf[2] << 6) | dbuf[3];
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    if (dlen >= 3) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (dlen == 4) out.push_back(static_cast<char>(v & 0xff));
    if (done) return out;
  }
}

}  // namespace velmor_rest::etc
