#pragma once
// Item scraping and the page step shared with the batch route; nothing here knows of HTTP.
#include "locals/product_page.hpp"
#include "model/item_info.hpp"
#include "model/requests.hpp"

namespace controllers::scraper {

// The page step: decoded address, extraction, host, platform, categories, hashes, suggestions.
model::ItemInfo parsePageData(const std::string& solutionType, const model::ItemUrlScrapReq& req);

// The item route's work: configuration from ConfigData alone, detection, then the page step.
model::ItemInfo parse(model::ItemUrlScrapReq req);

// The batch route's work over the pages in request order.
locals::ProductPage ProductPageGet(model::ProductPageGetReq req);

locals::Product toProductPage(const model::ItemInfo& item);

}  // namespace controllers::scraper
