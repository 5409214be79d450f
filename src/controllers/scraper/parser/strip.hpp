#pragma once
// Removal of HTML markup that a page carries as text inside a description.
#include <string>
#include <string_view>

namespace controllers::scraper::parser {

// The text with its tags and comments removed, and with the content of script and style
// elements; title and textarea content stays. A "<" that starts no tag, blanks, line breaks and
// character references stay as they are. A tag or comment unfinished at the end is dropped, as is
// everything after a script or style start tag without an end tag. A tag that cannot be read as
// one (an attribute name that would begin with "=" or that holds a quote mark or "<") ends the
// text: only what came before it remains.
[[nodiscard]] std::string stripTags(std::string_view text);

}  // namespace controllers::scraper::parser
