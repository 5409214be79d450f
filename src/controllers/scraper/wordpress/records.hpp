/*
 * Plain records that mirror a JSON-LD product block, from the graph wrapper down through product,
 * offer, price specification and seller. Each struct pairs its member names with JSON keys in
 * kJsonKeys and is then described to Boost.Describe, which lets generic code walk its members. The
 * product step reads a block either straight into WordPressProduct or into WordPressItem first,
 * when the text holds "@graph".
 */
#pragma once
// Records a page's structured-data product block is read into.
#include <optional>
#include <string>
#include <vector>

#include "velmor-rest/json/describe.hpp"
#include "velmor-rest/json/value.hpp"

namespace controllers::scraper::wordpress {

struct WordPressSeller {
  std::string Type;
  std::string Name;
  std::string URL;

  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Type", "@type"},
      {"Name", "name"},
      {"URL", "url"},
  };
};
// Boost.Describe sees only the members listed here, so a new field has to be added to this list as
// well as to the struct. The macro must stay in the struct's own namespace, after its definition.
BOOST_DESCRIBE_STRUCT(WordPressSeller, (), (Type, Name, URL))

struct WordPressPriceSpec {
  std::string Price;
  std::string Pricecurrency;
  std::string Valueaddedtaxincluded;

  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Price", "price"},
      {"Pricecurrency", "priceCurrency"},
      {"Valueaddedtaxincluded", "valueAddedTaxIncluded"},
  };
};
BOOST_DESCRIBE_STRUCT(WordPressPriceSpec, (), (Price, Pricecurrency, Valueaddedtaxincluded))

struct WordPressOffer {
  std::string Type;
  std::string Price;
  std::string Pricevaliduntil;
  // Held by value, so an offer without this object still has one, with empty strings. Its Price is
  // separate from the offer's own Price.
  WordPressPriceSpec Pricespecification;
  std::string Pricecurrency;
  std::string Availability;
  std::string URL;
  WordPressSeller Seller;

  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Type", "@type"},
      {"Price", "price"},
      {"Pricevaliduntil", "priceValidUntil"},
      {"Pricespecification", "priceSpecification"},
      {"Pricecurrency", "priceCurrency"},
      {"Availability", "availability"},
      {"URL", "url"},
      {"Seller", "seller"},
  };
};
BOOST_DESCRIBE_STRUCT(WordPressOffer, (),
                      (Type, Price, Pricevaliduntil, Pricespecification, Pricecurrency,
                       Availability, URL, Seller))

struct WordPressProduct {
  std::string Context;
  std::string Type;
  std::string ID;
  std::string Name;
  std::string URL;
  std::string Description;
  std::string Image;
  velmor_rest::json::Value Sku;  // keeps the JSON type it arrived with; null when absent
  // Being optional, it can tell a missing list from an empty one; check it before use.
  std::optional<std::vector<WordPressOffer>> Offers;

  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Context", "@context"}, {"Type", "@type"}, {"ID", "@id"},
      {"Name", "name"},        {"URL", "url"},    {"Description", "description"},
      {"Image", "image"},      {"Sku", "sku"},    {"Offers", "offers"},
  };
};
BOOST_DESCRIBE_STRUCT(WordPressProduct, (),
                      (Context, Type, ID, Name, URL, Description, Image, Sku, Offers))

// A graph wrapper: several descriptions of one page in one block.
struct WordPressItem {
  std::string Context;
  // getProduct takes the element at index 1, so a graph with fewer than two entries yields an
  // empty product.
  std::optional<std::vector<WordPressProduct>> Graph;

  static constexpr velmor_rest::json::KeyOverride kJsonKeys[] = {
      {"Context", "@context"},
      {"Graph", "@graph"},
  };
};
BOOST_DESCRIBE_STRUCT(WordPressItem, (), (Context, Graph))

}  // namespace controllers::scraper::wordpress
