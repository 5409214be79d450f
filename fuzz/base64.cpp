// Standard Base64 decoding of the sealed boxes' texts, and both encoders: what decodes encodes
// back to the same length and decodes again to the same bytes; any bytes survive encoding and
// decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "velmor-rest/etc/base64.hpp"

namespace etc = velmor_rest::etc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);

  std::string stripped;
  for (char c : in) {
    if (c != '\r' && c != '\n') stripped.push_back(c);
  }
  auto decoded = etc::Base64StdDecode(in);
  if (decoded) {
    std::string encoded = etc::Base64StdEncode(*decoded);
    fuzz::Check(encoded.size() == stripped.size(), "a decoded text encodes back to its length");
    auto again = etc::Base64StdDecode(encoded);
    fuzz::Check(again && *again == *decoded, "the encoding of decoded bytes decodes to them");
  } else {
    constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
    const std::string& text = decoded.error().text;
    fuzz::Check(text.starts_with(kPrefix), "a refusal names the input byte", text);
    std::size_t at = std::stoull(text.substr(kPrefix.size()));
    fuzz::Check(at <= in.size(), "the refused byte lies within the input", text);
  }

  std::string encoded = etc::Base64StdEncode(in);
  fuzz::Check(encoded.size() == (in.size() + 2) / 3 * 4, "encoding pads to whole quanta");
  auto back = etc::Base64StdDecode(encoded);
  fuzz::Check(back && *back == in, "any bytes survive encoding and decoding");
  fuzz::Check(etc::Base64UrlEncode(in).size() == encoded.size(),
              "both alphabets encode to the same length");
  return 0;
}
