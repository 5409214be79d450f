#pragma once
// The product facts a page states in its meta tags.
#include <optional>
#include <string>

#include "controllers/scraper/common/document.hpp"

namespace controllers::scraper::parser {

// What the meta tags wrote; an absent member means no tag wrote that field.
struct MetaTags {
  std::optional<std::string> ShortDesc;  // "og:description"
  std::optional<float> SalesPrice;       // "product:price:amount", parsed as a price
  std::optional<std::string> Currency;   // "product:price:currency"
};

// Visits every meta element in document order and reads its first "property" attribute (never
// "name"), compared exactly. Each match writes its field from the "content" attribute, empty or
// 0 when that is missing, so the last of several wins.
[[nodiscard]] MetaTags getMetaTags(const common::Document& doc);

}  // namespace controllers::scraper::parser
