/*
 * Exercises Document and Element: selector matching, text and attribute reading, malformed, deep
 * and very large pages, use on several threads, and moves. The selector tests share kPage and
 * compare blank-joined ids, so one string checks which elements were found, in what order and how
 * often. The nesting tests take their expected counts from detail::kMaxNesting and therefore
 * follow a change of that bound, provided it stays below the depths they build.
 */
#include "controllers/scraper/common/document.hpp"

#include "controllers/scraper/common/detail/nesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace controllers::scraper::common {
namespace {

// The ids of the selected elements, joined by blanks ("-" for an element without one).
std::string selectedIds(const Document& doc, std::string_view selector) {
  std::string out;
  for (const Element& el : doc.Select(selector)) {
    if (!out.empty()) out += ' ';
    out += std::string(el.Attr("id").value_or("-"));
  }
  return out;
}

// The expected ids below depend on this exact structure. Inside d1 the order is p1, p2, s1, p3, so
// p3 is the fourth child but the third p. The b element has the id 9 and the class q.r, names that
// a selector can only write with escapes. Adding or moving an element changes several tables,
// above all the row for "*".
constexpr std::string_view kPage =
    "<!DOCTYPE html><html id=h lang=en><head id=hd><title id=t>T</title></head>"
    "<body id=b><div id=d1 class=\"a b\" data-x=\"foo-bar\">"
    "<p id=p1 class=x>one</p><p id=p2 lang=en-US>two</p><span id=s1>x</span><p id=p3></p>"
    "</div><ul id=u><li id=l1>1</li><li id=l2>2</li><li id=l3>3</li></ul>"
    "<input id=i1 type=checkbox checked><a id=a1 href=\"http://x/y.png\" title='a>b'>a</a>"
    "<svg id=sv><circle id=c1 /></svg><b id=9 class=\"q.r -m\"></b></body></html>";

// Checks that a result follows the page and not the selector, and that an element matched along
// several paths appears once.
TEST(DocumentSelect, GivesDocumentOrderEachOnce) {
  struct Case {
    std::string_view selector;
    std::string_view ids;
  };
  const Case cases[] = {
      // The finder answers a group in group order, with repeats.
      {"p, div, p", "d1 p1 p2 p3"},
      {"li:last-child, li:first-child", "l1 l3"},
      {"#l2, #d1, #h", "h d1 l2"},
      // Each later sibling is reached from every earlier one.
      {"p ~ p", "p2 p3"},
      {"div *, div p", "p1 p2 s1 p3"},
      {"*", "h hd t b d1 p1 p2 s1 p3 u l1 l2 l3 i1 a1 sv c1 9"},
  };
  // One document serves the whole table, so a selector that disturbed it would show in the rows
  // after it.
  Document doc(kPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(selectedIds(doc, c.selector), c.ids);
  }
}

TEST(DocumentSelect, TakesLevelThreeSelectors) {
  struct Case {
    std::string_view selector;
    std::string_view ids;
  };
  // For nth-child(-n+2), n = 0 gives 2 and n = 1 gives 1, hence l1 and l2. nth-child(4) finds p3
  // because the span counts as a sibling, while nth-of-type skips it. In the escape rows, \39 is
  // the digit 9, \2d the hyphen and \62 the letter b; a blank after the hex digits ends the escape
  // and is not a descendant combinator.
  const Case cases[] = {
      {"P", "p1 p2 p3"},
      {"DIV P", "p1 p2 p3"},
      {"html", "h"},
      {":root", "h"},
      {"#d1", "d1"},
      {".a.b", "d1"},
      {"p.x#p1", "p1"},
      {"p#p1.z", ""},
      {"div p", "p1 p2 p3"},
      {"div > p", "p1 p2 p3"},
      // Combinators without blanks around them.
      {"div>p", "p1 p2 p3"},
      {"body>div>p:nth-child(2)", "p2"},
      {"#d1>#p1", "p1"},
      {"p+p", "p2"},
      {"p+span", "s1"},
      {"p~p:nth-child(4)", "p3"},
      {"div\t>\np", "p1 p2 p3"},
      {"head + body", "b"},
      {"svg circle", "c1"},
      {"[data-x]", "d1"},
      {"[DATA-X]", "d1"},
      {"[data-x=\"foo-bar\"]", "d1"},
      {"[data-x='foo-bar']", "d1"},
      {"[data-x=foo-bar]", "d1"},
      {"[class~=b]", "d1"},
      {"[data-x|=foo]", "d1"},
      {"[href^=http]", "a1"},
      {"[href$=\".png\"]", "a1"},
      {"[href*=\"y.\"]", "a1"},
      {"[title='a>b']", "a1"},
      {"div>[id=p1]", "p1"},
      {"li:nth-child(2)", "l2"},
      {"li:nth-child(2n+1)", "l1 l3"},
      {"li:nth-child( 2n + 1 )", "l1 l3"},
      {"li:nth-child(odd)", "l1 l3"},
      {"li:nth-child(even)", "l2"},
      {"li:nth-child(-n+2)", "l1 l2"},
      {"li:nth-last-child(1)", "l3"},
      {"li:first-child", "l1"},
      {"li:last-child", "l3"},
      {"p:nth-of-type(2)", "p2"},
      {"p:nth-of-type(odd)", "p1 p3"},
      {"div>p:nth-of-type(odd)", "p1 p3"},
      {"p:nth-last-of-type(1)", "p3"},
      {"p:first-of-type", "p1"},
      {"p:last-of-type", "p3"},
      {"span:only-of-type", "s1"},
      {"p:only-child", ""},
      {"p:empty", "p3"},
      {"p:not(#p1)", "p2 p3"},
      {"p:not(.x)", "p2 p3"},
      {"ul li:not(:first-child)", "l2 l3"},
      {":checked", "i1"},
      {"input:enabled", "i1"},
      {"a:link", "a1"},
      {"p:hover", ""},
      {"p::before", ""},
      {"*|p", "p1 p2 p3"},
      {"*|*.x", "p1"},
      {"p:NTH-CHILD(ODD)", "p1"},
      {"p:not(.x):not(#p3)", "p2"},
      // Names written with escapes.
      {".q\\.r", "9"},
      {".\\2d m", "9"},
      {"#\\39", "9"},
      {"#\\39 .x", ""},
      {"[class=\"q\\.r -m\"]", "9"},
      {"[class=q\\.r\\ -m]", "9"},
      {"\\62", "9"},
  };
  Document doc(kPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(selectedIds(doc, c.selector), c.ids);
  }
}

// An invalid selector yields an empty result and no error. One bad part voids the whole group:
// "p," finds nothing, although p alone would match three elements.
TEST(DocumentSelect, RejectedSelectorSelectsNothing) {
  // Rows such as "p)", "p;" and "p{}" contain a usable p, so merely skipping the bad characters
  // would produce ids and fail. Others, such as ":has(p)" and the "i" flag in an attribute test,
  // belong to later selector levels than the one accepted here.
  const std::string_view cases[] = {
      "",
      "   ",
      "p,",
      ",p",
      "p,,div",
      "1p",
      "p)",
      "> p",
      "div >",
      "p[",
      "svg|circle",
      "p >> span",
      "[data-x=foo-bar i]",
      "\\",
      "\"",
      "p:nth-child(",
      ":not(",
      "#",
      ".",
      "[",
      "::",
      "p:unknown",
      "\xff\xfe",
      ":contains(\"one\")",
      "p:contains(one)",
      "div:has(p)",
      "[id=1]",
      "|p",
      "ns|p",
      "p::before span",
      "::before.x",
      ":not(:not(p))",
      ":not(div p)",
      ":not(::before)",
      "li:nth-child(2n+-1)",
      "li:nth-child(+ 2)",
      "li:nth-child(2n 1)",
      "li:nth-child(n of p)",
      ":nth-child(odd",
      "\"p\"",
      "p\\",
      "p{}",
      "@media",
      "p;",
      "p/**/",
  };
  Document doc(kPage);
  for (std::string_view selector : cases) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(selectedIds(doc, selector), "");
  }
}

TEST(DocumentSelect, SurvivesArbitrarySelectorText) {
  // Selector fragments recombined at random: the parser must give an answer, never a crash.
  const std::string_view parts[] = {
      "p", "div", ">",  "+",  "~",    " ",         ",",    "[",   "]", "=", "\"", "'",
      "(", ")",   ":",  "::", "not",  "nth-child", "2n",   "+1",  "#", ".", "\\", "*",
      "|", "^=",  "$=", "\n", "\xc3", "\xa9",      "\\31", "odd", "-", "@", "{",  "}"};
  // The fixed seed makes a failing round repeatable with the same standard library. The fragments
  // include the two bytes of one UTF-8 character separately, so broken sequences come up as well.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  Document doc(kPage);
  for (int round = 0; round < 3000; ++round) {
    std::string selector;
    for (int n = length(rng); n > 0; --n) selector += parts[pick(rng)];
    // What matched is unknown, so nothing is compared; reading the text makes sure that the
    // returned elements can be used.
    for (const Element& el : doc.Select(selector)) (void)el.Text();
  }
}

// Repeats a selector and then puts a rejected one between valid ones: neither repetition nor an
// earlier failure may change an answer.
TEST(DocumentSelect, SameSelectorTwiceGivesSameAnswer) {
  Document doc(kPage);
  EXPECT_EQ(selectedIds(doc, "li, p"), "p1 p2 p3 l1 l2 l3");
  EXPECT_EQ(selectedIds(doc, "li, p"), "p1 p2 p3 l1 l2 l3");
  EXPECT_EQ(selectedIds(doc, "p,"), "");
  EXPECT_EQ(selectedIds(doc, "p"), "p1 p2 p3");
}

TEST(ElementText, ConcatenatesTextNodesByteForByte) {
  struct Case {
    std::string_view name;
    std::string_view page;
    std::string_view selector;
    std::string_view text;
  };
  // Raw-text elements keep references as written, while title and textarea decode them. The euc-kr
  // row expects its two bytes back unconverted. For NUL the parser puts U+FFFD, the bytes ef bf
  // bd; that literal is split because a following b would be read as another hex digit of the
  // escape.
  const Case cases[] = {
      {"blanks and line feed kept", "<h1>  Blue Shirt\n</h1>", "h1", "  Blue Shirt\n"},
      {"nested elements, no separator", "<div>a<b>b<i>c</i></b>d</div>", "div", "abcd"},
      {"comments excluded", "<div>a<!-- no -->b</div>", "div", "ab"},
      {"references decoded", "<p>a &amp; b &lt;p&gt; &#x41;&copy;</p>", "p", "a & b <p> A\xc2\xa9"},
      {"attribute text is not element text", "<p title=x>y</p>", "p", "y"},
      {"CR LF and CR become LF", "<p>a\r\nb\rc</p>", "p", "a\nb\nc"},
      {"bytes that are not UTF-8 kept", "<p>\xff\xfe\xc3</p>", "p", "\xff\xfe\xc3"},
      {"declared charset not applied", "<meta charset=euc-kr><p>\xb0\xa1</p>", "p", "\xb0\xa1"},
      {"script is raw text", "<script>if (a<b && c) x = '&amp;';</script>", "script",
       "if (a<b && c) x = '&amp;';"},
      {"script with an inner end tag", "<script>document.write('<p>&amp;</p>')</script>", "script",
       "document.write('<p>&amp;</p>')"},
      {"style is raw text", "<style>p::after{content:'&amp;'}</style>", "style",
       "p::after{content:'&amp;'}"},
      // The parser itself would decode these references.
      {"style with an inner end tag", "<style>a</b>&amp;\r\nz</style>", "style", "a</b>&amp;\nz"},
      {"noscript is raw text", "<body><noscript><img src=a.png>&amp;</noscript>", "noscript",
       "<img src=a.png>&amp;"},
      {"noscript with an inner end tag", "<body><p>x</p><noscript><b>n&amp;</b></noscript>",
       "noscript", "<b>n&amp;</b>"},
      {"noscript in head", "<head><noscript><link href=a>&lt;</noscript></head>", "noscript",
       "<link href=a>&lt;"},
      {"NUL in raw text", std::string_view("<style>a\0b</style>", 19), "style",
       "a\xef\xbf\xbd"
       "b"},
      {"xmp is raw text", "<xmp></b>&amp;</xmp>", "xmp", "</b>&amp;"},
      {"textarea decodes", "<textarea></b>&amp;</textarea>", "textarea", "</b>&"},
      {"title decodes", "<title>a &amp; b</title>", "title", "a & b"},
      {"svg style is no raw text", "<svg><style>&amp;</style></svg>", "style", "&"},
      {"element inside element twice", "<div id=o>a<div id=i>b</div></div>", "div", "abb"},
      {"empty element", "<p></p><p>x</p>", "p", "x"},
      {"text outside markup", "just text", "body", "just text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc(c.page);
    std::string text;
    // Text of all matches is appended to one string. In the nested div row the outer element gives
    // "ab" and the inner one "b", hence "abb".
    for (const Element& el : doc.Select(c.selector)) el.AppendText(text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(ElementAttr, FirstAttributeByExactName) {
  struct Case {
    std::string_view page;
    std::string_view name;
    std::optional<std::string_view> value;
  };
  // An attribute without a value reads as an empty string, which differs from nullopt for one that
  // is absent. Of two attributes with the same name the first wins. Names must match whole, so
  // neither data-src nor srcset answers for src.
  const Case cases[] = {
      {"<img id=e src=a.png>", "src", "a.png"},
      {"<img id=e SRC=\"A.png\">", "src", "A.png"},
      {"<img id=e SRC=a.png>", "SRC", std::nullopt},  // names are lower-cased by the parser
      {"<img id=e src=a.png src=b.png>", "src", "a.png"},
      {"<img id=e src=\"/a?x=1&amp;y=2\">", "src", "/a?x=1&y=2"},
      {"<img id=e src=\" a b \">", "src", " a b "},
      {"<img id=e src>", "src", ""},
      {"<img id=e data-src=a.png>", "src", std::nullopt},
      {"<img id=e srcset=a.png>", "src", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Document doc(c.page);
    std::vector<Element> found = doc.Select("#e");
    // An assertion and not an expectation, because the next line indexes the first element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Attr(c.name), c.value);
  }
}

TEST(DocumentElementsByTag, AllOfOneTagInDocumentOrder) {
  // A meta inside svg is found like the others, while the word "meta" as paragraph text is not.
  Document doc(
      "<html><head><meta id=m1 charset=utf-8><meta id=m2></head>"
      "<body><div><meta id=m3></div><svg><meta id=m4></svg><p>meta</p></body></html>");
  std::string ids;
  for (const Element& el : doc.ElementsByTag("meta"))
    ids += std::string(el.Attr("id").value_or("-"));
  EXPECT_EQ(ids, "m1m2m3m4");
  // A tag that does not occur and an empty name both give an empty list.
  EXPECT_TRUE(doc.ElementsByTag("article").empty());
  EXPECT_TRUE(doc.ElementsByTag("").empty());
}

TEST(DocumentRoot, ParserMakesARootElement) {
  // None of these pages is complete, and the first is empty; html and body must still exist
  // exactly once.
  const std::string_view cases[] = {"", "plain text", "<p>x", "<html lang=ko><body>"};
  for (std::string_view page : cases) {
    SCOPED_TRACE(page);
    Document doc(page);
    ASSERT_TRUE(doc.Root().has_value());
    EXPECT_EQ(doc.Select("html").size(), 1u);
    EXPECT_EQ(doc.Select("body").size(), 1u);
  }
}

TEST(DocumentBadInput, RandomBytes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20; ++round) {
    std::string page(64 * 1024, '\0');
    // Fills the page with arbitrary bytes, including NUL and sequences that are not UTF-8.
    for (char& c : page) c = static_cast<char>(byte(rng));
    // Markup characters sprinkled in, so that tags and references actually start.
    for (std::size_t i = 0; i < page.size(); i += 7) page[i] = "<>&/=\"'!-;"[byte(rng) % 10];
    Document doc(page);
    std::size_t total = 0;
    // Text of nested elements is counted again for each ancestor, so the total has no exact
    // expected value; it only has to be above zero.
    for (const Element& el : doc.Select("*")) total += el.Text().size();
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(doc.Root().has_value());
  }
}

TEST(DocumentBadInput, DeepNestingIsCutAtTheBound) {
  // Nesting beyond the bound is cut off before parsing; what is kept walks without recursion.
  constexpr int kDepth = 200000;
  std::string page = "<html><body>";
  for (int i = 0; i < kDepth; ++i) page += "<span>";
  page += "x";
  Document doc(page);
  // Each kept span matches both halves of the group, so the count also shows that repeats are
  // removed at this depth.
  std::vector<Element> spans = doc.Select("span, body span");
  ASSERT_EQ(spans.size(), detail::kMaxNesting);
  // The x stands after the last start tag, far beyond the bound, so it was cut off with the
  // surplus spans.
  EXPECT_EQ(spans.front().Text(), "");
  // The outermost span has body as its parent, which leaves one match fewer than there are spans.
  EXPECT_EQ(doc.Select("span > span:last-child").size(), detail::kMaxNesting - 1);
}

TEST(DocumentBadInput, DeeplyNestedBlocks) {
  // Each div start tag closes the open p, so the divs nest and the p's stay empty; p's end tag
  // may be left out, so only the divs count towards the bound.
  constexpr int kDepth = 20000;
  std::string page = "<html><body>";
  for (int i = 0; i < kDepth; ++i) page += "<div><p>";
  page += "x";
  Document doc(page);
  // The outermost div sits directly in body and does not match, hence one fewer than the bound.
  EXPECT_EQ(doc.Select("div > div").size(), detail::kMaxNesting - 1);
  // Each kept div still has its own empty p, which shows that the p elements did not use up the
  // allowance.
  EXPECT_EQ(doc.Select("div > p:empty").size(), detail::kMaxNesting);
  EXPECT_EQ(doc.Select("body").front().Text(), "");
}

TEST(DocumentBadInput, FiftyMegabytePage) {
  std::string page = "<html lang=en><body>";
  const std::string words(200, 'w');
  const std::string item =
      "<div class=item><p>Blue &amp; red " + words + "</p><img src=/a.png></div>\n";
  // The loop can pass 50 MiB by less than one item, so this reserve covers the whole page without
  // reallocation.
  page.reserve(50 * 1024 * 1024 + item.size());
  std::size_t items = 0;
  while (page.size() < 50 * 1024 * 1024) {
    page += item;
    ++items;
  }
  Document doc(page);
  std::vector<Element> ps = doc.Select(".item > p");
  // Checked before back() is used, and proof that no item was lost along the way.
  ASSERT_EQ(ps.size(), items);
  EXPECT_EQ(ps.back().Text(), "Blue & red " + words);
  std::string all;
  for (const Element& el : ps) el.AppendText(all);
  // "Blue & red " is 11 bytes once the reference is decoded to a single character, so each
  // paragraph contributes 200 + 11 = 211 bytes.
  EXPECT_EQ(all.size(), items * (words.size() + 11));
}

TEST(DocumentThreads, DocumentsOnManyThreadsAreIndependent) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  // Sized before the threads start: each thread then appends only to its own slot, and no lock is
  // needed. The results are read after the joins.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got] {
      for (int round = 0; round < kRounds; ++round) {
        Document doc(kPage);
        // Three selectors that match in different parts of the page: d1 through its class, p1 and
        // p3 as odd paragraphs, l2 as second item. The ids must come back in page order in each
        // round.
        got[t].push_back(selectedIds(doc, "div>p:nth-of-type(odd), li:nth-child(2), [class~=b]"));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::vector<std::string>& rounds : got) {
    EXPECT_EQ(rounds, std::vector<std::string>(kRounds, "d1 p1 p3 l2"));
  }
}

TEST(DocumentMove, ElementsOutliveAMove) {
  std::string page = "<p id=a>x&amp;</p><style>a</b>&amp;</style>";
  Document first(page);
  // Taken before the move and read after it, so the elements must not depend on the address of the
  // Document object they came from.
  std::vector<Element> before = first.Select("p, style");
  Document moved(std::move(first));
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].Text(), "x&");
  // The p decodes its reference and the style keeps it, so both ways of reading text are checked
  // after the move.
  EXPECT_EQ(before[1].Text(), "a</b>&amp;");
  EXPECT_EQ(moved.Select("p").size(), 1u);
}

}  // namespace
}  // namespace controllers::scraper::common
