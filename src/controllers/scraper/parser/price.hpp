#pragma once
// Price texts to numbers.
#include <string_view>

namespace controllers::scraper::parser {

// The text read as one complete floating-point literal: an optional sign, decimal digits with at
// most one point (at least one digit) and an optional exponent, or the hexadecimal form with a
// binary exponent ("0x1.8p3"). Rounded to the nearest float. Anything else gives 0: blanks,
// commas, other characters, the words for infinity or not-a-number, and magnitudes beyond the
// float range.
[[nodiscard]] float ParsePrice(std::string_view text);

}  // namespace controllers::scraper::parser
