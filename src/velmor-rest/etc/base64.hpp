#pragma once
// Base64 in the standard and URL-safe alphabets of RFC 4648, with "=" padding.
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace velmor_rest::etc {

std::string Base64UrlEncode(std::string_view bytes);
std::string Base64StdEncode(std::string_view bytes);

// Strict standard-alphabet decoding with padding; carriage returns and line feeds are skipped.
// Fails with "illegal base64 data at input byte N", N the position of the first byte that
// cannot be accepted.
[[nodiscard]] Result<std::string> Base64StdDecode(std::string_view text);

}  // namespace velmor_rest::etc
