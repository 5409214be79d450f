/*
 * Checks stripTags, which removes tags, comments and the content of script and style from a text
 * and leaves the rest byte for byte. Tables of input and expected output go through one shared
 * check function, grouped by ordinary markup, plain text, elements with special content, markup
 * cut short and tags that cannot be read. A last test feeds pseudo-random mixtures of markup
 * pieces and checks general properties in place of exact results.
 */
#include "controllers/scraper/parser/strip.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace controllers::scraper::parser {
namespace {

// A row needs no name, because the input itself serves as the label in failure output.
struct Case {
  std::string_view in;
  std::string_view out;
};

// Takes a half-open pointer range, so tables of different lengths can share it; end is not read.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->in);
    EXPECT_EQ(stripTags(c->in), c->out);
  }
}

// Quotes matter when looking for the end of a tag: in title="1>2" the first > belongs to the
// value, so the tag ends at the second one and only x remains.
TEST(StripTags, RemovesTagsAndComments) {
  const Case cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"a<br>b<br/>c<br />d", "abcd"},
      {"<P CLASS=x>up</P>", "up"},
      {"<a href=\"/x?a=1&amp;b=2\">link</a>", "link"},
      {"<a title=\"1>2\">x</a>", "x"},
      {"<a title='1>2' data-x=\"'\">x</a>", "x"},
      {"<a href=x>y</a>", "y"},
      {"<a href=>y</a>", "y"},
      {"<a b c=d e>y</a>", "y"},
      {"<a\nhref\n=\n\"x\"\n>y</a>", "y"},
      {"<a x=a\"b>y</a>", "y"},  // a quote inside an unquoted value is part of it
      {"<a x=\"1\"y=2>z</a>", "z"},
      {"<a/b>x", "x"},
      {"<my-widget data-x=1>x</my-widget>", "x"},
      {"<fb:like></fb:like>x", "x"},
      {"<h1>x</h1>", "x"},
      {"</p>x</ p>", "x</ p>"},
      {"<!-- note -->x<!---->y", "xy"},
      {"<!-- a <b>c</b> -->x", "x"},
      {"<!-->x-->y", "y"},
      {"x<!-- a -- b -->y", "xy"},
  };
  check(std::begin(cases), std::end(cases));
}

// A "<" opens markup only when a letter, "/" with a letter, or "!--" follows. So "I <3 you", a
// doctype and "</>" stay, and references such as &lt; are not decoded.
TEST(StripTags, LeavesTextAndReferencesAlone) {
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a < b and c > d", "a < b and c > d"},
      {"I <3 you", "I <3 you"},
      {"x<", "x<"},
      {"x</", "x</"},
      {"<>x</>", "<>x</>"},
      {"<!DOCTYPE html>x", "<!DOCTYPE html>x"},
      {"<?xml version=\"1.0\"?>x", "<?xml version=\"1.0\"?>x"},
      {"<!-x->", "<!-x->"},
      {"&lt;p&gt; &amp; &#60;b&#62; &nbsp;", "&lt;p&gt; &amp; &#60;b&#62; &nbsp;"},
      {"line\nbreaks\r\n and\tblanks ", "line\nbreaks\r\n and\tblanks "},
      {"<p>\xea\xb0\x80 \xff</p>", "\xea\xb0\x80 \xff"},
  };
  check(std::begin(cases), std::end(cases));
}

// Script content runs to an end tag with exactly that name: in "a<script>x</scriptx>y</script>b"
// the name scriptx does not end it, so y goes as well and ab remains. Inside title and textarea,
// tags count as text and are kept.
TEST(StripTags, ScriptAndStyleContentGoesTitleAndTextareaStays) {
  const Case cases[] = {
      {"a<script>var x = '<b>';</script>b", "ab"},
      {"a<SCRIPT type=\"text/javascript\">x</Script >b", "ab"},
      {"a<style>p { color: red }</style>b", "ab"},
      {"a<style media=\"x>y\">p{}</style>b", "ab"},
      {"a<script>x</scriptx>y</script>b", "ab"},
      {"a<script>x</script/>b", "ab"},
      {"a<script>x</script\tdefer>b", "ab"},
      {"a<script-x>y</script-x>b", "ayb"},
      {"a<scripts>y</scripts>b", "ayb"},
      {"</script>x", "x"},
      {"a<title>T &amp; <b>x</b></title>b", "aT &amp; <b>x</b>b"},
      {"a<textarea><p>raw</p></textarea>b", "a<p>raw</p>b"},
      {"a<TITLE>t</TITLE>b", "atb"},
      {"<noscript><b>x</b></noscript>", "x"},
      {"<iframe><b>x</b></iframe>", "x"},
  };
  check(std::begin(cases), std::end(cases));
}

// An open quote swallows a later ">": in a<b c="d>e the tag does not end, so everything after a is
// lost. For title and textarea, content already read is kept and only the unfinished end tag goes.
TEST(StripTags, UnfinishedMarkupAtTheEndIsDropped) {
  const Case cases[] = {
      {"a<b", "a"},
      {"a<b c", "a"},
      {"a<b c=", "a"},
      {"a<b c=d", "a"},
      {"a<b c=\"d>e", "a"},
      {"a<b c='d", "a"},
      {"a</b", "a"},
      {"a<!-- b", "a"},
      {"a<!--", "a"},
      {"a<script>x", "a"},
      {"a<script>x</script", "a"},
      {"a<style>x</sty", "a"},
      {"a<script", "a"},
      {"a<title>t", "at"},
      {"a<textarea>t</textarea", "at"},
  };
  check(std::begin(cases), std::end(cases));
}

// One bad tag costs the rest of the input, not just itself: "x<p>y</p>" keeps xy, then "<b =c>"
// stops the output, and z and the well-formed tags after it are gone.
TEST(StripTags, UnreadableTagEndsTheText) {
  // Only what came before the unreadable tag remains, whatever follows it.
  const Case cases[] = {
      {"a<b =c>d", "a"},         // attribute name begins with "="
      {"a<b c=\"1\"=2>d", "a"},  // after a value
      {"a<b c==1 =d>e", "a"},    // "=1" is a value; " =d" begins a name
      {"a<b c\"d>e", "a"},       // quote mark in a name
      {"a<b c'd>e", "a"},
      {"a<b \"c\">d", "a"},  // a name that is all quote
      {"a<b\"c\">d", "a"},   // right after the tag name
      {"a<b c<d>e", "a"},    // "<" in a name
      {"a<b <c>d", "a"},
      {"a<p<b>c", "a"},
      {"a<b c=\"1\"\"2\">d", "a"},
      {"x<p>y</p><b =c>z<i>w</i>", "xy"},
      {"a</b \"c\">d", "a"},  // end tags are read the same way
      {"a<title>t</title x=\"y\"\"z\">b", "at"},
      {"a<b c", "a"},  // unfinished, for comparison
  };
  check(std::begin(cases), std::end(cases));
}

// These sit just on the accepted side of the rules for unreadable tags, so the text after the tag
// must survive.
TEST(StripTags, ReadableTagsLookingOdd) {
  const Case cases[] = {
      {"a<b c==1>d", "ad"},  // the value is "=1"
      {"a<b c= =1>d", "ad"}, {"a<b c = d>e", "ae"}, {"a<b !x>e", "ae"},
      {"a<b c=d'e>f", "af"}, {"a<b c=<d>e", "ae"},  // unquoted values may hold "<"
      {"a<b/c>d", "ad"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(StripTags, ArbitraryBytesKeepOrderAndNeverGrow) {
  // The result is pieces of the input in their order, so never longer; without "<" it is the input.
  std::mt19937 rng(99);
  // The upper bound 15 is the last index of the 16-piece alphabet, and the same range also serves
  // for the length.
  std::uniform_int_distribution<int> pick(0, 15);
  const std::string_view alphabet[] = {"<", ">", "/",      "!--",   "-->", "=",  "\"",    "'",
                                       " ", "a", "script", "title", "b",   "\n", "&amp;", "\xff"};
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    // Gives an even number of pieces from 0 to 30, so the empty input occurs too.
    for (int n = pick(rng) * 2; n > 0; --n) in += alphabet[pick(rng)];
    std::string out = stripTags(in);
    // ASSERT stops at the first bad input, which is printed; otherwise one defect could be
    // reported in thousands of rounds.
    ASSERT_LE(out.size(), in.size()) << in;
    if (in.find('<') == std::string::npos) {
      ASSERT_EQ(out, in);
    }
  }
}

}  // namespace
}  // namespace controllers::scraper::parser
