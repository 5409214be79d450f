/*
 * Checks how getMetaTags turns the meta elements of a parsed page into optional description, price
 * and currency fields. One table pairs a page with the fields it must give, and a loop parses each
 * page into a fresh common::Document and compares field by field. An absent optional means that no
 * matching tag was seen, while an empty text or a price of 0 means that a tag was seen without
 * usable content.
 */
#include "controllers/scraper/parser/meta.hpp"

#include <gtest/gtest.h>

namespace controllers::scraper::parser {
namespace {

TEST(GetMetaTags, PropertyTagsWriteTheirFields) {
  struct Case {
    std::string_view name;
    std::string_view page;
    // Filled by position in the order ShortDesc, SalesPrice, Currency, so reordering the members
    // of MetaTags changes what each row means.
    MetaTags want;
  };
  const Case cases[] = {
      {"none", "<head><title>x</title></head>", {}},
      {"all three",
       "<meta property=\"og:description\" content=\"A shirt\">"
       "<meta property=\"product:price:amount\" content=\"19.90\">"
       "<meta property=\"product:price:currency\" content=\"KRW\">",
       {"A shirt", 19.9f, "KRW"}},
      {"content references decoded",
       "<meta property=og:description content=\"Tom &amp; Jerry\">",
       {"Tom & Jerry", std::nullopt, std::nullopt}},
      {"last one wins",
       "<meta property=og:description content=a><meta property=og:description content=b>",
       {"b", std::nullopt, std::nullopt}},
      {"last one wins even when empty",
       "<meta property=og:description content=a><meta property=og:description content=\"\">",
       {"", std::nullopt, std::nullopt}},
      {"last one wins even without content",
       "<meta property=product:price:currency content=USD><meta property=product:price:currency>",
       {std::nullopt, std::nullopt, ""}},
      {"price that does not parse",
       "<meta property=product:price:amount content=\"12,000\">",
       {std::nullopt, 0.0f, std::nullopt}},
      {"price without content",
       "<meta property=product:price:amount>",
       {std::nullopt, 0.0f, std::nullopt}},
      {"a later bad price replaces a good one",
       "<meta property=product:price:amount content=10><meta property=product:price:amount "
       "content=x>",
       {std::nullopt, 0.0f, std::nullopt}},
      {"name attribute is not read", "<meta name=product:price:amount content=10>", {}},
      {"upper case value is not ours", "<meta property=\"Product:Price:Amount\" content=10>", {}},
      {"property name is case-folded by the parser",
       "<meta PROPERTY=og:description content=x>",
       {"x", std::nullopt, std::nullopt}},
      {"first property attribute",
       "<meta property=og:description property=og:title content=x>",
       {"x", std::nullopt, std::nullopt}},
      {"value compared exactly", "<meta property=\" og:description\" content=x>", {}},
      {"meta in the body counts",
       "<body><div><meta property=product:price:amount content=5>",
       {std::nullopt, 5.0f, std::nullopt}},
      {"og:title fills nothing", "<meta property=og:title content=Shirt>", {}},
  };
  for (const Case& c : cases) {
    // Every row fails at the same source lines, so the row's name is what tells them apart in the
    // output.
    SCOPED_TRACE(c.name);
    common::Document doc(c.page);
    MetaTags got = getMetaTags(doc);
    EXPECT_EQ(got.ShortDesc, c.want.ShortDesc);
    // Both sides are optional: the row with 12,000 wants a present 0, which differs from an absent
    // price, and 19.90 must give exactly the float 19.9f.
    EXPECT_EQ(got.SalesPrice, c.want.SalesPrice);
    EXPECT_EQ(got.Currency, c.want.Currency);
  }
}

}  // namespace
}  // namespace controllers::scraper::parser
