/*
 * Checks that standard base64 decoding is strict about padding and reports the offending byte, and
 * that encoding uses the right alphabet for the standard and URL forms.
 */
#include "velmor-rest/etc/base64.hpp"

#include <gtest/gtest.h>

namespace velmor_rest::etc {
namespace {

TEST(Base64StdDecode, StrictPaddingAndPositions) {
  struct Case {
    std::string_view in;
    std::string_view out;
    std::string_view error;
  };
  // Line breaks are skipped, but a space is refused. Missing padding is blamed on the start of the
  // incomplete group: "YWJjZA" fails at byte 4.
  const Case cases[] = {
      {"", "", ""},
      {"YQ==", "a", ""},
      {"YWI=", "ab", ""},
      {"YWJj", "abc", ""},
      {"YW\r\nJj\n", "abc", ""},
      {"YQ", "", "illegal base64 data at input byte 0"},
      {"YWJjZA", "", "illegal base64 data at input byte 4"},
      {"YQ=", "", "illegal base64 data at input byte 3"},
      {"Y===", "", "illegal base64 data at input byte 1"},
      {"YQ==YQ==", "", "illegal base64 data at input byte 4"},
      {"YW*j", "", "illegal base64 data at input byte 2"},
      {"YW-j", "", "illegal base64 data at input byte 2"},
      {"YWJj ", "", "illegal base64 data at input byte 4"},
      {"=", "", "illegal base64 data at input byte 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = Base64StdDecode(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

TEST(Base64, RoundTripsBothAlphabets) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // 37 leaves a remainder of 1 when divided by 3, so successive lengths go through all three
  // padding cases.
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    auto piece = std::string_view(bytes).substr(0, n);
    auto back = Base64StdDecode(Base64StdEncode(piece));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, piece);
  }
  // Bytes fb ff split into the values 62, 63 and 60. The first two are where the alphabets differ:
  // "+/" against "-_".
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8=");
  EXPECT_EQ(Base64StdEncode("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace velmor_rest::etc
