/*
 * Checks NestingPrefix, which returns how many leading bytes of a page stay within a nesting
 * bound, and checks that Document parses no further than such a cut. The table uses a bound of 4
 * to keep its pages short, while the last test relies on the real bound, kMaxNesting.
 */
#include "controllers/scraper/common/detail/nesting.hpp"

#include <gtest/gtest.h>

#include <string>

#include "controllers/scraper/common/document.hpp"

namespace controllers::scraper::common {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

TEST(NestingPrefix, CutsOnlyBeyondTheBound) {
  struct Case {
    std::string name;
    std::string page;
    std::size_t prefix;
  };
  const std::string deep = repeat("<div>", 5);
  // In "one too deep" four "<div>" of five bytes each fill the bound, so the cut falls at 20, just
  // before "<i>".
  const Case cases[] = {
      {"within the bound", "<div><span>a</span></div>" + repeat("<b>", 3), std::string::npos},
      {"one too deep", repeat("<div>", 4) + "<i>x", 20},
      {"end tags lower the depth", repeat("<div></div>", 50), std::string::npos},
      {"void and self-closed tags", repeat("<img><br><input><x/>", 20), std::string::npos},
      {"omissible end tags", repeat("<li><p><td><option>", 20), std::string::npos},
      {"script text is not markup", "<script>" + deep + "</SCRIPT>" + repeat("<b>", 4),
       std::string::npos},
      {"comments are not markup", "<!--" + deep + "-->" + repeat("<b>", 4), std::string::npos},
      {"unfinished tag ends the scan", repeat("<div>", 4) + "<div", std::string::npos},
      {"not a tag", repeat("< div>", 50) + "<3", std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // npos in the table means that the whole page is kept.
    std::size_t want = c.prefix == std::string::npos ? c.page.size() : c.prefix;
    EXPECT_EQ(detail::NestingPrefix(c.page, 4), want);
  }
}

TEST(NestingPrefix, DeepPagesParseUpToTheCut) {
  std::string page = "<h1>kept</h1>" + repeat("<div>", 100000) + "<h2>cut</h2>";
  Document doc(page);
  ASSERT_EQ(doc.Select("h1").size(), 1u);
  EXPECT_EQ(doc.Select("h1")[0].Text(), "kept");
  EXPECT_TRUE(doc.Select("h2").empty());
  // Exactly as many divs as the bound survive, so the h1, closed before them, used up none of it.
  EXPECT_EQ(doc.Select("div").size(), detail::kMaxNesting);
}

}  // namespace
}  // namespace controllers::scraper::common
