#pragma once
// The structured-data product of a page: the first JSON-LD block, cut out by byte search on
// the page text as fetched, and read into a WordPressProduct.
#include <string>
#include <string_view>

#include "controllers/scraper/wordpress/records.hpp"

namespace controllers::scraper::wordpress {

// The text between the first exact `<script type="application/ld+json">` and the next
// `</script>`; empty when either is missing.
std::string getJson(std::string_view page);

// The product read from that block; an empty record when nothing could be read. Never fails.
WordPressProduct getProduct(std::string_view page);

// The printed form of the product's Sku, "<nil>" when it is absent.
std::string SkuText(const WordPressProduct& product);

}  // namespace controllers::scraper::wordpress
