// "/item-url-scrap" and "/solution-type-get" through the service binary, against the local shop.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "e2e/scrape_env.hpp"

namespace scrape_e2e {
namespace {

// Posts addresses and configurations to a running service, with the local shop as the site it
// scrapes, and compares the JSON answers with expected text. SetUp must get a database and a
// started service before a test body may use service_. Item requests normally go through scrap(),
// while tests that need an unusual body or the solution route call Post themselves. The service
// fetches a page twice, first to detect the platform and then to extract the item, so several
// tests look at the shop's request log or the console output to tell the two steps apart.
class ScrapeItemRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before the service is created, so that a child process inheriting this environment sees
    // it already changed.
    DropProxyEnvironment();
    auto db = testsupport::MariadbFromEnv();
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so the null service_
    // is not dereferenced.
    if (!db) GTEST_SKIP() << "needs the tests' MariaDB server (run through ctest)";
    service_ = std::make_unique<Service>(*db);
    // A fatal failure here also keeps the body from running, and why() puts the reason into the
    // report.
    ASSERT_TRUE(service_->started()) << service_->why();
  }

  // configData travels as text inside the body, so a case may pass something that is not JSON. The
  // status is left for the caller to check.
  test_support::HttpAnswer scrap(std::string_view itemUrl, std::string_view configData) {
    return service_->Post("/item-url-scrap", ItemRequest(itemUrl, configData));
  }

  // Declared before service_ and therefore destroyed after it, since members go in reverse order:
  // the shop outlives the service that fetches from it.
  Shop shop_;
  std::unique_ptr<Service> service_;
};

// The field of an item answer as JSON text, for the cases that look at a few fields only.
std::string field(const boost::json::object& item, std::string_view key) {
  // "<missing>" is not JSON, so an absent key cannot be mistaken for null or for an empty string.
  // A string value comes back with its quotes, which is why expectations are written like R"("")".
  auto it = item.find(key);
  return it == item.end() ? "<missing>" : boost::json::serialize(it->value());
}

TEST_F(ScrapeItemRouteTest, AnswersTheTabIndentedItemWithItsHashes) {
  const std::string url = shop_.Url("/shop/item?id=7");
  auto answer = scrap(url, kItemConfig);
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(answer.body, ItemPageAnswer(url, shop_.Host()));

  // Detection fetches the address as sent, extraction the decoded one; both are console lines.
  std::string out = service_->Stdout();
  // This address has no plus sign or escape, so decoding leaves it unchanged and the same line is
  // expected twice in a row.
  std::string lines = "url: " + url + "\nurl: " + url + "\n";
  EXPECT_NE(out.find(lines), std::string::npos) << out;
  EXPECT_NE(service_->Stderr().find("\nSolution name\nOTHERS\n"), std::string::npos)
      << service_->Stderr();
  // Asking again for the same page gives the same hashes.
  EXPECT_EQ(scrap(url, kItemConfig).body, answer.body);
}

// The expected item carries the address that was asked for, not the one the redirects end at. Ten
// hops still succeed; /hop/11 in the next test is the first count that fails.
TEST_F(ScrapeItemRouteTest, PagesReachedOtherwiseGiveTheSameItem) {
  struct Case {
    std::string_view name;
    std::string_view path;
  };
  const Case cases[] = {
      {"gzip-compressed page", "/gzip/item?id=7"},
      {"ten redirects away", "/hop/10?id=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = shop_.Url(c.path);
    auto answer = scrap(url, kItemConfig);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, ItemPageAnswer(url, shop_.Host()));
  }
}

TEST_F(ScrapeItemRouteTest, UnfetchablePagesGiveOnlyPlatformHostAndAddress) {
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/p/1";
  struct Case {
    std::string_view name;
    std::string url;
    std::string host;
  };
  const Case cases[] = {
      {"eleven redirects", shop_.Url("/hop/11"), shop_.Host()},
      {"a page that stalls", shop_.Url("/stall"), shop_.Host()},
      {"a page that never ends", shop_.Url("/endless"), shop_.Host()},
      {"nobody listening", unreachable, unreachable.substr(7, unreachable.find("/p/") - 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = scrap(c.url, kItemConfig);
    EXPECT_EQ(answer.status, 200);
    // A failed fetch is not an error of the route: the status stays 200 and the type falls back to
    // OTHERS.
    EXPECT_EQ(answer.body, UnfetchedAnswer("OTHERS", c.url, c.host));
  }
  // The service is still serving.
  const std::string url = shop_.Url("/shop/item");
  // A full item after the stalled and endless pages shows that giving up on them did not block
  // later requests.
  EXPECT_EQ(scrap(url, kItemConfig).body, ItemPageAnswer(url, shop_.Host()));
}

TEST_F(ScrapeItemRouteTest, ANotFoundPageIsScrapedLikeAnyOther) {
  // The heading of the shop's error page ends up as the item name, so the page's own HTTP status
  // does not stop extraction.
  auto answer = scrap(shop_.Url("/missing"), R"({"name":"h1.name"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(field(ParseObject(answer.body), "ItemName"), R"("Page not found")");
}

TEST_F(ScrapeItemRouteTest, DecodesTheAddressForExtraction) {
  struct Case {
    std::string_view name;
    std::string sent;     // ItemUrl as sent
    std::string decoded;  // DomainURI
    std::string host;     // DomainName
  };
  const std::string base = shop_.Url("");
  const std::string host = shop_.Host();
  // Decoding happens once: "a%2Bb" becomes "a+b" and that plus is not turned into a blank, while a
  // plus that was sent plainly is. User information stays in DomainURI but is absent from
  // DomainName.
  const Case cases[] = {
      {"plus", base + "/shop/item?q=a+b", base + "/shop/item?q=a b", host},
      {"encoded blank", base + "/shop/item?q=a%20b", base + "/shop/item?q=a b", host},
      {"encoded plus", base + "/shop/item?q=a%2Bb", base + "/shop/item?q=a+b", host},
      {"encoded slashes, either case", base + "/shop/item?q=%2F%2f", base + "/shop/item?q=//",
       host},
      {"user information", "http://ann:pw@" + host + "/shop/item",
       "http://ann:pw@" + host + "/shop/item", host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing over the cases, so its size before the call is the index of this
    // case's first request, which is the one made by detection.
    const std::size_t before = shop_.Requests().size();
    auto answer = scrap(c.sent, kItemConfig);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, ItemPageAnswer(c.decoded, c.host));
    auto requests = shop_.Requests();
    // Fatal, because the next check indexes the log at before.
    ASSERT_GE(requests.size(), before + 1);
    // The log holds request targets, which never carry user information, so "ann:pw@" is taken out
    // of the sent address before comparing. For "q=a%20b" the target must still show "%20", not a
    // blank.
    EXPECT_EQ(shop_.Url(requests[before].target), Fill(c.sent, {{"ann:pw@", ""}}))
        << "detection fetches the address as sent";
  }
}

TEST_F(ScrapeItemRouteTest, ALonePercentLeavesOnlyTheSolutionName) {
  // A percent sign without two hex digits after it cannot be decoded. Detection uses the address
  // as sent and still finds CAFE24, but extraction is left with an empty address, hence the empty
  // host and URI.
  const std::string url = shop_.Url("/cafe24/item?q=100%");
  auto answer = scrap(url, kItemConfig);
  EXPECT_EQ(answer.status, 200);
  // Detection saw the page; extraction had no address to fetch.
  EXPECT_EQ(answer.body, UnfetchedAnswer("CAFE24", "", ""));
  EXPECT_NE(service_->Stderr().find("\nSolution name\nCAFE24\n"), std::string::npos);
}

TEST_F(ScrapeItemRouteTest, HashesAndSuggestionsOnlyWithImages) {
  shop_.Add("/p/line-feed", "<h1 class=name>Blue\nShirt</h1><img class=photo src=x.jpg>");
  shop_.Add("/p/edge-blanks", "<h1 class=name> Blue </h1><img class=photo src=x.jpg>");
  shop_.Add("/p/no-src", "<h1 class=name>Blue Shirt</h1><img class=photo data-src=x.jpg>");
  struct Case {
    std::string_view name;
    std::string_view path;
    std::string_view config;
    std::string suggest;  // as JSON; hashes are present exactly when it is not null
  };
  // The name is split at blanks only. " Blue " has one at either end and gives "", "Blue" and "",
  // whereas "Blue\nShirt" stays one entry. An empty name still gives one empty entry as long as
  // there is an image, and an img with only data-src does not count as one.
  const Case cases[] = {
      {"no image on the page", "/shop/noimg", kItemConfig, "null"},
      {"no image selector", "/shop/item", R"({"name":"h1.name"})", "null"},
      {"images without src", "/p/no-src", R"({"name":"h1.name","images":"img"})", "null"},
      {"line feed does not split", "/p/line-feed", R"({"name":"h1","images":"img"})",
       R"(["Blue\nShirt"])"},
      {"leading and trailing blanks", "/p/edge-blanks", R"({"name":"h1","images":"img"})",
       R"(["","Blue",""])"},
      {"empty name", "/shop/item", R"({"images":"img.photo"})", R"([""])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = shop_.Url(c.path);
    auto item = ParseObject(scrap(url, c.config).body);
    EXPECT_EQ(field(item, "suggest"), c.suggest);
    // The expected suggestion doubles as the switch for the hashes: null goes with two empty
    // strings, anything else with two filled ones.
    if (c.suggest == "null") {
      EXPECT_EQ(field(item, "HashUrl"), R"("")");
      EXPECT_EQ(field(item, "HashContent"), R"("")");
    } else {
      // HashUrl is the MD5 of the address itself, so it can be computed here; the quotes are added
      // because field() returns JSON text.
      EXPECT_EQ(field(item, "HashUrl"), "\"" + Md5Hex(url) + "\"");
      // 32 hex digits and two quotes make 34. The value is not compared, only its length.
      EXPECT_EQ(field(item, "HashContent").size(), 34u);
    }
  }
}

TEST_F(ScrapeItemRouteTest, AnItemWithoutImagesKeepsWhatWasFound) {
  const std::string url = shop_.Url("/shop/noimg");
  auto answer = scrap(url, kItemConfig);
  EXPECT_EQ(answer.body, Fill(Tabs(R"({
  "SolutionName": "OTHERS",
  "Version": "",
  "Emails": null,
  "DomainName": "{HOST}",
  "DomainURI": "{URI}",
  "ItemName": "Gift Card",
  "ItemNick": "",
  "ModelName": "",
  "ModelNo": "",
  "BrandName": "",
  "Sku": "\u003cnil\u003e",
  "ItemCategory": [
    "Home",
    "Gifts"
  ],
  "Manufacturer": "",
  "Origin": "",
  "Language": "",
  "Currency": "",
  "SalesPrice": 50000,
  "DeliveryPrice": 0,
  "MinimumQty": 0,
  "UserCredit": 0,
  "Options": null,
  "Images": null,
  "ShortDesc": "Gift card",
  "OriginDesc": "",
  "TextDesc": "",
  "HashUrl": "",
  "HashContent": "",
  "suggest": null,
  "cats": [
    "Home",
    "Gifts"
  ]
})"),
                              {{"{HOST}", shop_.Host()}, {"{URI}", url}}));
}

TEST_F(ScrapeItemRouteTest, TheConfigurationComesFromConfigDataAlone) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string itemName, price, categories, images;
  };
  const std::string url = shop_.Url("/shop/noimg");
  // Had this member been used, the item would be named "Gift Card" and have the categories Home
  // and Gifts. The expected empty values therefore prove that it was ignored.
  const std::string config = R"("Config":{"name":"h1.name","category":"ul.crumbs"})";
  // The second case sends a valid body whose ConfigData string holds the truncated text {"name":
  // and so fails only when that string is parsed. The last case has "NAME" matching the name key,
  // so letter case does not matter. Without a category selector ItemCategory is an empty list,
  // while Images is null.
  const Case cases[] = {
      {"Config is replaced by ConfigData",
       R"({"ItemUrl":)" + JsonText(url) + "," + config + R"(,"ConfigData":)" +
           JsonText(R"({"price":"span.price"})") + "}",
       R"("")", "50000", "[]", "null"},
      {"ConfigData that is not JSON gives the empty configuration",
       R"({"ItemUrl":)" + JsonText(url) + "," + config + R"(,"ConfigData":"{\"name\":"})", R"("")",
       "0", "[]", "null"},
      {"no ConfigData at all", R"({"ItemUrl":)" + JsonText(url) + "," + config + "}", R"("")", "0",
       "[]", "null"},
      {"a key in another letter case", ItemRequest(url, R"({"NAME":"h1.name"})"), R"("Gift Card")",
       "0", "[]", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Posted directly, since scrap() has no way to add a Config member or to leave out ConfigData.
    auto answer = service_->Post("/item-url-scrap", c.body);
    EXPECT_EQ(answer.status, 200);
    auto item = ParseObject(answer.body);
    EXPECT_EQ(field(item, "ItemName"), c.itemName);
    EXPECT_EQ(field(item, "SalesPrice"), c.price);
    EXPECT_EQ(field(item, "ItemCategory"), c.categories);
    EXPECT_EQ(field(item, "Images"), c.images);
  }
}

TEST_F(ScrapeItemRouteTest, AttributeSelectorsMatchAnEmptyValue) {
  // A shop's option list often starts with a placeholder whose value is empty.
  shop_.Add("/p/options", R"(<select><option value="">Choose</option>)"
                          R"(<option value="b">Blue</option><option>Plain</option></select>)");
  struct Case {
    std::string_view selector;
    std::string names;  // the choices' names, as JSON
  };
  // "Plain" has no value attribute, which differs from an empty one: [value=''] passes it by, but
  // :not([value=""]) takes it along with "Blue".
  const Case cases[] = {
      {"option[value='']", R"(["Choose"])"},
      {R"(option:not([value=""]))", R"(["Blue","Plain"])"},
      {"option[value]", R"(["Choose","Blue"])"},
      {R"(option:not([value="b"]))", R"(["Choose","Plain"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    auto item = ParseObject(
        scrap(shop_.Url("/p/options"), R"({"options":)" + JsonText(c.selector) + "}").body);
    // If Options is null or absent this stays an empty array, and the comparison below fails
    // showing [] instead of throwing.
    boost::json::array names;
    if (auto* options = item.if_contains("Options"); options && options->is_array()) {
      for (const auto& option : options->as_array())
        names.push_back(option.at("Choices").at(0).at("Name"));
    }
    EXPECT_EQ(boost::json::serialize(names), c.names);
  }
}

// Takes over the fixture's setup and members under a suite name of its own. The tests of the base
// suite are not run again for it.
class ScrapeSolutionTypeRouteTest : public ScrapeItemRouteTest {};

TEST_F(ScrapeSolutionTypeRouteTest, AnswersPlatformAndThemeOrTheFetchError) {
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
  struct Case {
    std::string_view name;
    std::string query;
    std::string url;
    long status;
    std::string body;  // empty: check only that it is the JSON string of a fetch error
  };
  // Compact and indented answers both end in a line feed. The empty address gives two: one escaped
  // inside the JSON string, as part of the message, and one after the closing quote. Unlike the
  // item route, this one reports a failed fetch, with status 404.
  const Case cases[] = {
      {"WordPress theme", "", shop_.Url("/wp/item"), 200,
       R"({"SolutionType":"WOOCOMMERCE","ThemeType":"storefront"})"
       "\n"},
      {"marker in a script", "", shop_.Url("/cafe24/item"), 200,
       R"({"SolutionType":"CAFE24","ThemeType":"generic"})"
       "\n"},
      {"gzip page, indented on request", "?pretty", shop_.Url("/gzip/item"), 200,
       "{\n  \"SolutionType\": \"OTHERS\",\n  \"ThemeType\": \"generic\"\n}\n"},
      {"empty address", "", "", 404, "\"url is empty\\n\"\n"},
      {"eleven redirects", "", shop_.Url("/hop/11"), 404,
       R"("Get \")" + shop_.Url("/hop/11") +
           R"(\": stopped after 10 redirects")"
           "\n"},
      {"nobody listening", "", unreachable, 404, ""},
      {"a page that stalls", "", shop_.Url("/stall"), 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer =
        service_->Post("/solution-type-get" + c.query, R"({"Url":)" + JsonText(c.url) + "}");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
      continue;
    }
    boost::system::error_code ec;
    // The error code overload reports bad JSON through ec rather than by an exception; the line
    // feed at the end is accepted as white space.
    boost::json::value text = boost::json::parse(answer.body, ec);
    ASSERT_FALSE(ec) << answer.body;
    ASSERT_TRUE(text.is_string()) << answer.body;
    // The parsed string has its escapes resolved, so the quotes around the address are plain here.
    // The cause that follows the colon is left unchecked.
    EXPECT_TRUE(text.as_string().starts_with("Get \"" + c.url + "\": ")) << answer.body;
    EXPECT_TRUE(answer.body.ends_with("\"\n"));
  }
}

}  // namespace
}  // namespace scrape_e2e
