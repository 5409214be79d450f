/*
 * Builds one item from a page by asking several sources in a fixed order, where the order of the
 * assignments decides which source wins. Meta tags come first, structured data may then overwrite
 * the price, and selectors fill the description and price only where these are still empty or 0.
 * Parse adds the fetch in front of ParsePage.
 */
#include "controllers/scraper/parser/pipeline.hpp"

#include <memory>

#include "controllers/scraper/common/document.hpp"
#include "controllers/scraper/common/emails.hpp"
#include "controllers/scraper/common/language.hpp"
#include "controllers/scraper/parser/meta.hpp"
#include "controllers/scraper/parser/price.hpp"
#include "controllers/scraper/parser/selectors.hpp"
#include "controllers/scraper/parser/strip.hpp"
#include "controllers/scraper/util/fetch.hpp"
#include "controllers/scraper/wordpress/product.hpp"

namespace controllers::scraper::parser {
namespace {

// One list for the whole process, built on first use. EmailExclusions hands out a reference to it,
// so replacing the list must not overlap with a running ParsePage.
std::vector<std::string>& exclusionList() {
  static std::vector<std::string> list{"support@chat-widget.example", "help@review-widget.example"};
  return list;
}

}  // namespace

void SetEmailExclusions(std::vector<std::string> exclusions) {
  exclusionList() = std::move(exclusions);
}

const std::vector<std::string>& EmailExclusions() { return exclusionList(); }

model::ItemInfo ParsePage(std::string_view page, const model::MatchingConfig& config) {
  model::ItemInfo item;
  // One parse serves the language, the meta tags and every selector.
  common::Document doc(page);
  item.Language = common::GetLanguage(doc);

  MetaTags meta = getMetaTags(doc);
  if (meta.ShortDesc) item.ShortDesc = std::move(*meta.ShortDesc);
  if (meta.SalesPrice) item.SalesPrice = *meta.SalesPrice;
  if (meta.Currency) item.Currency = std::move(*meta.Currency);

  wordpress::WordPressProduct product = wordpress::getProduct(page);
  // The first offer overwrites the meta price even when it parses to 0, which reopens the selector
  // step below. With a meta price of 12.5, an offer of "9.90" gives 9.9, while an offer of "n/a"
  // gives 0 and leaves the choice to the selector.
  if (product.Offers && !product.Offers->empty()) {
    item.SalesPrice = ParsePrice(product.Offers->front().Price);
  }
  item.Sku = wordpress::SkuText(product);

  item.Images = getImages(doc, config.Images);
  item.Emails = common::GetEmails(page, EmailExclusions());

  if (!config.OriginDesc.empty()) item.OriginDesc = stripTags(getDesc(doc, config.OriginDesc));
  // A non-empty description meta tag wins over the ShortDesc selector.
  if (!config.ShortDesc.empty() && item.ShortDesc.empty()) {
    item.ShortDesc = stripTags(getDesc(doc, config.ShortDesc));
  }
  if (!config.TextDesc.empty()) item.TextDesc = stripTags(getDesc(doc, config.TextDesc));

  item.ItemCategory = getCategories(doc, config.Category);
  // Unlike the descriptions, the name does not go through stripTags.
  item.ItemName = getDesc(doc, config.Name);

  // A non-zero price from the meta tags or the structured data is never replaced.
  if (item.SalesPrice == 0) {
    std::string price = getPrice(doc, config.Price);
    if (!price.empty()) item.SalesPrice = ParsePrice(price);
  }
  item.Options = getOptions(doc, config.Options);
  return item;
}

model::ItemInfo Parse(std::string_view address, const model::MatchingConfig& config) {
  auto page = util::Get(address);
  if (!page) return model::ItemInfo{};
  return ParsePage(*page, config);
}

}  // namespace controllers::scraper::parser
