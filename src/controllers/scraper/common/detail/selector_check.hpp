#pragma once
// Checks on a compiled selector before the finder runs it.
#include <cstddef>

struct mycss_selectors_list;

namespace controllers::scraper::common::detail {

// Deepest nesting of selector lists (":not(:not(...))") the finder is given; it recurses on it.
inline constexpr int kMaxSelectorNesting = 16;

// Whether the finder can run the compiled list safely and it means what it says. The parser
// leaves some broken selectors unflagged, with parts missing that the finder then reads through
// (":not(" crashes it); a group with an empty member ("p,") is rejected whole, as CSS does.
[[nodiscard]] bool selectorListUsable(const mycss_selectors_list* list, int depth = 0);

}  // namespace controllers::scraper::common::detail
