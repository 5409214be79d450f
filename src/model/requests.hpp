/*
 * Holds what callers send to the scraping routes: one item address, a list of product addresses,
 * or a bare address. The first two records share Regexs, ConfigData, Config and Reindex, so a
 * change to one of these members may concern both.
 */
#pragma once
// Request records of the three scraping routes.
#include <optional>
#include <string>
#include <vector>

#include "model/item_info.hpp"
#include "velmor-rest/json/describe.hpp"

namespace model {

struct ItemUrlScrapReq {
  std::string ItemUrl;
  std::string Regexs;
  std::string ConfigData;
  MatchingConfig Config;
  bool Reindex = false;
};
BOOST_DESCRIBE_STRUCT(ItemUrlScrapReq, (), (ItemUrl, Regexs, ConfigData, Config, Reindex))

struct ProductUri {
  std::string Uri;
};
BOOST_DESCRIBE_STRUCT(ProductUri, (), (Uri))

struct ProductPageGetReq {
  std::string SolutionType;  // a SolutionType text
  std::string ThemeType;
  // May hold no value at all, so test it before reading the list.
  std::optional<std::vector<ProductUri>> Products;
  std::string Regexs;
  std::string ConfigData;
  MatchingConfig Config;
  bool Reindex = false;
};
BOOST_DESCRIBE_STRUCT(ProductPageGetReq, (),
                      (SolutionType, ThemeType, Products, Regexs, ConfigData, Config, Reindex))

struct SolutionTypeGetReq {
  std::string Url;
};
BOOST_DESCRIBE_STRUCT(SolutionTypeGetReq, (), (Url))

}  // namespace model
