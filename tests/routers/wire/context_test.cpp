/*
 * Pins down the small types that handlers share: header lists on Request and Response, the
 * per-request store in Context, and HandlerError. Headers are kept in insertion order with their
 * spelling, and lookups ignore case. Store keys, by contrast, are matched exactly.
 */
#include "routers/wire/context.hpp"

#include <gtest/gtest.h>

namespace routers {
namespace {

TEST(Request, HeaderLookupIgnoresCaseAndGivesFirstValue) {
  Request req;
  req.headers = {{"GateToken", "first"}, {"X-Real-IP", "10.0.0.1"}, {"gatetoken", "second"}};
  EXPECT_EQ(req.HeaderValue("gatetoken"), "first");
  EXPECT_EQ(req.HeaderValue("GATETOKEN"), "first");
  EXPECT_EQ(req.HeaderValue("x-real-ip"), "10.0.0.1");
  // HeaderValue gives an empty text for a missing header, while FindHeader gives a null pointer
  // and so can tell missing from empty.
  EXPECT_EQ(req.HeaderValue("Referer"), "");
  EXPECT_EQ(req.FindHeader("Referer"), nullptr);
  ASSERT_NE(req.FindHeader("x-REAL-ip"), nullptr);
  EXPECT_EQ(*req.FindHeader("x-REAL-ip"), "10.0.0.1");
}

TEST(Response, AddKeepsEveryValueSetReplacesAll) {
  Response res;
  res.AddHeader("Vary", "Origin");
  res.AddHeader("Content-Type", "text/plain");
  res.AddHeader("vary", "Accept");
  res.SetHeader("Access-Control-Allow-Origin", "*");
  std::vector<std::pair<std::string, std::string>> got;
  for (const Header& h : res.headers) got.emplace_back(h.name, h.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Vary", "Origin"},
                     {"Content-Type", "text/plain"},
                     {"vary", "Accept"},
                     {"Access-Control-Allow-Origin", "*"}}));

  // Both "Vary" and "vary" match. The new value takes the place of the first one, with the new
  // spelling, and the second is removed, so four headers become three.
  res.SetHeader("VARY", "Cookie");
  got.clear();
  for (const Header& h : res.headers) got.emplace_back(h.name, h.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"VARY", "Cookie"},
                     {"Content-Type", "text/plain"},
                     {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_EQ(res.HeaderValue("vary"), "Cookie");
}

TEST(Context, StoreKeepsOneValuePerKey) {
  Context ctx;
  EXPECT_EQ(ctx.Get("receiver"), nullptr);
  ctx.Set("a", 1);
  ctx.Set("b", std::string("two"));
  // Setting "a" again replaces the value 1 with 3 instead of adding an entry, which is why the
  // store still has size 2 below.
  ctx.Set("a", 3);
  ASSERT_NE(ctx.Get("a"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*ctx.Get("a")), 3);
  EXPECT_EQ(std::any_cast<std::string>(*ctx.Get("b")), "two");
  EXPECT_EQ(ctx.store.size(), 2u);
  EXPECT_EQ(ctx.Get("A"), nullptr);
}

TEST(HandlerError, StatusOnlyWhenGiven) {
  HandlerError routed(404, "Not Found");
  ASSERT_TRUE(routed.status);
  EXPECT_EQ(*routed.status, 404);
  // An error made from a plain Error carries its text but no status, so whoever handles it can
  // tell it from a routed one such as 404.
  HandlerError plain(velmor_rest::etc::Error{"db gone"});
  EXPECT_FALSE(plain.status);
  EXPECT_EQ(plain.message, "db gone");
}

}  // namespace
}  // namespace routers
