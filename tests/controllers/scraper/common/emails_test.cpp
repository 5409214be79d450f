/*
 * Checks which addresses GetEmails returns from a page, in what order, and which it drops. The
 * result is an optional list, and it is nullopt rather than an empty list when nothing is left,
 * even if addresses were found and then excluded. One table runs with a fixed exclusion list, and
 * two further tests cover an empty list and a page full of repeats.
 */
#include "controllers/scraper/common/emails.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace controllers::scraper::common {
namespace {

using List = std::optional<std::vector<std::string>>;

TEST(GetEmails, FindsAddressesInRawText) {
  const std::vector<std::string> exclusions = {"help@widget.example", "support@chat.example"};
  struct Case {
    std::string_view name;
    std::string_view body;
    List found;
  };
  const Case cases[] = {
      {"none", "<p>no address here</p>", std::nullopt},
      {"empty page", "", std::nullopt},
      {"one in text", "<p>Write to shop@example.com today</p>", List{{"shop@example.com"}}},
      {"in markup and scripts", "<a href=\"mailto:a@b.co\">x</a><script>var m='c@d.org';</script>",
       List{{"a@b.co", "c@d.org"}}},
      {"same twice kept once", "x@y.kr and again x@y.kr", List{{"x@y.kr"}}},
      {"order of first occurrence", "b@x.io a@x.io b@x.io", List{{"b@x.io", "a@x.io"}}},
      {"repeats compared case-sensitively", "A@x.com a@x.com A@x.com",
       List{{"A@x.com", "a@x.com"}}},
      {"image with a resolution suffix", "<img src=\"/img/logo@2x.png\">", std::nullopt},
      {"same name without folder", "<img src=\"logo@2x.png\">", std::nullopt},
      {"starts with a slash", "/path@host.com", std::nullopt},
      {"jpg and js ends", "a@b.jpg c@d.js", std::nullopt},
      {"ending like an image only partly", "a@b.pngx a@b.jsx", List{{"a@b.pngx", "a@b.jsx"}}},
      {"capital in domain not found", "Mail: Sales@Example.COM", std::nullopt},
      {"capital domain skipped, later one kept", "Shop@Example.com shop@example.com",
       List{{"shop@example.com"}}},
      {"capitals before the at sign kept", "Sales.Team@example.com",
       List{{"Sales.Team@example.com"}}},
      {"greedy domain ends at last dot with letters", "a@b.c.d1 z", List{{"a@b.c.d"}}},
      {"domain with hyphen", "x@my-shop.co.kr,", List{{"x@my-shop.co.kr"}}},
      {"local part characters", "!#$%&*+-/=?^_`{|}~.@x.com", List{{"!#$%&*+-/=?^_`{|}~.@x.com"}}},
      {"only the excluded support addresses", "help@widget.example support@chat.example",
       std::nullopt},
      {"excluded address among others", "help@widget.example me@shop.example",
       List{{"me@shop.example"}}},
      {"exclusion is exact", "xhelp@widget.example", List{{"xhelp@widget.example"}}},
      {"bytes that are not UTF-8 around",
       "\xff\xfe"
       "a@b.com\xc3",
       List{{"a@b.com"}}},
      {"non-overlapping", "a@b.com@c.org", List{{"a@b.com"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetEmails(c.body, exclusions), c.found);
  }
}

TEST(GetEmails, NoExclusionsConfigured) {
  // The table above excludes this same address, so finding it here shows that exclusions come from
  // the argument alone.
  EXPECT_EQ(GetEmails("help@widget.example", {}), List{{"help@widget.example"}});
}

TEST(GetEmails, LargePageWithManyAddresses) {
  std::string body;
  // The modulo writes each of user0 to user999 twenty times, so 20000 items must shrink to 1000.
  for (int i = 0; i < 20000; ++i)
    body += "<li>user" + std::to_string(i % 1000) + "@shop.example</li>";
  List found = GetEmails(body, {});
  ASSERT_TRUE(found.has_value());
  // This and the check before it are fatal because front() and back() need a non-empty list.
  ASSERT_EQ(found->size(), 1000u);
  EXPECT_EQ(found->front(), "user0@shop.example");
  EXPECT_EQ(found->back(), "user999@shop.example");
}

}  // namespace
}  // namespace controllers::scraper::common
