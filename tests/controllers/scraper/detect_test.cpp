/*
 * Checks getSolutionType, which reads a page's text and reports a platform and a theme. The two
 * are found independently, so a page can have a theme while its platform is OTHERS. Two tables
 * cover literal pages, and the last test compares saved pages with their manifest, or is skipped
 * when the manifest can't be opened.
 */
#include "controllers/scraper/detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace controllers::scraper {
namespace {

TEST(GetSolutionType, FirstMarkerInTableOrderDecides) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string_view platform;
  };
  // In the "before" cases the losing marker comes first in the text, so only the order of the
  // table, not the position on the page, can explain the result.
  const Case cases[] = {
      {"empty page", "", "OTHERS"},
      {"no marker", "<html><body>plain shop</body></html>", "OTHERS"},
      {"cafe24", "<script>window.CAFE24 = {};</script>", "CAFE24"},
      {"zorvik", "<link href=\"/zvkshop/app.css\">", "zvkshop"},
      {"woocommerce", "<link href=\"/wp-content/plugins/x.css\">", "WOOCOMMERCE"},
      {"godo", "<meta name=\"generator\" content=\"고도몰5\">", "GODO"},
      {"shopify", "<script src=\"//cdn.shopify.com/s/files/a.js\"></script>", "SHOPIFY"},
      {"magento", "<script>require(['magento/mage'])</script>", "MAGENTO"},
      {"young in a link's query", "<a href=\"/shop/item.php?it_id=1234\">item</a>", "YOUNG"},
      {"cafe24 before woocommerce", "/wp-content/ window.CAFE24", "CAFE24"},
      {"zorvik before woocommerce", "/wp-content/ zvkshop", "zvkshop"},
      {"woocommerce before magento", "magento /wp-content/", "WOOCOMMERCE"},
      {"godo before shopify", "cdn.shopify.com 고도몰5", "GODO"},
      {"shopify before magento", "magento cdn.shopify.com", "SHOPIFY"},
      {"magento before young", "it_id=1 magento", "MAGENTO"},
      {"markers are case-sensitive", "Magento WINDOW.CAFE24 ZVKSHOP /WP-CONTENT/ IT_ID=", "OTHERS"},
      {"godo needs its digit", "고도몰 shop", "OTHERS"},
      {"woocommerce needs both slashes", "wp-content/", "OTHERS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getSolutionType(c.body).platform, c.platform);
  }
}

TEST(GetSolutionType, ThemeIsTheFirstThemesPathSegment) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string_view platform;
    std::string_view theme;
  };
  // The theme is the shortest run of at least one character up to the next slash on the same line.
  // In "themes//x/" the first slash is therefore taken into the run, giving "/x". An occurrence
  // cut off by a newline is passed over and the search goes on, which is how "kadence" is found.
  const Case cases[] = {
      {"no theme path", "<html></html>", "OTHERS", "generic"},
      {"woocommerce theme",
       "<link rel=\"stylesheet\" href=\"https://shop.example/wp-content/themes/astra/style.css\">",
       "WOOCOMMERCE", "astra"},
      {"theme on a cafe24 page",
       "<script>window.CAFE24={}</script><link href=\"/wp-content/themes/flatsome/a.css\">",
       "CAFE24", "flatsome"},
      {"first of two themes", "/wp-content/themes/storefront/a.css /wp-content/themes/child/b.css",
       "WOOCOMMERCE", "storefront"},
      {"theme without a leading slash", "wp-content/themes/bare/x", "OTHERS", "bare"},
      {"no closing slash on the line", "wp-content/themes/astra\n/next line", "OTHERS", "generic"},
      {"open occurrence before a complete one",
       "wp-content/themes/open\n<link href=\"/wp-content/themes/kadence/s.css\">", "WOOCOMMERCE",
       "kadence"},
      {"shortest run up to the next slash", "wp-content/themes/a/b/c/", "OTHERS", "a"},
      {"at least one character", "wp-content/themes//x/", "OTHERS", "/x"},
      {"run may hold blanks and quotes", "wp-content/themes/my theme\"/", "OTHERS", "my theme\""},
      {"bytes of another encoding", "wp-content/themes/\xc7\xd1\xb1\xdb/", "OTHERS",
       "\xc7\xd1\xb1\xdb"},
      {"utf-8 theme name", "wp-content/themes/테마/", "OTHERS", "테마"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SolutionDetection got = getSolutionType(c.body);
    EXPECT_EQ(got.platform, c.platform);
    EXPECT_EQ(got.theme, c.theme);
  }
}

std::string readFile(const std::filesystem::path& p) {
  // Binary mode keeps the page's bytes as they were saved. A file that can't be opened gives an
  // empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  // An empty field between two tabs is kept, but one after the last tab is not: "a\t\tb" gives
  // three fields and "a\t" gives one.
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

// The corpus manifest names the markers found on each saved page, the detected one first
// ("-" for none), and the theme.
TEST(GetSolutionType, MatchesTheCorpusManifest) {
  // The path is joined by literal concatenation, so the macro must expand to a string literal.
  const std::filesystem::path dir = VELMOR_CORPUS_DIR "/pages";
  std::ifstream manifest(dir / "MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no corpus at " << dir;
  std::string line;
  std::getline(manifest, line);
  const std::vector<std::string> head = splitTabs(line);
  // Columns are looked up by name, so their order in the manifest is free. An unknown name gives
  // head.size().
  const auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
  };
  const std::size_t fileCol = column("file");
  const std::size_t markersCol = column("platform_markers");
  const std::size_t themeCol = column("theme");
  // Catches a missing column before any row is indexed with it.
  ASSERT_LT(std::max({fileCol, markersCol, themeCol}), head.size());
  int pages = 0;
  while (std::getline(manifest, line)) {
    const std::vector<std::string> row = splitTabs(line);
    // Rows shorter than the header are skipped, which together with the check above keeps each
    // column index within the row.
    if (row.size() < head.size()) continue;
    SCOPED_TRACE(row[fileCol]);
    const std::string markers = row[markersCol];
    // Markers are separated by ">", so "WOOCOMMERCE>MAGENTO" expects WOOCOMMERCE. With a single
    // marker find returns npos and substr keeps the whole text.
    const std::string platform = markers == "-" ? "OTHERS" : markers.substr(0, markers.find('>'));
    const SolutionDetection got = getSolutionType(readFile(dir / row[fileCol]));
    EXPECT_EQ(got.platform, platform);
    EXPECT_EQ(got.theme, row[themeCol]);
    ++pages;
  }
  // A manifest with no usable rows would otherwise pass without comparing anything.
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace controllers::scraper
