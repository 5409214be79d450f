/*
 * Checks finderSelector, which either rewrites a CSS selector group into one uniform spelling or
 * refuses it with nullopt. The first table pairs accepted input with its exact output, and the
 * second lists input that must be refused as a whole, even if only one part of it is wrong.
 */
#include "controllers/scraper/common/detail/selector_syntax.hpp"

#include <gtest/gtest.h>

namespace controllers::scraper::common::detail {
namespace {

TEST(FinderSelector, RewritesWellFormedGroups) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Positions are written out as an+b, so "odd" becomes 2n+1 and "-n+3" becomes -1n+3. Escapes are
  // resolved first: in ".\31 23" hex 31 is the digit 1 and the blank ends the escape, giving class
  // 123. A plain class name can't start with a digit, so it comes out as an attribute test.
  const Case cases[] = {
      {"p", "p"},
      {"  p  ", "p"},
      {"div>p", "div > p"},
      {"div  >\tp+span~a b", "div > p + span ~ a b"},
      {"a,b , c", "a, b, c"},
      {"*", "*"},
      {"*|p", "p"},
      {"*|*", "*"},
      {"#main.item", "#main.item"},
      {"[ data-x ]", "[data-x]"},
      {"[ a ~= \"x y\" ]", "[a~=\"x y\"]"},
      {"[a|=en][b^='x'][c$=y][d*=z][e=f]", "[a|=en][b^='x'][c$=y][d*=z][e=f]"},
      {"li:NTH-CHILD( 2n + 1 )", "li:nth-child(2n+1)"},
      {":nth-child(odd)", ":nth-child(2n+1)"},
      {":nth-child(EVEN)", ":nth-child(2n+0)"},
      {":nth-child(-n+3)", ":nth-child(-1n+3)"},
      {":nth-child(+n)", ":nth-child(1n+0)"},
      {":nth-child(n- 2)", ":nth-child(1n-2)"},
      {":nth-of-type(-5)", ":nth-of-type(-5)"},
      {":nth-last-of-type(+7)", ":nth-last-of-type(7)"},
      {":nth-child(99999999999999999999n)", ":nth-child(9999999999n+0)"},
      {"p:not( .x )", "p:not(.x)"},
      {"p:not(.x.y, #z)", "p:not(.x.y, #z)"},
      {"p:lang(en)", "p:lang(en)"},
      {"p::before", "p::before"},
      {"p:AFTER", "p::after"},
      {"a:Hover", "a:hover"},
      {".\\31 23", "[class~=\"123\"]"},
      {"#a\\\"b", "[id='a\"b']"},
      {"[x=\"a\\\nb\"]", "[x=\"ab\"]"},
      {"\\64iv", "div"},
      {".\xea\xb0\x80", ".\xea\xb0\x80"},
      {".-x", ".-x"},
      {"._x", "._x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<std::string> got = finderSelector(c.in);
    // Must be fatal, as the next line dereferences the result.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.out);
  }
}

TEST(FinderSelector, RefusesWhatIsNotALevelThreeGroup) {
  // Several entries sit close to accepted ones. ".-1" fails where ".-x" passes, and a backslash
  // before a newline is refused outside a string but vanishes inside one. The last entry holds
  // both kinds of quote, whereas an id with only a double quote is accepted and wrapped in single
  // quotes.
  const std::string_view cases[] = {
      "",
      " ",
      ",",
      "p,",
      ",p",
      "p,,a",
      "> p",
      "p >",
      "p > > a",
      "1p",
      ".1x",
      ".-1",
      "#",
      ".",
      "[",
      "[]",
      "[a",
      "[a=]",
      "[a=1]",
      "[a==b]",
      "[a=b c]",
      "[a=\"b]",
      "[a='b\nc']",
      "[*|a]",
      "[ns|a]",
      "[a=b i]",
      "ns|p",
      "|p",
      "p:unknown",
      "p:has(a)",
      "p:contains(x)",
      "p:is(a)",
      "p:matches(a)",
      "p:nth-child()",
      "p:nth-child(2n+-1)",
      "p:nth-child(+ 2)",
      "p:nth-child(- n)",
      "p:nth-child(2n 1)",
      "p:nth-child(n of p)",
      "p:nth-child(2",
      "p:not()",
      "p:not(",
      "p:not(a b)",
      "p:not(a > b)",
      "p:not(:not(a))",
      "p:not(::before)",
      "p::before a",
      "p::before.x",
      "p::selection",
      "p::before(1)",
      "p:lang()",
      "\\",
      "p\\",
      "\"p\"",
      "p{}",
      "@media",
      "p;",
      "p/**/",
      "p)",
      "p]",
      "a\\\nb",
      "#a\\\"b\\'",
  };
  for (std::string_view in : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(finderSelector(in), std::nullopt);
  }
}

}  // namespace
}  // namespace controllers::scraper::common::detail
