/*
 * Checks the small helpers for function names, number formatting, random text, the clock and
 * bracketed printing. The two namespaces at the top hold functions whose own names are the test
 * data, so renaming or moving them changes the expected texts.
 */
#include "velmor-rest/etc/util.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace locals {
std::string nameOfThisFunction() { return velmor_rest::etc::CurrFuncName(); }
}  // namespace locals

namespace controllers::scraper {
std::string nameOfThisFunction() {
  // A lambda defined before the call must not change the name that is reported.
  auto inner = [] { return 0; };
  (void)inner();
  return velmor_rest::etc::CurrFuncName();
}
}  // namespace controllers::scraper

namespace velmor_rest::etc {
namespace {

TEST(CurrFuncName, ModuleDotOperationAndBlank) {
  EXPECT_EQ(locals::nameOfThisFunction(), "locals.nameOfThisFunction ");
  EXPECT_EQ(controllers::scraper::nameOfThisFunction(), "scraper.nameOfThisFunction ");
}

TEST(QualifiedName, ReducesSignatures) {
  struct Case {
    std::string_view sig;
    std::string_view name;
  };
  // The last namespace before the function is kept and return type, parameters and template
  // arguments are dropped. Blanks inside the return type, as in map<int, int> >, must not be taken
  // for the start of the name.
  const Case cases[] = {
      {"std::string locals::GuestKeyPairGet(std::string_view)", "locals.GuestKeyPairGet"},
      {"velmor_rest::etc::Result<std::map<int, int> > locals::HttpResponseWithGt(const string&)",
       "locals.HttpResponseWithGt"},
      {"void controllers::scraper::ProductPageGet(routers::Context&)", "scraper.ProductPageGet"},
      {"int {anonymous}::f()", "{anonymous}.f"},
      {"void a::(anonymous namespace)::g(int)", "a.g"},
      {"int main()", "main"},
      {"locals::Get<int>(int)", "locals.Get"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    EXPECT_EQ(QualifiedName(c.sig), c.name);
  }
}

TEST(NumToStr, KindsAndOutOfRange) {
  EXPECT_EQ(NumToStr(3306), "3306");
  EXPECT_EQ(NumToStr(std::int32_t{-7}), "-7");
  // The lowest int64 is spelled as a subtraction because 9223372036854775808 alone does not fit a
  // signed 64-bit literal.
  EXPECT_EQ(NumToStr(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
  EXPECT_EQ(NumToStr(2.25), "2.250000");
  EXPECT_EQ(NumToStr(3.5f), "3.500000");
  // Unsupported kinds give a text naming the type, whatever the value: 5 would fit, but uint32 is
  // not handled.
  EXPECT_EQ(NumToStr(std::uint32_t{5}), "uint32 is Out of Range");
  EXPECT_EQ(NumToStr(std::int8_t{5}), "int8 is Out of Range");
  EXPECT_EQ(NumToStr(std::string("x")), "string is Out of Range");
}

TEST(RandString, LengthAndAlphabet) {
  EXPECT_EQ(RandString(0), "");
  for (int n : {1, 2, 3, 20, 64}) {
    std::string s = RandString(n);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(
        s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << s;
  }
  EXPECT_NE(RandString(20), RandString(20));
}

TEST(GetNowUnix, OffsetAddsSeconds) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::int64_t a = GetNowUnix();
    std::int64_t b = GetNowUnix({60, 5});
    std::int64_t c = GetNowUnix();
    // Equal readings before and after mean that b was taken within the same second, so the
    // difference is exactly 60; the 5 adds nothing to it. If the second changed in between, the
    // round is repeated, up to five times.
    if (a == c) {
      EXPECT_EQ(b - a, 60);
      return;
    }
  }
  FAIL() << "clock kept changing second";
}

TEST(Tp, BracketedLine) {
  testing::internal::CaptureStdout();
  Tp({"abc"});
  Tp({"a", "b"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[abc]\n[a b]\n");
}

}  // namespace
}  // namespace velmor_rest::etc
