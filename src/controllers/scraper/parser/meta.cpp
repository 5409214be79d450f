/*
 * Walks the page's meta elements once and collects description, price and currency as optionals,
 * so that ParsePage overwrites an item field only when a tag supplied it.
 */
#include "controllers/scraper/parser/meta.hpp"

#include "controllers/scraper/parser/price.hpp"

namespace controllers::scraper::parser {

MetaTags getMetaTags(const common::Document& doc) {
  MetaTags tags;
  for (const common::Element& meta : doc.ElementsByTag("meta")) {
    std::optional<std::string_view> property = meta.Attr("property");
    if (!property) continue;
    std::string_view content = meta.Attr("content").value_or(std::string_view());
    if (*property == "og:description") {
      tags.ShortDesc = std::string(content);
    } else if (*property == "product:price:amount") {
      // Text that is not a plain number, such as "1,200", still sets the field, to 0.
      tags.SalesPrice = ParsePrice(content);
    } else if (*property == "product:price:currency") {
      tags.Currency = std::string(content);
    }
  }
  return tags;
}

}  // namespace controllers::scraper::parser
