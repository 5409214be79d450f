#pragma once
// Percent-decoding of URL components and option texts.
#include <optional>
#include <string>
#include <string_view>

namespace velmor_rest::etc {

// "%XY" (either letter case) becomes its byte; with plusIsBlank (query-component rules) "+"
// becomes a blank. Empty when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsBlank);

}  // namespace velmor_rest::etc
