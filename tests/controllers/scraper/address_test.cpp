/*
 * Checks by table how an item URL is percent-decoded and how the host part is cut out of a URL
 * without normalising it.
 */
#include "controllers/scraper/address.hpp"

#include <gtest/gtest.h>

namespace controllers::scraper {
namespace {

TEST(DecodeItemUrl, QueryComponentRules) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Decoding happens once: "%2B" yields a plus that is not turned into a blank afterwards. A
  // broken escape empties the whole result instead of leaving a partly decoded address.
  const Case cases[] = {
      {"https://shop.example/p?q=a+b", "https://shop.example/p?q=a b"},
      {"https://shop.example/p?q=a%20b", "https://shop.example/p?q=a b"},
      {"https://shop.example/p?q=a%2Bb", "https://shop.example/p?q=a+b"},
      {"https://shop.example/a%2Fb", "https://shop.example/a/b"},
      {"https://shop.example/%e2%82%AC", "https://shop.example/\xe2\x82\xac"},
      {"https://shop.example/p%", ""},
      {"https://shop.example/p%2", ""},
      {"https://shop.example/p%zz", ""},
      {"%2", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeItemUrl(c.in), c.out);
  }
}

TEST(HostAsWritten, LenientAuthority) {
  struct Case {
    std::string_view in;
    std::string_view host;
  };
  const Case cases[] = {
      {"https://Shop.Example:8443/p?q=1", "Shop.Example:8443"},
      {"http://user:pw@shop.example/p", "shop.example"},
      {"http://a@b@shop.example/p", "shop.example"},
      {"https://shop.example?x=1", "shop.example"},
      {"https://shop.example#top", "shop.example"},
      {"https://my shop.example/p q", "my shop.example"},
      {"https://[::1]:8080/x", "[::1]:8080"},
      {"//shop.example/p", "shop.example"},
      {"shop.example/p", ""},
      {"mailto:a@b.example", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HostAsWritten(c.in), c.host);
  }
}

}  // namespace
}  // namespace controllers::scraper
