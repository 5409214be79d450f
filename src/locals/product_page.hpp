/*
 * Shapes the batch answer: a ProductPage holds the solution and theme texts and a list of
 * Products, whose Options hold Choices in turn. The describe lines publish member names and order
 * for the JSON side, so a member left out of one is invisible to code that walks the description.
 */
#pragma once
// The batch answer: one product per requested page.
#include <optional>
#include <string>
#include <vector>

#include "velmor-rest/json/describe.hpp"

namespace locals {

using SolutionType = std::string;

struct Choice {
  std::string Name;
  float Price = 0;
};
BOOST_DESCRIBE_STRUCT(Choice, (), (Name, Price))

struct Option {
  std::string Name;
  // The optional keeps an absent list distinct from an empty one.
  std::optional<std::vector<Choice>> Choices;
};
BOOST_DESCRIBE_STRUCT(Option, (), (Name, Choices))

// The item's 29 members, in the item's order and with its keys.
struct Product {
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

  // Only these two keys differ from their member names: Cats goes by "cats", while Sku stays
  // "Sku".
  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Suggest", "suggest"},
      {"Cats", "cats"},
  };
};
BOOST_DESCRIBE_STRUCT(Product, (),
                      (SolutionName, Version, Emails, DomainName, DomainURI, ItemName, ItemNick,
                       ModelName, ModelNo, BrandName, Sku, ItemCategory, Manufacturer, Origin,
                       Language, Currency, SalesPrice, DeliveryPrice, MinimumQty, UserCredit,
                       Options, Images, ShortDesc, OriginDesc, TextDesc, HashUrl, HashContent,
                       Suggest, Cats))

struct ProductPage {
  // This member hides the SolutionType alias inside the struct, so its type is spelled
  // std::string.
  std::string SolutionType;
  std::string ThemeType;
  // A member may bear its class's name only while the class declares no constructor; adding one
  // would make this line ill-formed.
  std::optional<std::vector<Product>> ProductPage;
};
BOOST_DESCRIBE_STRUCT(ProductPage, (), (SolutionType, ThemeType, ProductPage))

}  // namespace locals
