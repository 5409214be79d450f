#include "controllers/scraper/wordpress/product.hpp"

#include <utility>

#include "velmor-rest/json/codec.hpp"

namespace controllers::scraper::wordpress {
namespace {

// The reader checks the whole text before it sets anything, so invalid JSON leaves `out` empty,
// while a value of the wrong kind only leaves its own member empty. Either failure is ignored.
template <class T>
void readIgnoringFailures(std::string_view block, T& out) {
  static_cast<void>(velmor_rest::json::ReadWhole(block, out));
}

}  // namespace

std::string getJson(std::string_view page) {
  constexpr std::string_view kOpen = "<script type=\"application/ld+json\">";
  constexpr std::string_view kClose = "</script>";
  const std::size_t open = page.find(kOpen);
  if (open == std::string_view::npos) return {};
  const std::size_t start = open + kOpen.size();
  const std::size_t close = page.find(kClose, start);
  if (close == std::string_view::npos) return {};
  return std::string(page.substr(start, close - start));
}

WordPressProduct getProduct(std::string_view page) {
  const std::string block = getJson(page);
  WordPressProduct product;
  // A plain byte search, not a look at the JSON structure.
  if (block.find("@graph") != std::string::npos) {
    WordPressItem item;
    readIgnoringFailures(block, item);
    // The element at index 1, whatever it describes.
    if (item.Graph && item.Graph->size() >= 2) product = std::move((*item.Graph)[1]);
    return product;
  }
  readIgnoringFailures(block, product);
  return product;
}

std::string SkuText(const WordPressProduct& product) {
  return velmor_rest::json::PrintValue(product.Sku);
}

}  // namespace controllers::scraper::wordpress
