#pragma once
// Field extractors driven by the site's CSS selectors. Each takes a parsed page (parse once per
// page) or the page text, and a selector; none fails: an empty or rejected selector selects
// nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/scraper/common/document.hpp"
#include "model/item_info.hpp"

namespace controllers::scraper::parser {

// The selected elements' texts concatenated in document order, no separator; an element inside
// another selected element counts twice.
[[nodiscard]] std::string getDesc(const common::Document& doc, std::string_view selector);
[[nodiscard]] std::string getDesc(std::string_view page, std::string_view selector);

// The first number-like run in the first selected element's text, commas removed, not
// validated further ("10.5}" passes through); empty when nothing matches.
[[nodiscard]] std::string getPrice(const common::Document& doc, std::string_view selector);
[[nodiscard]] std::string getPrice(std::string_view page, std::string_view selector);

// The first "src" value of each selected element that has one; absent when none has.
[[nodiscard]] std::optional<std::vector<std::string>> getImages(const common::Document& doc,
                                                                std::string_view selector);
[[nodiscard]] std::optional<std::vector<std::string>> getImages(std::string_view page,
                                                                std::string_view selector);

// One option per selected element: empty name, one choice named by the element's text at
// price 0. Absent when nothing is selected.
[[nodiscard]] std::optional<std::vector<model::Option>> getOptions(const common::Document& doc,
                                                                   std::string_view selector);
[[nodiscard]] std::optional<std::vector<model::Option>> getOptions(std::string_view page,
                                                                   std::string_view selector);

// `selectors` is split at every comma into separate selectors. Each selection's text is cut
// after its first colon (when that is not the first byte), line feeds become "/", and the text
// is split at commas, or else at slashes; a text with neither gives nothing. Pieces are trimmed,
// empty ones dropped, repeats removed keeping first occurrences. Always a list, maybe empty.
[[nodiscard]] std::vector<std::string> getCategories(const common::Document& doc,
                                                     std::string_view selectors);
[[nodiscard]] std::vector<std::string> getCategories(std::string_view page,
                                                     std::string_view selectors);

}  // namespace controllers::scraper::parser
