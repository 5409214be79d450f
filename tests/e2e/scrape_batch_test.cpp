// "/product-page-get" through the service binary, against the local shop.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <regex>

#include "e2e/scrape_env.hpp"

namespace scrape_e2e {
namespace {

// A fatal failure or a skip in SetUp keeps the test body from running, so the tests use service_
// without checking it for null.
class ScrapeBatchRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before the service is started, since a child process normally takes its environment
    // from the parent at launch.
    DropProxyEnvironment();
    auto db = testsupport::MariadbFromEnv();
    if (!db) GTEST_SKIP() << "needs the tests' MariaDB server (run through ctest)";
    service_ = std::make_unique<Service>(*db);
    ASSERT_TRUE(service_->started()) << service_->why();
  }

  // {"Products":[{"Uri":...},...], ...more}, more being further members with a leading comma.
  static std::string batch(const std::vector<std::string>& uris, std::string_view more) {
    std::string body = R"({"Products":[)";
    for (const std::string& uri : uris) {
      // Each finished entry ends in a brace, so the last character is the opening bracket only
      // before the first entry. Two addresses a and b give [{"Uri":"a"},{"Uri":"b"}], and an empty
      // list gives [].
      if (body.back() != '[') body += ",";
      body += R"({"Uri":)" + JsonText(uri) + "}";
    }
    return body + "]" + std::string(more) + "}";
  }

  // Declared before service_ and so destroyed after it: the shop still answers while the service
  // is going down.
  Shop shop_;
  std::unique_ptr<Service> service_;
};

// Entries that are not objects are dropped and a null or absent list gives an empty vector, so the
// size checks in the tests catch both.
std::vector<boost::json::object> products(const boost::json::object& page) {
  std::vector<boost::json::object> out;
  auto it = page.find("ProductPage");
  if (it == page.end() || !it->value().is_array()) return out;
  for (const auto& p : it->value().as_array()) {
    if (p.is_object()) out.push_back(p.as_object());
  }
  return out;
}

// Values come back as JSON text: a string keeps its quotes, and null reads as the four letters
// null. "<missing>" is not valid JSON, so an absent member can't be mistaken for a value.
std::string field(const boost::json::object& item, std::string_view key) {
  auto it = item.find(key);
  return it == item.end() ? "<missing>" : boost::json::serialize(it->value());
}

TEST_F(ScrapeBatchRouteTest, AFailedPageIsLoggedAndTheOthersAreScraped) {
  const std::string item = shop_.Url("/shop/item?id=7");
  // The test counts on nothing listening at this port, so that this page fails while its
  // neighbours are served.
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/p/2";
  const std::string noImage = shop_.Url("/shop/noimg");
  auto answer = service_->Post(
      "/product-page-get",
      batch({item, unreachable, noImage}, R"(,"ConfigData":)" + JsonText(kItemConfig)));
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
  // One compact line.
  EXPECT_EQ(answer.body.find_first_of("\n\t"), std::string::npos);
  // Checked on the raw text because comparing parsed objects ignores the order of their members.
  EXPECT_TRUE(answer.body.starts_with(R"({"SolutionType":"","ThemeType":"","ProductPage":[{)"))
      << answer.body;

  auto page = ParseObject(answer.body);
  auto list = products(page);
  ASSERT_EQ(list.size(), 3u) << answer.body;
  // The first product is the item the item route answers for the same page.
  EXPECT_EQ(list[0], ParseObject(ItemPageAnswer(item, shop_.Host())));
  EXPECT_EQ(list[1], ParseObject(UnfetchedAnswer("OTHERS", unreachable,
                                                 unreachable.substr(7, unreachable.size() - 11))));
  EXPECT_EQ(field(list[2], "ItemName"), R"("Gift Card")");
  EXPECT_EQ(field(list[2], "ItemCategory"), R"(["Home","Gifts"])");
  EXPECT_EQ(field(list[2], "suggest"), "null");

  std::string err = service_->Stderr();
  const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  std::regex records(
      stamp + R"(\[Log\]: 03uoaiuor0 @  Function Run from scraper\.ProductPageGet  \n)" + stamp +
      R"(\[Error\]:  Function Run from scraper\.ProductPageGet   \(Err\): Get ")" +
      std::regex_replace(unreachable, std::regex(R"([.?+*()\[\]{}|^$\\])"), R"(\$&)") +
      R"(": [^\n]+\n)");
  EXPECT_TRUE(std::regex_search(err, records)) << err;
  // Only the failed page is logged so.
  EXPECT_EQ(err.find("03uoaiuor0"), err.rfind("03uoaiuor0"));
}

// Both pages carry the marks of different platforms, so a service that detected the type page by
// page would give two different names in one answer.
TEST_F(ScrapeBatchRouteTest, TheTypeIsGivenOrDetectedOnTheFirstPageOnly) {
  const std::string cafe24 = shop_.Url("/cafe24/item");
  const std::string woo = shop_.Url("/wp/item");
  struct Case {
    std::string_view name;
    std::vector<std::string> uris;
    std::string more;
    std::string solution;  // of every product, as JSON
  };
  // The last two cases swap the pages, which shows that position decides and not a preference for
  // one platform.
  const Case cases[] = {
      {"given, even when not one of the named types",
       {cafe24, woo},
       R"(,"SolutionType":"any text","ThemeType":"x")",
       R"("any text")"},
      {"detected on the first page", {cafe24, woo}, "", R"("CAFE24")"},
      {"detected on the first page, other order",
       {woo, cafe24},
       R"(,"ThemeType":"x")",
       R"("WOOCOMMERCE")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = service_->Post("/product-page-get", batch(c.uris, c.more));
    EXPECT_EQ(answer.status, 200);
    auto page = ParseObject(answer.body);
    // The outer members stay empty even in the case that sends "any text" and "x"; only the
    // products show the type.
    EXPECT_EQ(field(page, "SolutionType"), R"("")");
    EXPECT_EQ(field(page, "ThemeType"), R"("")");
    auto list = products(page);
    // Without this check an empty list would pass, because the loop below would have nothing to
    // compare.
    ASSERT_EQ(list.size(), c.uris.size()) << answer.body;
    for (const auto& product : list) EXPECT_EQ(field(product, "SolutionName"), c.solution);
  }
}

TEST_F(ScrapeBatchRouteTest, ConfigDataIsReadOnTopOfConfig) {
  const std::string noImage = shop_.Url("/shop/noimg");
  // The price selector points at the heading, whose text "Gift Card" holds no number and gives 0.
  // A price of 50000, from "Price: 50,000 KRW", therefore proves that the selector from ConfigData
  // was used.
  const std::string config = R"(,"Config":{"name":"h1.name","price":"h1.name"})";
  struct Case {
    std::string_view name;
    std::string more;
    std::string itemName, price;
  };
  // In the second case the text breaks off after the key, so Config stands unchanged. In the third
  // no name selector is left, and the name is empty although the page has a heading.
  const Case cases[] = {
      {"ConfigData replaces only the keys it holds",
       config + R"(,"ConfigData":)" + JsonText(R"({"price":"span.price"})"), R"("Gift Card")",
       "50000"},
      {"ConfigData that is not JSON changes nothing", config + R"(,"ConfigData":"{\"price\":")",
       R"("Gift Card")", "0"},
      {"no Config: ConfigData alone", R"(,"ConfigData":)" + JsonText(R"({"price":"span.price"})"),
       R"("")", "50000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = service_->Post("/product-page-get", batch({noImage}, c.more));
    auto list = products(ParseObject(answer.body));
    ASSERT_EQ(list.size(), 1u) << answer.body;
    EXPECT_EQ(field(list[0], "ItemName"), c.itemName);
    EXPECT_EQ(field(list[0], "SalesPrice"), c.price);
  }
}

// An absent, an empty and a null list must give the same bytes: status 200 and null, not an empty
// array.
TEST_F(ScrapeBatchRouteTest, NoPagesGiveANullList) {
  for (std::string_view body : {R"({})", R"({"Products":[]})", R"({"Products":null})"}) {
    SCOPED_TRACE(body);
    auto answer = service_->Post("/product-page-get", body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"SolutionType":"","ThemeType":"","ProductPage":null})");
  }
}

}  // namespace
}  // namespace scrape_e2e
