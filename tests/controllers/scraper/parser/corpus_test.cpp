// The extractors over the saved product pages and their site configurations, when the corpus is
// present beside the work tree.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "controllers/scraper/common/detail/selector_syntax.hpp"
#include "controllers/scraper/parser/meta.hpp"
#include "controllers/scraper/parser/selectors.hpp"
#include "controllers/scraper/parser/strip.hpp"

namespace controllers::scraper::parser {
namespace {

namespace fs = std::filesystem;

struct PageConfig {
  std::string file;
  std::map<std::string, std::string> selectors;  // field -> selector
};

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path pagesDir() { return fs::path(VELMOR_CORPUS_DIR) / "pages"; }

std::vector<PageConfig> loadConfigs() {
  std::vector<PageConfig> configs;
  std::ifstream in(pagesDir() / "configs.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    boost::json::value v = boost::json::parse(line);
    PageConfig config;
    config.file = std::string(v.at("file").as_string());
    for (const auto& [field, selector] : v.at("config").as_object()) {
      config.selectors[std::string(field)] = std::string(selector.as_string());
    }
    configs.push_back(std::move(config));
  }
  return configs;
}

TEST(ExtractorCorpus, EveryConfiguredSelectorIsAccepted) {
  if (!fs::exists(pagesDir() / "configs.jsonl")) GTEST_SKIP() << "no corpus at " << pagesDir();
  std::vector<PageConfig> configs = loadConfigs();
  ASSERT_FALSE(configs.empty());
  for (const PageConfig& config : configs) {
    for (const auto& [field, selector] : config.selectors) {
      if (selector.empty()) continue;
      SCOPED_TRACE(config.file + " " + field + ": " + selector);
      EXPECT_TRUE(common::detail::finderSelector(selector).has_value());
    }
  }
}

TEST(ExtractorCorpus, ExtractorsRunOverEveryPage) {
  if (!fs::exists(pagesDir() / "configs.jsonl")) GTEST_SKIP() << "no corpus at " << pagesDir();
  std::map<std::string, std::size_t> selectedImages;
  std::map<std::string, std::size_t> images;
  std::size_t named = 0;
  std::vector<PageConfig> configs = loadConfigs();
  for (const PageConfig& config : configs) {
    SCOPED_TRACE(config.file);
    std::optional<std::string> page = readFile(pagesDir() / config.file);
    ASSERT_TRUE(page.has_value());
    common::Document doc(*page);
    auto sel = [&](const char* field) {
      auto it = config.selectors.find(field);
      return it == config.selectors.end() ? std::string() : it->second;
    };
    std::string name = getDesc(doc, sel("name"));
    if (!name.empty()) ++named;
    (void)stripTags(getDesc(doc, sel("short_desc")));
    (void)stripTags(getDesc(doc, sel("origin_desc")));
    (void)stripTags(getDesc(doc, sel("text_desc")));
    (void)getPrice(doc, sel("price"));
    (void)getCategories(doc, sel("category"));
    (void)getOptions(doc, sel("options"));
    (void)getMetaTags(doc);
    std::optional<std::vector<std::string>> found = getImages(doc, sel("images"));
    images[config.file] = found ? found->size() : 0;
    selectedImages[config.file] = doc.Select(sel("images")).size();
    // Parsing the page again gives the same answers.
    EXPECT_EQ(getDesc(*page, sel("name")), name);
  }
  // The name selectors were written against the pages; nearly all of them find the name.
  EXPECT_GE(named * 10, configs.size() * 9);
  // Pages whose image selections fall partly inside noscript, which is raw text here: one of two
  // and two of four images are inside it. The two left on the second page have no src.
  EXPECT_EQ(selectedImages["shopify-05.html"], 1u);
  EXPECT_EQ(images["shopify-05.html"], 1u);
  EXPECT_EQ(selectedImages["vsf-01.html"], 2u);
  EXPECT_EQ(images["vsf-01.html"], 0u);
}

}  // namespace
}  // namespace controllers::scraper::parser
