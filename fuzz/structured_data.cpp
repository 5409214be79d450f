// The structured-data reader: a JSON-LD block cut out of a page and read into the product
// record, the printed form of its free-typed stock-keeping unit, and the printed form of any
// value. An input without the block's opening marker is taken as the block itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "controllers/scraper/wordpress/product.hpp"
#include "velmor-rest/json/codec.hpp"

namespace {

namespace json = velmor_rest::json;
namespace wordpress = controllers::scraper::wordpress;

constexpr std::string_view kOpen = "<script type=\"application/ld+json\">";
constexpr std::string_view kClose = "</script>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  std::string page;
  if (in.find(kOpen) == std::string_view::npos) {
    page.append("<html><head>").append(kOpen).append(in).append(kClose).append("</head></html>");
    if (in.find(kClose) == std::string_view::npos) {
      fuzz::Check(wordpress::getJson(page) == in, "the block is the text between the markers");
    }
  } else {
    page.assign(in);
  }

  wordpress::WordPressProduct product = wordpress::getProduct(page);
  std::string sku = wordpress::SkuText(product);
  if (product.Sku.IsNull()) {
    fuzz::Check(sku == "<nil>", "an absent stock-keeping unit prints as <nil>", sku);
  }
  auto written = json::WriteCompact(product);
  fuzz::Check(static_cast<bool>(written), "a product read from a page always writes",
              written ? std::string_view() : std::string_view(written.error().text));

  json::Value value;
  if (!json::ReadWhole(in, value)) (void)json::PrintValue(value);
  return 0;
}
