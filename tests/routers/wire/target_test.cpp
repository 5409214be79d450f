/*
 * Follows a request target from its raw text to the path used for routing. FillTarget splits it
 * into raw path, decoded path and query, or returns an error; RoutingPath then picks the raw or
 * the decoded form, and QueryHasKey looks for a key in the query.
 */
#include "routers/wire/target.hpp"

#include <gtest/gtest.h>

namespace routers {
namespace {

TEST(FillTarget, SplitsPathAndQueryAndDecodes) {
  struct Case {
    std::string_view target;
    std::string_view rawPath;
    std::string_view path;
    std::string_view query;
    std::string_view error;
  };
  // The first "?" ends the path, so "/a?b?c=1" has the query "b?c=1". "+" stays a plus sign in a
  // path, and an absolute URL loses scheme and host.
  const Case cases[] = {
      {"/item-url-scrap", "/item-url-scrap", "/item-url-scrap", "", ""},
      {"/solution-type-get?pretty", "/solution-type-get", "/solution-type-get", "pretty", ""},
      {"/a?b?c=1", "/a", "/a", "b?c=1", ""},
      {"/a%20b", "/a%20b", "/a b", "", ""},
      {"/a+b", "/a+b", "/a+b", "", ""},
      {"/%E2%87%A8", "/%E2%87%A8", "/\xE2\x87\xA8", "", ""},
      {"/a%2Fb", "/a%2Fb", "/a/b", "", ""},
      {"http://shop.example:8080/p/q?x=1", "/p/q", "/p/q", "x=1", ""},
      {"http://shop.example", "", "", "", ""},
      {"*", "*", "*", "", ""},
      {"/a%zz", "", "", "", "invalid URL escape in request target"},
      {"/a%2", "", "", "", "invalid URL escape in request target"},
      {"a/b", "", "", "", "invalid request target"},
      {"", "", "", "", "empty request target"},
      {"/a\x01", "", "", "", "invalid control character in request target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request req;
    auto err = FillTarget(req, c.target);
    // The target is stored as received even when it is then rejected.
    EXPECT_EQ(req.target, c.target);
    if (!c.error.empty()) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->text, c.error);
      continue;
    }
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(req.rawPath, c.rawPath);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.rawQuery, c.query);
  }
}

// A canonically escaped target is routed by its decoded path, any other by its raw one. "/a%2Fb"
// decodes to "/a/b", which would be escaped as "/a/b" again; that differs from the raw text, so
// the raw form is routed and the escaped slash does not split a segment.
TEST(RoutingPath, RawPathOnlyWhenEscapesDifferFromCanonical) {
  struct Case {
    std::string_view target;
    std::string_view routed;
  };
  const Case cases[] = {
      {"/item-url-scrap", "/item-url-scrap"},
      {"/item%2Durl-scrap", "/item%2Durl-scrap"},  // "-" needs no escape
      {"/a%20b", "/a b"},                          // canonical escape: the decoded path
      {"/a%3Fb", "/a?b"},                          // "?" is escaped canonically
      {"/a%3fb", "/a%3fb"},                        // lower-case hex is not canonical
      {"/a%2Fb", "/a%2Fb"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/a\"b", "/a\"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request req;
    // RoutingPath works on the fields that FillTarget sets, so the target must parse first.
    ASSERT_FALSE(FillTarget(req, c.target));
    EXPECT_EQ(RoutingPath(req), c.routed);
  }
}

// Parts are split at "&" and keys compared after decoding, with regard to case: "pr%65tty" matches
// because %65 is "e". The value does not matter unless it cannot be decoded.
TEST(QueryHasKey, KeyWithOrWithoutValue) {
  struct Case {
    std::string_view query;
    bool pretty;
  };
  const Case cases[] = {
      {"pretty", true},      {"pretty=", true},   {"pretty=1", true},    {"a=1&pretty", true},
      {"&&pretty&&", true},  {"pr%65tty", true},  {"pretty=%zz", false},  // a bad escape drops the
                                                                          // whole part
      {"pretty;a=1", false},                                              // ";" is no separator
      {"prettyx", false},    {"x=pretty", false}, {"Pretty", false},     {"pretty+", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(QueryHasKey(c.query, "pretty"), c.pretty);
  }
}

}  // namespace
}  // namespace routers
