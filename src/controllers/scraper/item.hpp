#pragma once
// Item scraping and the page step shared with the batch route; nothing here knows of HTTP.
#include "locals/product_page.hpp"
#include "model/item_info.hpp"
#include "model/requests.hpp"

namespace controllers::scraper {

// The page step: decoded address, extraction, host, platform, categories, hashes, suggestions.
model::ItemInfo parsePageData(const std::string& solutionType, const model::ItemUrlScrapReq& req);

// What the page step adds to an extracted item for its decoded address: host, platform,
// address, categories and, when images were found, the two MD5 hashes and the suggestions.
void finishPageData(model::ItemInfo& item, const std::string& solutionType,
                    const std::string& address);

// 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// The item route's work: configuration from ConfigData alone, detection, then the page step.
model::ItemInfo parse(model::ItemUrlScrapReq req);

// The batch route's work over the pages in request order.
locals::ProductPage ProductPageGet(model::ProductPageGetReq req);

locals::Product toProductPage(const model::ItemInfo& item);

}  // namespace controllers::scraper
