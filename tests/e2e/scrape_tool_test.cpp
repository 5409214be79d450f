// The scrape-item tool: its command line, saved pages, and agreement with the item route.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/scrape_env.hpp"

namespace scrape_e2e {
namespace {

// Runs the scrape-item program with different command lines and compares its exit status, standard
// output and standard error with expected text. The fixture writes pages and configurations into a
// temporary directory, and their paths go to the program as arguments. With a saved page the
// address need not be reachable; without one the program fetches from a local shop. The last test
// sends the same input to the service as well and requires identical bytes from both.
constexpr std::string_view kUsageStart = "usage: scrape-item --url ITEM_URL";

class ScrapeItemToolTest : public ::testing::Test {
 protected:
  void SetUp() override { DropProxyEnvironment(); }

  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // the path is handed out. A second call with the same name replaces the content.
  std::string file(std::string_view name, std::string_view text) {
    std::string path = dir_.path() + "/" + std::string(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  TempDir dir_;
};

TEST_F(ScrapeItemToolTest, BadArgumentsGiveTheUsageAndStatusTwo) {
  const std::string config = file("config.json", kItemConfig);
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string why;  // the first line on standard error
  };
  // Where --url is present its value "a" is a mere filler, as these runs end before any item is
  // printed. In the second case config.json only serves as a readable file for --page.
  const Case cases[] = {
      {"nothing", {}, "scrape-item: --url is required"},
      {"no address", {"--page", config}, "scrape-item: --url is required"},
      {"a value missing", {"--url"}, "scrape-item: --url needs a value"},
      {"an option twice", {"--url", "a", "--url=b"}, "scrape-item: --url given twice"},
      {"both configurations",
       {"--url", "a", "--config", "{}", "--config-file", config},
       "scrape-item: --config and --config-file exclude each other"},
      {"an unknown option",
       {"--url", "a", "--pages", config},
       "scrape-item: unknown argument \"--pages\""},
      {"a stray word", {"--url", "a", "extra"}, "scrape-item: unknown argument \"extra\""},
      {"an unreadable page",
       {"--url", "a", "--page", dir_.path() + "/none.html"},
       "scrape-item: cannot read " + dir_.path() + "/none.html: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = RunScrapeItem(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Cuts at the first line feed; with none in the text, find gives npos and the whole text is
    // compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.why);
    // The usage must follow the message after an empty line.
    EXPECT_NE(run.err.find("\n\n" + std::string(kUsageStart)), std::string::npos) << run.err;
  }
}

TEST_F(ScrapeItemToolTest, HelpShowsTheUsageOnStandardOutput) {
  ToolRun run = RunScrapeItem({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with(kUsageStart)) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(ScrapeItemToolTest, ASavedPageAnswersEveryFetch) {
  const std::string page = file("item.html", kItemPage);
  // The added line feed shows that a configuration file may end in one, as text files usually do.
  const std::string config = file("config.json", std::string(kItemConfig) + "\n");
  // Nothing answers on this name: only the saved page can give the item.
  const std::string sent = "http://shop.invalid/shop/item?q=a+b%2B";
  const std::string decoded = "http://shop.invalid/shop/item?q=a b+";
  // Detection logs the address as sent and then the type, and extraction logs the decoded one:
  // "a+b%2B" turns into "a b+". The lines go to standard error, so standard output holds nothing
  // but the item.
  const std::string fetches = "url: " + sent + "\nSolution name\nOTHERS\nurl: " + decoded + "\n";
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string out, err;
  };
  // Giving --solution replaces detection, which leaves a single url line. An empty address logs no
  // url line at all and finds nothing, even though a page was supplied, yet the exit status is
  // still 0. The second case also mixes the --name=value form with separate values, in another
  // order.
  const Case cases[] = {
      {"configuration as text",
       {"--url", sent, "--page", page, "--config", std::string(kItemConfig)},
       ItemPageAnswer(decoded, "shop.invalid"),
       fetches},
      {"configuration from a file",
       {"--page=" + page, "--config-file", config, "--url=" + sent},
       ItemPageAnswer(decoded, "shop.invalid"),
       fetches},
      {"the type given",
       {"--url", sent, "--page", page, "--solution", "GODO", "--config", std::string(kItemConfig)},
       ItemPageAnswer(decoded, "shop.invalid", "GODO"),
       "url: " + decoded + "\n"},
      {"an empty address still fails",
       {"--url", "", "--page", page, "--config", std::string(kItemConfig)},
       UnfetchedAnswer("OTHERS", "", ""),
       "Solution name\nOTHERS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = RunScrapeItem(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ScrapeItemToolTest, WithoutAPageItFetchesFromTheNetwork) {
  Shop shop;
  const std::string url = shop.Url("/shop/item?id=7");
  ToolRun run = RunScrapeItem({"--url", url, "--config", std::string(kItemConfig)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ItemPageAnswer(url, shop.Host()));
  EXPECT_EQ(run.err, "url: " + url + "\nSolution name\nOTHERS\nurl: " + url + "\n");
  // One request for detection and one for extraction.
  EXPECT_EQ(shop.Requests().size(), 2u);
}

TEST_F(ScrapeItemToolTest, AgreesWithTheItemRoute) {
  auto db = testsupport::MariadbFromEnv();
  if (!db) GTEST_SKIP() << "needs the tests' MariaDB server (run through ctest)";
  // Created before the service so that it is destroyed after it.
  Shop shop;
  Service service(*db);
  ASSERT_TRUE(service.started()) << service.why();
  struct Case {
    std::string_view path;
    std::string_view page;
    std::string_view config;
  };
  // Each page constant has to be what the shop serves under the path beside it, or the run with
  // --page could not match the service's answer. The last case checks that both sides also treat a
  // configuration that is not JSON alike.
  const Case cases[] = {
      {"/shop/item?id=7", kItemPage, kItemConfig},
      {"/shop/noimg", kNoImagePage, kItemConfig},
      {"/cafe24/item", kCafe24Page, R"({"name":"h1.name","images":"img","price":".price"})"},
      {"/wp/item", kWooPage, R"({"name":"h1.name","images":"img","price":".price"})"},
      {"/wp/item", kWooPage, "not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = shop.Url(c.path);
    auto answer = service.Post("/item-url-scrap", ItemRequest(url, c.config));
    ASSERT_EQ(answer.status, 200);
    const std::string page = file("page.html", c.page);
    // The first argument list lets the program fetch from the shop, the second adds the saved
    // copy. Both keep the same --url, since the address is part of the answer.
    for (const auto& args :
         {std::vector<std::string>{"--url", url, "--config", std::string(c.config)},
          std::vector<std::string>{"--url", url, "--config", std::string(c.config), "--page",
                                   page}}) {
      ToolRun run = RunScrapeItem(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, answer.body);
    }
  }
}

}  // namespace
}  // namespace scrape_e2e
