/*
 * Checks how a product is read from the JSON-LD block of a page: getJson cuts the block out,
 * getProduct decodes it into a WordPressProduct, and SkuText prints its SKU, whatever JSON type
 * that has. Small helpers wrap JSON in a script element and a page for the tables. A last test
 * compares getProduct with a manifest that describes a directory of stored pages, and is skipped
 * when the directory is not there. Input that cannot be read is expected to give an empty record
 * rather than an error.
 */
#include "controllers/scraper/wordpress/product.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace controllers::scraper::wordpress {
namespace {

// Places the scripts in the head after a title, so the block does not start at the first byte of
// the page.
std::string page(std::string_view scripts) {
  return "<html><head><title>t</title>" + std::string(scripts) + "</head><body>b</body></html>";
}

// Writes the opening tag in the one exact spelling that getJson looks for; rows with other
// spellings write their tag by hand.
std::string ld(std::string_view json) {
  return "<script type=\"application/ld+json\">" + std::string(json) + "</script>";
}

// The search is for literal text, not for parsed HTML: another attribute, single quotes, a second
// blank or upper case make a tag invisible. The block ends at the first lower-case </script> after
// the marker, and its blanks and line feeds are kept.
TEST(GetJson, CutsTheFirstExactMarkerBlock) {
  struct Case {
    std::string_view name;
    std::string page;
    std::string_view block;
  };
  const Case cases[] = {
      {"plain block", page(ld("\n {\"a\":1}\n")), "\n {\"a\":1}\n"},
      {"no marker", page("<script>var x;</script>"), ""},
      {"empty block", page(ld("")), ""},
      {"no closing text", "<script type=\"application/ld+json\">{\"a\":1}", ""},
      {"closing text in upper case only", "<script type=\"application/ld+json\">{}</SCRIPT>", ""},
      {"first closing text ends it", ld("{\"a\":\"x</scr\"}") + "</script>", "{\"a\":\"x</scr\"}"},
      {"closing text before the marker does not count",
       "</script><script type=\"application/ld+json\">[1]</script>", "[1]"},
      {"attribute after the type",
       page("<script type=\"application/ld+json\" class=\"y\">{}</script>"), ""},
      {"single quotes", page("<script type='application/ld+json'>{}</script>"), ""},
      {"other spacing", page("<script  type=\"application/ld+json\">{}</script>"), ""},
      {"upper-case type", page("<script type=\"application/LD+JSON\">{}</script>"), ""},
      {"first of two blocks", page(ld("{\"n\":1}") + ld("{\"n\":2}")), "{\"n\":1}"},
      {"later plain marker after a decorated one",
       page("<script type=\"application/ld+json\" id=\"a\">{\"n\":1}</script>" + ld("{\"n\":2}")),
       "{\"n\":2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getJson(c.page), c.block);
  }
}

// If the text @graph occurs anywhere in the block, even inside a name, the product is element 1 of
// the @graph list, whatever its type. Element 0 is passed over, and a list of one element gives an
// empty record. Without that text the block itself is the product, and a top-level list gives an
// empty record.
TEST(GetProduct, ReadsTheFirstBlockByTheGraphAndDecodingRules) {
  struct Case {
    std::string_view name;
    std::string page;
    std::string_view type;
    std::string_view productName;
    // An empty record prints "<nil>", so rows where nothing can be read expect that and not an
    // empty text.
    std::string_view sku;               // printed form
    std::optional<std::size_t> offers;  // absent list: nullopt
    std::string_view firstPrice;
    std::string_view firstCurrency;
  };
  // Two adjacent raw literals form one JSON object; the rows below embed it unchanged.
  const std::string product =
      R"({"@context":"https://schema.org","@type":"Product","name":"Mug","sku":"MUG-1",)"
      R"("offers":[{"@type":"Offer","price":"9.90","priceCurrency":"KRW"}]})";
  // Two kinds of trouble differ here. Broken JSON, such as a raw line break inside a quoted value
  // or text after the object, empties the whole record. A value of the wrong kind empties only its
  // own field: a price of 12000 without quotes leaves Price empty while the currency KRW is still
  // read.
  const Case cases[] = {
      {"no marker", page(""), "", "", "<nil>", std::nullopt, "", ""},
      {"plain product", page(ld(product)), "Product", "Mug", "MUG-1", 1, "9.90", "KRW"},
      {"decorated marker skipped, later plain one used",
       page(
           "<script type=\"application/ld+json\" class=\"yoast-schema\">{\"sku\":\"NO\"}</script>" +
           ld(product)),
       "Product", "Mug", "MUG-1", 1, "9.90", "KRW"},
      {"single-quoted marker is not found",
       page("<script type='application/ld+json'>" + product + "</script>"), "", "", "<nil>",
       std::nullopt, "", ""},
      {"only the first of two blocks",
       page(ld(R"({"@type":"WebSite","name":"Shop"})") + ld(product)), "WebSite", "Shop", "<nil>",
       std::nullopt, "", ""},
      {"graph element at index 1, not the product at 2",
       page(ld(R"({"@context":"https://schema.org","@graph":[{"@type":"WebPage"},)"
               R"({"@type":"BreadcrumbList","name":"crumbs"},)" +
               product + "]}")),
       "BreadcrumbList", "crumbs", "<nil>", std::nullopt, "", ""},
      {"graph product at index 1",
       page(ld(R"({"@graph":[{"@type":"WebPage","sku":"PAGE"},)" + product + "]}")), "Product",
       "Mug", "MUG-1", 1, "9.90", "KRW"},
      {"graph of one element", page(ld(R"({"@graph":[)" + product + "]}")), "", "", "<nil>",
       std::nullopt, "", ""},
      {"graph element of the wrong kind keeps its place",
       page(ld(R"({"@graph":["a web page",)" + product + "]}")), "Product", "Mug", "MUG-1", 1,
       "9.90", "KRW"},
      {"@graph inside a text still selects the graph reading",
       page(ld(R"({"@type":"Product","name":"see @graph","sku":"X"})")), "", "", "<nil>",
       std::nullopt, "", ""},
      {"line break inside a quoted value",
       page(ld("{\"@type\":\"Product\",\"name\":\"two\nlines\",\"sku\":\"S\"}")), "", "", "<nil>",
       std::nullopt, "", ""},
      {"text after the value", page(ld(product + " x")), "", "", "<nil>", std::nullopt, "", ""},
      {"blanks around the value", page(ld("\n  " + product + "\n")), "Product", "Mug", "MUG-1", 1,
       "9.90", "KRW"},
      {"top-level list", page(ld("[" + product + "]")), "", "", "<nil>", std::nullopt, "", ""},
      {"offers as a single object",
       page(ld(R"({"@type":"Product","name":"Cup","sku":"C","offers":{"price":"5"}})")), "Product",
       "Cup", "C", std::nullopt, "", ""},
      {"price as a number leaves only the price empty",
       page(ld(R"({"sku":"N","offers":[{"price":12000,"priceCurrency":"KRW"}]})")), "", "", "N", 1,
       "", "KRW"},
      {"wrong kinds leave their fields empty",
       page(ld(R"({"@type":"Product","name":7,"image":["a.jpg"],"sku":"K"})")), "Product", "", "K",
       std::nullopt, "", ""},
      {"key matched without regard to case",
       page(ld(R"({"@TYPE":"Product","NAME":"Upper","SKU":"U1"})")), "Product", "Upper", "U1",
       std::nullopt, "", ""},
      {"no closing text after the marker", "<script type=\"application/ld+json\">" + product, "",
       "", "<nil>", std::nullopt, "", ""},
      {"empty block", page(ld("")), "", "", "<nil>", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WordPressProduct got = getProduct(c.page);
    EXPECT_EQ(got.Type, c.type);
    EXPECT_EQ(got.Name, c.productName);
    EXPECT_EQ(SkuText(got), c.sku);
    // ASSERT, because the size check below reads the list through the optional.
    ASSERT_EQ(got.Offers.has_value(), c.offers.has_value());
    if (c.offers) {
      ASSERT_EQ(got.Offers->size(), *c.offers);
      // front() needs a non-empty list, which holds because every row that expects a list expects
      // one offer.
      EXPECT_EQ(got.Offers->front().Price, c.firstPrice);
      EXPECT_EQ(got.Offers->front().Pricecurrency, c.firstCurrency);
    }
  }
}

// Covers the fields the table above leaves out, among them the seller and price specification
// nested in an offer, and a second offer that has only a price.
TEST(GetProduct, ReadsNestedOfferRecords) {
  const WordPressProduct got = getProduct(ld(R"({
    "@context": "https://schema.org/", "@type": "Product", "@id": "https://s.example/p#product",
    "name": "Hoodie", "url": "https://s.example/p", "description": "warm",
    "image": "https://s.example/h.jpg", "sku": "woo-hoodie",
    "offers": [{"@type": "Offer", "price": "42.00", "priceValidUntil": "2025-12-31",
                "priceSpecification": {"price": "42.00", "priceCurrency": "USD",
                                       "valueAddedTaxIncluded": "false"},
                "priceCurrency": "USD", "availability": "http://schema.org/InStock",
                "url": "https://s.example/p",
                "seller": {"@type": "Organization", "name": "S", "url": "https://s.example"}},
               {"price": "40.00"}]})"));
  EXPECT_EQ(got.Context, "https://schema.org/");
  EXPECT_EQ(got.ID, "https://s.example/p#product");
  EXPECT_EQ(got.URL, "https://s.example/p");
  EXPECT_EQ(got.Description, "warm");
  EXPECT_EQ(got.Image, "https://s.example/h.jpg");
  ASSERT_TRUE(got.Offers);
  // Must hold before the second offer is reached by index 1.
  ASSERT_EQ(got.Offers->size(), 2u);
  const WordPressOffer& o = got.Offers->front();
  EXPECT_EQ(o.Type, "Offer");
  EXPECT_EQ(o.Price, "42.00");
  EXPECT_EQ(o.Pricevaliduntil, "2025-12-31");
  EXPECT_EQ(o.Pricespecification.Price, "42.00");
  EXPECT_EQ(o.Pricespecification.Pricecurrency, "USD");
  EXPECT_EQ(o.Pricespecification.Valueaddedtaxincluded, "false");
  EXPECT_EQ(o.Pricecurrency, "USD");
  EXPECT_EQ(o.Availability, "http://schema.org/InStock");
  EXPECT_EQ(o.URL, "https://s.example/p");
  EXPECT_EQ(o.Seller.Type, "Organization");
  EXPECT_EQ(o.Seller.Name, "S");
  EXPECT_EQ(o.Seller.URL, "https://s.example");
  EXPECT_EQ((*got.Offers)[1].Price, "40.00");
}

// Texts print without quotes, and an absent member prints like null. Numbers use the fewest digits
// needed and switch to an exponent from 1000000 upwards: 999999 stays as it is, 1000000 gives
// 1e+06. On the small side 0.0001 stays plain and 0.00001 gives 1e-05. Object keys come out
// sorted, so b, a, c in the source print as a, b, c.
TEST(SkuText, PrintsTheValueOfAnyJsonType) {
  struct Case {
    std::string_view sku;  // JSON text of the "sku" member; empty: no such member
    std::string_view printed;
  };
  const Case cases[] = {
      {"", "<nil>"},
      {"null", "<nil>"},
      {"\"AB-12\"", "AB-12"},
      {"\" \"", " "},
      {"\"\"", ""},
      {"0", "0"},
      {"12", "12"},
      {"999999", "999999"},
      {"12.5", "12.5"},
      {"-3", "-3"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1000000", "1e+06"},
      {"1500000", "1.5e+06"},
      {"8801234567890", "8.80123456789e+12"},
      {"8801234567891", "8.801234567891e+12"},
      {"true", "true"},
      {"false", "false"},
      {"[1,\"a\",null,[true]]", "[1 a <nil> [true]]"},
      {"{\"b\":2,\"a\":\"x\",\"c\":{\"z\":null}}", "map[a:x b:2 c:map[z:<nil>]]"},
      {"[]", "[]"},
      {"{}", "map[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sku);
    // An empty sku text leaves the member out altogether, which differs from the row holding a
    // quoted empty JSON string.
    const std::string json = c.sku.empty() ? std::string(R"({"name":"n"})")
                                           : R"({"name":"n","sku":)" + std::string(c.sku) + "}";
    const WordPressProduct got = getProduct(ld(json));
    // Shows that the object was decoded at all; otherwise the rows expecting "<nil>" would also
    // pass on an empty record.
    EXPECT_EQ(got.Name, "n");
    EXPECT_EQ(SkuText(got), c.printed);
  }
}

std::string readFile(const std::filesystem::path& p) {
  // Binary mode keeps line ends as stored. A file that cannot be opened gives an empty text, not
  // an exception.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty fields between two tabs are kept, but nothing is added after a final tab, so a line ending
// in a tab gives one field fewer than its columns. An empty line gives no fields.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

// The manifest's description of what the first exact-marker block yields, for example
// `@graph[1] type=Product offers=list price="10.00" sku=249`, `type=WebSite sku=absent` or
// `invalid JSON`; the words used are those of this check.
struct Expected {
  std::string type;
  // True only for a list with at least one offer.
  bool offersList = false;
  std::string price;
  // The default is what SkuText prints when there is no SKU, so the word "absent" needs no
  // handling of its own.
  std::string sku = "<nil>";
};

// Reads the description from both ends: the type from the front, the SKU from the last " sku=",
// and the offers from what lies between. An absent result means the wording was not understood,
// which the caller treats as a failure.
std::optional<Expected> parseDescription(std::string d) {
  Expected e;
  // For these three the product must be an empty record, which is what the defaults describe.
  if (d == "no exact marker" || d == "invalid JSON" || d == "top-level list") return e;
  // The ten characters of "@graph[1] " say only where the product was found; the remainder has the
  // same form as for a plain block.
  if (d.rfind("@graph[1] ", 0) == 0) d.erase(0, 10);
  if (d.rfind("type=", 0) != 0) return std::nullopt;
  const std::size_t typeEnd = d.find(' ');
  // Five characters are skipped for "type=". In "type=Product offers=list" the blank is at 12, so
  // seven characters are taken and give Product.
  e.type = d.substr(5, typeEnd - 5);
  const std::size_t skuAt = d.rfind(" sku=");
  // Returning here also covers a text without any blank, for which typeEnd would be npos and the
  // substr further down would throw.
  if (skuAt == std::string::npos) return std::nullopt;
  const std::string sku = d.substr(skuAt + 5);
  // The size check keeps a lone quote mark from counting as both opening and closing quote. Two
  // quote marks alone give an empty SKU.
  if (sku.size() >= 2 && sku.front() == '"' && sku.back() == '"') {
    e.sku = sku.substr(1, sku.size() - 2);
  } else if (sku != "absent") {
    e.sku = sku;
  }
  // Starts at the blank after the type, which is why the next comparison begins with a blank. When
  // the SKU follows the type directly, this is empty.
  const std::string middle = d.substr(typeEnd, skuAt - typeEnd);
  if (middle.rfind(" offers=list", 0) == 0) {
    e.offersList = true;
    const std::size_t p = middle.find("price=\"");
    // Seven is the length of price=" with its quote. In ' offers=list price="10.00"' p is 13, the
    // value starts at 20 and the closing quote is at 25, so 25 - 13 - 7 = 5 characters give 10.00.
    if (p != std::string::npos) e.price = middle.substr(p + 7, middle.find('"', p + 7) - p - 7);
  }
  return e;
}

// Each manifest row names a page and describes its first block. The page is run through
// getProduct, and its type, SKU and first offer price are compared with that description.
TEST(GetProduct, MatchesTheCorpusManifest) {
  // VELMOR_CORPUS_DIR must be a string literal supplied at build time, since it is joined to
  // "/pages" by the compiler.
  const std::filesystem::path dir = VELMOR_CORPUS_DIR "/pages";
  std::ifstream manifest(dir / "MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no corpus at " << dir;
  std::string line;
  // The first line holds the column names and must be consumed before the loop reads pages.
  std::getline(manifest, line);
  const std::vector<std::string> head = splitTabs(line);
  // Looks columns up by name, so their order in the manifest is free. An unknown name gives
  // head.size(), one past the last index.
  const auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
  };
  const std::size_t fileCol = column("file");
  const std::size_t blockCol = column("first_exact_jsonld_block");
  // Catches a column that was not found before it is used as an index into a row.
  ASSERT_LT(std::max(fileCol, blockCol), head.size());
  int pages = 0;
  while (std::getline(manifest, line)) {
    const std::vector<std::string> row = splitTabs(line);
    // Passes over blank and short lines, on which the column indexes could lie outside the row.
    if (row.size() < head.size()) continue;
    SCOPED_TRACE(row[fileCol] + ": " + row[blockCol]);
    const auto expected = parseDescription(row[blockCol]);
    // A description in unknown wording ends the test here, since there is nothing to compare with.
    ASSERT_TRUE(expected);
    const WordPressProduct got = getProduct(readFile(dir / row[fileCol]));
    EXPECT_EQ(got.Type, expected->type);
    EXPECT_EQ(SkuText(got), expected->sku);
    // An empty list counts as no list, matching the way the description is read.
    EXPECT_EQ(got.Offers.has_value() && !got.Offers->empty(), expected->offersList);
    // The list is tested again because the EXPECT above does not stop the test, and front() needs
    // an element.
    if (expected->offersList && got.Offers && !got.Offers->empty()) {
      EXPECT_EQ(got.Offers->front().Price, expected->price);
    }
    ++pages;
  }
  // Keeps a manifest with only a header, or only short lines, from passing without a single page
  // compared.
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace controllers::scraper::wordpress
