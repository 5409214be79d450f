#pragma once
// One page address and one site configuration to one item.
#include <string>
#include <string_view>
#include <vector>

#include "model/item_info.hpp"

namespace controllers::scraper::parser {

// Support addresses of outside widgets that are never reported as a shop's e-mails. Set once at
// start-up; the default holds the shipped configuration's two entries.
void SetEmailExclusions(std::vector<std::string> exclusions);
const std::vector<std::string>& EmailExclusions();

// Fetches the page and fills the page-derived fields from, in this order: language, meta tags,
// structured data, images, e-mails, descriptions, categories, name, selector price, options.
// A failed fetch gives the empty item. The address is used as given.
model::ItemInfo Parse(std::string_view address, const model::MatchingConfig& config);

// The same over a page already fetched.
model::ItemInfo ParsePage(std::string_view page, const model::MatchingConfig& config);

}  // namespace controllers::scraper::parser
