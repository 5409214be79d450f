/*
 * Checks the functions that run a CSS selector over a page and turn the selected elements into a
 * description, a price, image addresses, options or categories. Each test walks a table and calls
 * both overloads, one taking the page text and one taking a parsed Document, and wants the same
 * result from the two. When nothing is found, descriptions and prices come back as empty texts,
 * images and options as an absent optional, and categories as an empty list.
 */
#include "controllers/scraper/parser/selectors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace controllers::scraper::parser {
namespace {

using common::Document;
using Texts = std::optional<std::vector<std::string>>;

// getDesc joins the texts of the selected elements in document order with nothing between them. An
// element nested in another selected one counts again: for "div.c, span" the div gives abc and the
// span gives b, so the result is abcb.
TEST(GetDesc, TextOfTheSelection) {
  struct Case {
    std::string_view name;
    std::string_view page;
    std::string_view selector;
    std::string_view text;
  };
  const Case cases[] = {
      {"blanks and line feed kept", "<h1>  Blue Shirt\n</h1>", "h1", "  Blue Shirt\n"},
      {"inner element repeated", "<div class=c>a<span>b</span>c</div>", "div.c, span", "abcb"},
      {"document order, not group order", "<p class=a>1</p><p class=b>2</p>", ".b, .a", "12"},
      {"script source", "<script id=s>var x = \"<b>\" && y;</script>", "script#s",
       "var x = \"<b>\" && y;"},
      {"references decoded", "<p>Tom &amp; Jerry &lt;3</p>", "p", "Tom & Jerry <3"},
      {"escaped markup arrives as markup", "<p>&lt;p&gt;Hi&lt;/p&gt;</p>", "p", "<p>Hi</p>"},
      {"no separator between elements", "<li>a</li>\n<li>b</li>", "li", "ab"},
      {"empty selector", "<p>x</p>", "", ""},
      {"nothing selected", "<p>x</p>", "h2", ""},
      {"rejected selector", "<p>x</p>", "p[", ""},
      {"combinator without blanks", "<div><p>x</p></div><p>y</p>", "div>p", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getDesc(c.page, c.selector), c.text);
    // The same expected value serves both overloads, so handing over a parsed Document cannot
    // drift from handing over the page text.
    Document doc(c.page);
    EXPECT_EQ(getDesc(doc, c.selector), c.text);
  }
}

// getPrice reads the first selected element only and gives text, not a number. Commas inside the
// run are dropped and a second point ends it: 1,2,3.45.6 becomes 123.45 and the rest is left out.
// "Sold out" in the first element gives an empty text even though the next element holds 5.
TEST(GetPrice, FirstNumberLikeRunOfTheFirstElement) {
  struct Case {
    std::string_view name;
    std::string_view page;
    std::string_view selector;
    std::string_view price;
  };
  const Case cases[] = {
      {"thousands commas removed", "<p class=p>Price: 1,234,500 KRW</p>", ".p", "1234500"},
      {"negative with fraction", "<p class=p>from -12.50</p>", ".p", "-12.50"},
      {"only the first element", "<p class=p>Sold out</p><p class=p>5</p>", ".p", ""},
      {"first in document order", "<p class=a>7</p><p class=b>8</p>", ".b, .a", "7"},
      {"braces pass through", "<b>12.00{}</b>", "b", "12.00{}"},
      {"a brace after the point", "<b>10.5}</b>", "b", "10.5}"},
      {"braces without a point", "<b>2{2}x</b>", "b", "2{2}"},
      {"bare point", "<b>1. each</b>", "b", "1."},
      {"long fraction", "<b>3.14159</b>", "b", "3.14159"},
      {"second point ends it", "<b>USD 1,2,3.45.6</b>", "b", "123.45"},
      {"trailing comma", "<b>1,000, more</b>", "b", "1000"},
      {"minus needs a digit", "<b>- 5</b>", "b", "5"},
      {"double minus", "<b>--5</b>", "b", "-5"},
      {"inner elements count", "<div class=p>Now <s>30</s> <b>20</b></div>", ".p", "30"},
      {"no digits", "<b>call us</b>", "b", ""},
      {"digits of other scripts", "<b>\xd9\xa1\xd9\xa2</b>", "b", ""},
      {"empty selector", "<b>5</b>", "", ""},
      {"nothing selected", "<b>5</b>", "i", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getPrice(c.page, c.selector), c.price);
    Document doc(c.page);
    EXPECT_EQ(getPrice(doc, c.selector), c.price);
  }
}

// Elements without a src attribute are skipped, while one with an empty src adds an empty text.
// The optional is absent when no selected element has a src, so a list holding one empty entry and
// no list are different results.
TEST(GetImages, SrcOfEachSelectedElement) {
  struct Case {
    std::string_view name;
    std::string_view page;
    std::string_view selector;
    Texts images;
  };
  const Case cases[] = {
      {"lazy image adds nothing",
       "<div class=g><img src=a.jpg><img data-src=b.jpg><img src=\"/img/c.jpg\"></div>", ".g img",
       Texts{{"a.jpg", "/img/c.jpg"}}},
      {"relative stays relative", "<img src=/img/a.jpg>", "img", Texts{{"/img/a.jpg"}}},
      {"references decoded", "<img src=\"x.jpg?a=1&amp;b=2\">", "img", Texts{{"x.jpg?a=1&b=2"}}},
      {"not trimmed", "<img src=\" a.jpg \">", "img", Texts{{" a.jpg "}}},
      {"empty src counts", "<img src=\"\">", "img", Texts{{""}}},
      {"first src attribute", "<img src=1.jpg src=2.jpg>", "img", Texts{{"1.jpg"}}},
      {"any element with src", "<script src=app.js></script><img src=a.png>", "script, img",
       Texts{{"app.js", "a.png"}}},
      {"noscript content is text", "<noscript><img src=n.jpg></noscript><img src=y.jpg>", "img",
       Texts{{"y.jpg"}}},
      {"none has src", "<img data-src=a.jpg><img>", "img", std::nullopt},
      {"nothing selected", "<p>x</p>", "img", std::nullopt},
      {"empty selector", "<img src=a.jpg>", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getImages(c.page, c.selector), c.images);
    Document doc(c.page);
    EXPECT_EQ(getImages(doc, c.selector), c.images);
  }
}

// Options flattened to their choices' names; every option must have an empty name and exactly
// one choice priced 0.
std::optional<std::vector<std::string>> choiceNames(
    const std::optional<std::vector<model::Option>>& options) {
  // Passing the absence on keeps "no options" distinct from a list that is empty.
  if (!options) return std::nullopt;
  std::vector<std::string> names;
  for (const model::Option& option : *options) {
    EXPECT_EQ(option.Name, "");
    // Checked before front(), which needs a non-empty list. The ASSERT macros work only in
    // functions returning void, so a bad option is recorded as a failure and skipped.
    if (!option.Choices || option.Choices->size() != 1) {
      ADD_FAILURE() << "an option needs exactly one choice";
      continue;
    }
    EXPECT_EQ(option.Choices->front().Price, 0.0f);
    names.push_back(option.Choices->front().Name);
  }
  return names;
}

// The text of an element becomes the name of its only choice, untrimmed and with inner elements
// included. An empty element still yields an option, so the list is as long as the selection.
TEST(GetOptions, OneOptionPerSelectedElement) {
  struct Case {
    std::string_view name;
    std::string_view page;
    std::string_view selector;
    Texts choices;
  };
  const Case cases[] = {
      {"two list items", "<ul><li>Red</li><li>Blue</li></ul>", "li", Texts{{"Red", "Blue"}}},
      {"text untrimmed", "<ul><li> Red\n</li></ul>", "li", Texts{{" Red\n"}}},
      {"empty element still an option", "<select><option></option></select>", "option",
       Texts{{""}}},
      {"inner text included", "<li>Size <b>XL</b></li>", "li", Texts{{"Size XL"}}},
      {"nothing selected", "<p>x</p>", "li", std::nullopt},
      {"empty selector", "<li>x</li>", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choiceNames(getOptions(c.page, c.selector)), c.choices);
    Document doc(c.page);
    EXPECT_EQ(choiceNames(getOptions(doc, c.selector)), c.choices);
  }
}

// Here a comma in the argument separates selectors that are run one by one. A text is cut after
// its first colon, unless that is the first byte, and then split. If it holds a comma, only commas
// separate and line feeds become slashes, so "A, line feed, B" before a comma gives A/B; otherwise
// slashes and line feeds separate. A text without a separator gives nothing. Repeats keep their
// first place: b/a followed by c/b gives b, a, c.
TEST(GetCategories, SplitsSelectionTexts) {
  using List = std::vector<std::string>;
  struct Case {
    std::string_view name;
    std::string_view page;
    std::string_view selectors;
    List categories;
  };
  const Case cases[] = {
      {"line feeds", "<nav>Home\nMen\nShirts</nav>", "nav", List{"Home", "Men", "Shirts"}},
      {"label before a colon", "<nav>Category: Men, Shirts</nav>", "nav", List{"Men", "Shirts"}},
      {"single name gives nothing", "<nav>Shirts</nav>", "nav", List{}},
      {"repeats removed", "<nav>Men / Shirts / Men</nav>", "nav", List{"Men", "Shirts"}},
      {"two selectors", "<p class=a>Men/Shirts</p><p class=b>Men/Shirts</p>", ".a,.b",
       List{"Men", "Shirts"}},
      {"comma wins over slashes", "<nav>A\nB, C</nav>", "nav", List{"A/B", "C"}},
      {"colon in the first byte", "<nav>:Men/Shirts</nav>", "nav", List{":Men", "Shirts"}},
      {"only the first colon cuts", "<nav>a:b:c/d</nav>", "nav", List{"b:c", "d"}},
      {"cut text is trimmed", "<nav>Path:\n Home\n Men\n</nav>", "nav", List{"Home", "Men"}},
      {"other separators give nothing", "<nav>Home &gt; Men</nav>", "nav", List{}},
      {"pieces trimmed, empty ones dropped", "<nav>  a,, b , ,c </nav>", "nav",
       List{"a", "b", "c"}},
      {"no-break spaces trimmed", "<nav>Home&nbsp;/&nbsp;Men</nav>", "nav", List{"Home", "Men"}},
      {"texts of a selection joined first", "<li>Men</li><li>/Shirts</li>", "li",
       List{"Men", "Shirts"}},
      {"order of first occurrence", "<p class=a>b/a</p><p class=b>c/b</p>", ".a,.b",
       List{"b", "a", "c"}},
      {"a selector that selects nothing", "<p class=a>x/y</p>", ".a,p[,.z", List{"x", "y"}},
      {"empty argument", "<nav>a/b</nav>", "", List{}},
      {"breadcrumb list",
       "<ol class=bc>\n  <li><a href=/>Home</a></li>\n  <li><a href=/m>Men</a></li>\n</ol>",
       "ol.bc", List{"Home", "Men"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lists are compared in order, so this also pins the position of each category.
    EXPECT_EQ(getCategories(c.page, c.selectors), c.categories);
    Document doc(c.page);
    EXPECT_EQ(getCategories(doc, c.selectors), c.categories);
  }
}

}  // namespace
}  // namespace controllers::scraper::parser
