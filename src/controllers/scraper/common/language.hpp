#pragma once
// The language declared on a page's root element.
#include <string>
#include <string_view>

#include "controllers/scraper/common/document.hpp"

namespace controllers::scraper::common {

// The value of the root html element's first "lang" attribute, unchanged; empty when the page
// declares none (a text without markup gets a root element with no attributes).
[[nodiscard]] std::string GetLanguage(std::string_view body);
[[nodiscard]] std::string GetLanguage(const Document& doc);

}  // namespace controllers::scraper::common
