#pragma once
// A bound on how deeply a page nests its elements before the HTML parser sees it.
#include <cstddef>
#include <string_view>

namespace controllers::scraper::common::detail {

// Element nesting deeper than this is never written by hand or by a shop platform; the parser's
// tree building grows quadratically with depth (100,000 nested divs take many seconds), so pages
// beyond it are cut there.
inline constexpr std::size_t kMaxNesting = 4096;

// The length of the longest prefix of page whose estimated nesting stays within maxDepth: the
// whole page for every ordinary page. The estimate counts start tags minus end tags, leaving out
// void elements, self-closed tags, elements whose end tag may be omitted (p, li, td, option…),
// and what raw-text elements (script, style…) and comments hold; it may overcount, never
// undercount, the depth the parser builds from elements that need an end tag.
std::size_t NestingPrefix(std::string_view page, std::size_t maxDepth = kMaxNesting);

}  // namespace controllers::scraper::common::detail
