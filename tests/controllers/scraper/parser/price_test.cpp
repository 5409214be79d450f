/*
 * Checks ParsePrice from both sides: which texts count as one complete decimal or hexadecimal
 * number and what float they give, and which texts fall back to 0. Each test walks its own table.
 * The whole text must be the number, so a blank or brace before or after it spoils the match.
 */
#include "controllers/scraper/parser/price.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

namespace controllers::scraper::parser {
namespace {

TEST(ParsePrice, AcceptsOneCompleteLiteral) {
  struct Case {
    std::string_view text;
    float value;
  };
  const Case cases[] = {
      {"0", 0.0f},
      {"10", 10.0f},
      {"9.5", 9.5f},
      {"-12.50", -12.5f},
      {"+3", 3.0f},
      {"1.", 1.0f},
      {".5", 0.5f},
      {"-.5", -0.5f},
      {"007", 7.0f},
      {"1e3", 1000.0f},
      {"1E+3", 1000.0f},
      {"2.5e-1", 0.25f},
      {"1.e2", 100.0f},
      {"1234500", 1234500.0f},
      {"0x1.8p3", 12.0f},
      {"0X1P-2", 0.25f},
      {"-0x10p0", -16.0f},
      {"0x.8p1", 1.0f},
      {"0x1.p1", 2.0f},
      {"3.4028235e38", 3.4028235e38f},
      {"0.1", 0.1f},
      // Rounded once, to the nearest float, not through a double.
      {"16777217", 16777216.0f},
      {"1.00000017881393432617187499", 1.0000001f},
      {"1e-40", 1e-40f},
      {"1e-46", 0.0f},  // nearer to 0 than to the smallest float
      {"0e999999999", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing bits is stricter than ==, under which 0.0f and -0.0f are equal. 16777217 lies
    // halfway between the floats 16777216 and 16777218 and must go to the even one.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ParsePrice(c.text)),
              std::bit_cast<std::uint32_t>(c.value));
  }
}

TEST(ParsePrice, AnythingElseIsZero) {
  const std::string_view cases[] = {
      "",
      " ",
      "1 ",
      " 1",
      "12,000",
      "1,5",
      "$5",
      "5$",
      "10.5}",
      "12.00{}",
      "1.2.3",
      "..5",
      ".",
      "-",
      "+",
      "+-1",
      "--1",
      "1e",
      "1e+",
      "1e1.5",
      "e5",
      "1_000",
      "0x",
      "0x1",
      "0x1.8",
      "0xp3",
      "0x1.8p",
      "0x1g",
      "0b101",
      "inf",
      "-inf",
      "Inf",
      "infinity",
      "Infinity",
      "nan",
      "NaN",
      "1e39",
      "-1e39",
      "3.4028236e38",
      "0x1p128",
      "1e999999999999999999",
      "\xef\xbc\x91",  // a full-width digit
      std::string_view("1\0", 2),
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    // A returned NaN would fail here too, since NaN equals nothing. Texts beyond the float range,
    // such as 1e39, also give 0 and not infinity.
    EXPECT_EQ(ParsePrice(text), 0.0f);
  }
}

}  // namespace
}  // namespace controllers::scraper::parser
