#pragma once
// The selector syntax this engine accepts, checked before Modest's selector parser sees it.
#include <optional>
#include <string>
#include <string_view>

namespace controllers::scraper::common::detail {

// The selector group rewritten in a form Modest's parser reads correctly, or absent when the
// text is not a group of CSS Level 3 selectors.
//
// Modest's parser hangs or leaves broken selectors behind on malformed text (":not(" crashes the
// finder), so only well-formed groups reach it. The rewrite also sidesteps its quirks: blanks go
// around every combinator ("div>p" is flagged bad), blanks inside brackets and parentheses go,
// An+B arguments are spelled "an+b", and names written with escapes are passed decoded
// (".a\.b" becomes [class~="a.b"]). Not accepted: namespace prefixes other than "*|", pseudo-
// classes outside Level 3, and functional pseudo-elements.
[[nodiscard]] std::optional<std::string> finderSelector(std::string_view text);

}  // namespace controllers::scraper::common::detail
