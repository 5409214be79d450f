/*
 * Defines what a scrape is given and what it yields: a MatchingConfig of selectors, all plain
 * text, and an ItemInfo of values, whose Options hold Choices. The structs carry no logic; the
 * describe lines publish their members by name and order, and kJsonKeys gives the key where it
 * differs from the member name.
 */
#pragma once
// The scraping model: one site's selectors and one scraped item.
#include <optional>
#include <string>
#include <vector>

#include "velmor-rest/json/describe.hpp"

namespace model {

// A text type naming a shop platform; any text a caller sends may stand in it.
using SolutionType = std::string;

inline constexpr std::string_view SolutionTypeCafe24 = "CAFE24";
// The one lower-case value of the set: string comparison is case-sensitive, so "ZVKSHOP" would not
// equal it.
inline constexpr std::string_view SolutionTypeZorvik = "zvkshop";
inline constexpr std::string_view SolutionTypeGodo = "GODO";
inline constexpr std::string_view SolutionTypeMagento = "MAGENTO";
inline constexpr std::string_view SolutionTypeOthers = "OTHERS";
inline constexpr std::string_view SolutionTypeShopify = "SHOPIFY";
inline constexpr std::string_view SolutionTypeWooCommerce = "WOOCOMMERCE";
inline constexpr std::string_view SolutionTypeYoung = "YOUNG";

// One site's CSS selectors, field by field.
struct MatchingConfig {
  std::string Name;
  std::string Regex;
  std::string Images;
  std::string Price;
  std::string Category;
  std::string ShortDesc;
  std::string OriginDesc;
  std::string TextDesc;
  // Selector text, unlike the Options of ItemInfo, which is a list of structs.
  std::string Options;

  // Being static, the table is no data member and stays out of the describe list. It pairs
  // ShortDesc with "short_desc", for instance; a new member with a differing key needs an entry
  // here as well as its name in the describe list.
  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Name", "name"},
      {"Regex", "regex"},
      {"Images", "images"},
      {"Price", "price"},
      {"Category", "category"},
      {"ShortDesc", "short_desc"},
      {"OriginDesc", "origin_desc"},
      {"TextDesc", "text_desc"},
      {"Options", "options"},
  };
};
BOOST_DESCRIBE_STRUCT(MatchingConfig, (),
                      (Name, Regex, Images, Price, Category, ShortDesc, OriginDesc, TextDesc,
                       Options))

struct Choice {
  std::string Name;
  float Price = 0;
};
BOOST_DESCRIBE_STRUCT(Choice, (), (Name, Price))

struct Option {
  std::string Name;
  // No value means that no list was set, which differs from a list without entries.
  std::optional<std::vector<Choice>> Choices;
};
BOOST_DESCRIBE_STRUCT(Option, (), (Name, Choices))

// One scraped item; the member order is the order of the answer and of the content hash.
struct ItemInfo {
  SolutionType SolutionName;
  std::string Version;
  std::optional<std::vector<std::string>> Emails;
  std::string DomainName;
  std::string DomainURI;
  std::string ItemName;
  std::string ItemNick;
  std::string ModelName;
  std::string ModelNo;
  std::string BrandName;
  std::string Sku;
  std::optional<std::vector<std::string>> ItemCategory;
  std::string Manufacturer;
  std::string Origin;
  std::string Language;
  std::string Currency;
  // A float holds whole numbers exactly up to 16777216; 16777217 is already held as 16777216.
  float SalesPrice = 0;
  float DeliveryPrice = 0;
  float MinimumQty = 0;
  float UserCredit = 0;
  std::optional<std::vector<Option>> Options;
  std::optional<std::vector<std::string>> Images;
  std::string ShortDesc;
  std::string OriginDesc;
  std::string TextDesc;
  std::string HashUrl;
  std::string HashContent;
  std::optional<std::vector<std::string>> Suggest;
  std::optional<std::vector<std::string>> Cats;

  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Suggest", "suggest"},
      {"Cats", "cats"},
  };
};
// Keep this list in step with the struct: its order is the order a walk over the description sees,
// and a member missing here is passed over without a compile error.
BOOST_DESCRIBE_STRUCT(ItemInfo, (),
                      (SolutionName, Version, Emails, DomainName, DomainURI, ItemName, ItemNick,
                       ModelName, ModelNo, BrandName, Sku, ItemCategory, Manufacturer, Origin,
                       Language, Currency, SalesPrice, DeliveryPrice, MinimumQty, UserCredit,
                       Options, Images, ShortDesc, OriginDesc, TextDesc, HashUrl, HashContent,
                       Suggest, Cats))

}  // namespace model
