// The saved-page corpus, when it is present beside the source tree: every page scrapes from its
// file, with the platform the corpus records for it, and the tool and the item route agree on
// each page byte for byte.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/scrape_env.hpp"

namespace scrape_e2e {
namespace {

namespace fs = std::filesystem;

struct CorpusPage {
  std::string file;
  std::string config;    // the site configuration as a JSON text
  std::string platform;  // the platform the corpus records as detected
};

// Reads in binary mode so that the bytes reach the shop as they are on disk. A file that can't be
// opened gives an empty string, not an error.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The detected platform per file, from the first entry of the manifest's platform markers.
std::map<std::string, std::string> manifestPlatforms(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::istringstream lines(readText(dir / "MANIFEST.tsv"));
  std::string line;
  // Stays npos until the header row is found; rows up to and including that one give no entries.
  std::size_t column = std::string::npos;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
    if (column == std::string::npos) {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == "platform_markers") column = i;
      }
      continue;
    }
    // A row too short to reach the column is skipped. The check also covers an empty row, so
    // cells[0] below exists.
    if (column >= cells.size()) continue;
    // Markers are chained with '>', and only the part before the first one counts: "A>B" gives
    // "A". Without a '>' find returns npos and substr keeps the whole cell. A lone "-" stands for
    // no marker and becomes OTHERS.
    std::string first = cells[column].substr(0, cells[column].find('>'));
    out[cells[0]] = first == "-" ? "OTHERS" : first;
  }
  return out;
}

// Follows the order of configs.jsonl. Lines that don't parse, or that lack a file name or a
// configuration, are passed over, so a blank line does no harm.
std::vector<CorpusPage> loadCorpus(const fs::path& dir) {
  std::vector<CorpusPage> pages;
  auto platforms = manifestPlatforms(dir);
  std::istringstream lines(readText(dir / "configs.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    boost::system::error_code ec;
    auto entry = boost::json::parse(line, ec);
    if (ec || !entry.is_object()) continue;
    const auto& obj = entry.as_object();
    const auto* file = obj.if_contains("file");
    const auto* config = obj.if_contains("config");
    if (!file || !file->is_string() || !config) continue;
    std::string name(file->as_string());
    // A file absent from the manifest gets an empty platform here, which then shows up as a
    // mismatch in the tool's expected error output.
    pages.push_back({name, boost::json::serialize(*config), platforms[name]});
  }
  return pages;
}

class ScrapeCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DropProxyEnvironment();
    // A missing corpus skips the tests, but a corpus directory without usable configurations fails
    // them: loops over an empty list would otherwise pass unnoticed.
    if (!fs::is_directory(dir_)) GTEST_SKIP() << "no corpus at " << dir_;
    pages_ = loadCorpus(dir_);
    ASSERT_FALSE(pages_.empty()) << "no configuration in " << dir_ / "configs.jsonl";
  }

  const fs::path dir_{VELMOR_CORPUS_PAGES_DIR};
  std::vector<CorpusPage> pages_;
};

TEST_F(ScrapeCorpusTest, EveryPageScrapesFromItsSavedFile) {
  for (const CorpusPage& page : pages_) {
    SCOPED_TRACE(page.file);
    // The top-level domain "invalid" is reserved and never resolves, so the content has to come
    // from the file given with --page. The address only feeds the output.
    const std::string url = "http://shop.invalid/pages/" + page.file;
    ToolRun run = RunScrapeItem(
        {"--url", url, "--page", (dir_ / page.file).string(), "--config", page.config});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "url: " + url + "\nSolution name\n" + page.platform + "\nurl: " + url + "\n");
    auto item = ParseObject(run.out);
    // Also guards the lines below: ParseObject returns an empty object for bad output, and that
    // has no first or last member to look at.
    ASSERT_EQ(item.size(), 29u) << run.out;
    EXPECT_EQ(item.begin()->key(), "SolutionName");
    EXPECT_EQ((item.end() - 1)->key(), "cats");
    EXPECT_EQ(boost::json::serialize(item["DomainURI"]), "\"" + url + "\"");
    EXPECT_TRUE(item["ItemCategory"].is_array()) << "a fetched page always has its categories";
  }
}

TEST_F(ScrapeCorpusTest, TheToolAndTheItemRouteAgreeOnEveryPage) {
  auto db = testsupport::MariadbFromEnv();
  if (!db) GTEST_SKIP() << "needs the tests' MariaDB server (run through ctest)";
  Shop shop;
  // Every page is in the shop before the service starts, and each is the same file that the tool
  // reads directly.
  for (const CorpusPage& page : pages_) shop.Add("/pages/" + page.file, readText(dir_ / page.file));
  Service service(*db);
  ASSERT_TRUE(service.started()) << service.why();
  for (const CorpusPage& page : pages_) {
    SCOPED_TRACE(page.file);
    // Both sides get this same address, because it is part of the answer; a different one would
    // break the byte comparison.
    const std::string url = shop.Url("/pages/" + page.file);
    auto answer = service.Post("/item-url-scrap", ItemRequest(url, page.config));
    ASSERT_EQ(answer.status, 200) << answer.error;
    ToolRun run = RunScrapeItem(
        {"--url", url, "--page", (dir_ / page.file).string(), "--config", page.config});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, answer.body);
  }
}

}  // namespace
}  // namespace scrape_e2e
