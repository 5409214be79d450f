// A thread's documents share its parser objects: each must still see only its own page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controllers/scraper/common/document.hpp"

namespace controllers::scraper::common {
namespace {

// "tag#id:text" of every selected element, joined by blanks.
std::string selected(const Document& doc, std::string_view selector) {
  std::string out;
  for (const Element& el : doc.Select(selector)) {
    if (!out.empty()) out += ' ';
    out += std::string(el.Attr("id").value_or("-")) + ':' + el.Text();
  }
  return out;
}

TEST(DocumentReuse, EachPageInTurnSeesOnlyItself) {
  struct Case {
    std::string_view name;
    std::string_view page;
    std::string_view selector;
    std::string_view found;
  };
  const Case cases[] = {
      {"first page", "<div id=a>1</div><div id=b>2</div>", "div", "a:1 b:2"},
      {"nothing left of the last one", "<p id=c>3</p>", "div, p", "c:3"},
      {"noscript still raw text", "<noscript id=n><p>x</p></noscript>", "noscript, p",
       "n:<p>x</p>"},
      {"group in document order", "<i id=i1>a</i><b id=b1>b</b><i id=i2>c</i>", "b, i",
       "i1:a b1:b i2:c"},
      {"empty page", "", "div, p, i", ""},
      {"frameset", "<frameset id=f><frame id=g></frameset>", "frame", "g:"},
      {"after a frameset a body again", "<p id=d>4</p>", "body > p", "d:4"},
      {"style raw text read from the page", "<style id=s>a</b>&amp;</style>", "style",
       "s:a</b>&amp;"},
      {"table rebuilt", "<table><td id=t>5</table>", "table td", "t:5"},
  };
  // Twice over, so that every page also follows every other.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Document doc(c.page);
      EXPECT_EQ(selected(doc, c.selector), c.found);
      EXPECT_TRUE(doc.Root().has_value());
    }
  }
}

TEST(DocumentReuse, LiveDocumentsKeepTheirOwnTrees) {
  std::string first = "<ul><li id=a>1</li><li id=b>2</li></ul>";
  std::string second = "<ul><li id=c>3</li></ul>";
  std::string third = "<ul><li id=d>4</li><li id=e>5</li><li id=f>6</li></ul>";
  auto a = std::make_unique<Document>(first);
  std::vector<Element> fromA = a->Select("li");
  {
    Document b(second);
    EXPECT_EQ(selected(b, "li"), "c:3");
    EXPECT_EQ(selected(*a, "li"), "a:1 b:2");
  }
  // The second tree is free again and goes to the third page; the first is still in use.
  Document c(third);
  EXPECT_EQ(selected(c, "li"), "d:4 e:5 f:6");
  ASSERT_EQ(fromA.size(), 2u);
  EXPECT_EQ(fromA[1].Text(), "2");
  EXPECT_EQ(selected(*a, "ul > li:nth-child(2)"), "b:2");
  // Documents end in any order; the ones left keep working.
  a.reset();
  EXPECT_EQ(selected(c, "li:last-child"), "f:6");
  Document d(second);
  EXPECT_EQ(selected(d, "li"), "c:3");
  EXPECT_EQ(selected(c, "li:first-child"), "d:4");
}

TEST(DocumentReuse, ThreadsThatEndReleaseTheirParsers) {
  // Each thread makes its own parser set and drops it on exit; leaks show under the sanitizer.
  for (int round = 0; round < 3; ++round) {
    std::string got;
    std::thread([&got] {
      Document doc("<p id=x>y</p>");
      got = selected(doc, "p");
      Document next("<p id=z>w</p>");
      got += ' ' + selected(next, "p");
    }).join();
    EXPECT_EQ(got, "x:y z:w");
  }
}

}  // namespace
}  // namespace controllers::scraper::common
