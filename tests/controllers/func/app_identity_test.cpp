/*
 * Checks by table how an identity text splits into a client id and a numeric sub id, and how a
 * connection string is masked. Identities pass through UnquotedIdentity before ParseAppIdentity,
 * and error texts are compared exactly.
 */
#include "controllers/func/app_identity.hpp"

#include <gtest/gtest.h>

#include "controllers/func/gate_token.hpp"

namespace controllers::func {
namespace {

TEST(ParseAppIdentity, ClientIdAndSubId) {
  struct Case {
    std::string_view plaintext;
    std::string clientId;
    std::int64_t subId;
    std::string error;
  };
  // A missing colon means sub id 0, but a colon with nothing after it is an error. The
  // out-of-range row is one above INT64_MAX.
  const Case cases[] = {
      {"abc", "abc", 0, ""},
      {"abc:17", "abc", 17, ""},
      {"\"abc:17\"", "abc", 17, ""},
      {"abc:-5", "abc", -5, ""},
      {"abc:+5", "abc", 5, ""},
      {"abc:9223372036854775807", "abc", INT64_MAX, ""},
      {"abc:-9223372036854775808", "abc", INT64_MIN, ""},
      {"abc:9223372036854775808", "", 0, "parsing \"9223372036854775808\": value out of range"},
      {"abc:17:3", "", 0, "Too many ':' separators : "},
      {"abc:x", "", 0, "parsing \"x\": invalid syntax"},
      {"abc:", "", 0, "parsing \"\": invalid syntax"},
      {"abc:-", "", 0, "parsing \"-\": invalid syntax"},
      {"abc: 1", "", 0, "parsing \" 1\": invalid syntax"},
      {"", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plaintext);
    auto got = ParseAppIdentity(UnquotedIdentity(c.plaintext));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->clientId, c.clientId);
      EXPECT_EQ(got->ssoSubId, c.subId);
    } else {
      // For error rows only the message is compared; their id columns are placeholders.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

TEST(HidePassword, BetweenFirstColonAndLastAddress) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The mask runs from the first colon to the last "@tcp(", so "p@tcp(x" is hidden whole. In
  // "u@tcp(h:1)/d" the only colon comes after the address mark, so the entire text is replaced.
  const Case cases[] = {
      {"u:p@tcp(h:1)/d?x=1", "u:****@tcp(h:1)/d?x=1"},
      {"u:@tcp(h:1)/d", "u:****@tcp(h:1)/d"},
      {"u:p@tcp(x@tcp(h:1)/d", "u:****@tcp(h:1)/d"},
      {"u:a:b@tcp(h:1)/d", "u:****@tcp(h:1)/d"},
      {"u@tcp(h:1)/d", "****"},
      {"nothing", "****"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HidePassword(c.in), c.out);
  }
}

}  // namespace
}  // namespace controllers::func
