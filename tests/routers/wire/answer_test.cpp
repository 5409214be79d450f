/*
 * Checks how the answer helpers fill a Context's response: status, content type, body and the
 * committed mark. Each test calls a helper directly on a fresh Context, with no server or routing
 * involved, and then reads ctx.response. The first answer commits the response and later ones
 * leave it alone, while a content type set beforehand survives.
 */
#include "routers/wire/answer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmor-rest/json/describe.hpp"

namespace routers {
namespace {

struct Sample {
  std::string Name;
  int Count = 0;
  std::optional<std::vector<std::string>> Tags;
};
// The macro names the members for reflection; the expected JSON has its keys in this order, and an
// absent Tags is written as null.
BOOST_DESCRIBE_STRUCT(Sample, (), (Name, Count, Tags))

struct Reading {
  double Value = 0;
};
BOOST_DESCRIBE_STRUCT(Reading, (), (Value))

std::string contentType(const Context& ctx) {
  return std::string(ctx.response.HeaderValue("Content-Type"));
}

TEST(Answer, FormsSetStatusTypeAndBody) {
  struct Case {
    std::string_view name;
    std::function<std::optional<HandlerError>(Context&)> answer;
    int status;
    std::string_view type;
    std::string_view body;
  };
  const Case cases[] = {
      {"text", [](Context& c) { return TextAnswer(c, 505, "no token & <gate>"); }, 505,
       "text/plain; charset=UTF-8", "no token & <gate>"},
      {"raw", [](Context& c) { return RawJsonAnswer(c, 200, "{\"a\":1}"); }, 200,
       "application/json; charset=UTF-8", "{\"a\":1}"},
      {"empty", [](Context& c) { return EmptyAnswer(c, 204); }, 204, "", ""},
      {"json", [](Context& c) { return JsonValueAnswer(c, 404, std::string("a&b<c>")); }, 404,
       "application/json; charset=UTF-8", "\"a\\u0026b\\u003cc\\u003e\"\n"},
      {"record",
       [](Context& c) {
         return JsonValueAnswer(c, 200, Sample{"x", 2, std::nullopt});
       },
       200, "application/json; charset=UTF-8", "{\"Name\":\"x\",\"Count\":2,\"Tags\":null}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    EXPECT_FALSE(c.answer(ctx));
    EXPECT_TRUE(ctx.response.committed);
    EXPECT_EQ(ctx.response.status, c.status);
    EXPECT_EQ(contentType(ctx), c.type);
    EXPECT_EQ(ctx.response.body, c.body);
  }
}

TEST(Answer, PrettyQueryIndentsWithTwoBlanks) {
  Context ctx;
  ctx.request.rawQuery = "pretty";
  Sample s{"x", 2, std::vector<std::string>{"a", "b"}};
  EXPECT_FALSE(JsonValueAnswer(ctx, 200, s));
  EXPECT_EQ(
      ctx.response.body,
      "{\n  \"Name\": \"x\",\n  \"Count\": 2,\n  \"Tags\": [\n    \"a\",\n    \"b\"\n  ]\n}\n");

  // The key alone switches indenting on: "pretty=" has an empty value and follows another
  // parameter. An empty list stays "[]" on one line, unlike null for an absent one.
  Context empty;
  empty.request.rawQuery = "x=1&pretty=";
  EXPECT_FALSE(JsonValueAnswer(empty, 200, Sample{"", 0, std::vector<std::string>{}}));
  EXPECT_EQ(empty.response.body, "{\n  \"Name\": \"\",\n  \"Count\": 0,\n  \"Tags\": []\n}\n");
}

TEST(Answer, SecondAnswerChangesNothing) {
  Context ctx;
  EXPECT_FALSE(TextAnswer(ctx, 505, "first"));
  EXPECT_FALSE(JsonValueAnswer(ctx, 200, std::string("second")));
  EXPECT_FALSE(EmptyAnswer(ctx, 204));
  EXPECT_EQ(ctx.response.status, 505);
  EXPECT_EQ(ctx.response.body, "first");
  EXPECT_EQ(contentType(ctx), "text/plain; charset=UTF-8");
  // The single header shows that the later calls added no second Content-Type.
  EXPECT_EQ(ctx.response.headers.size(), 1u);
}

TEST(Answer, ContentTypeAlreadySetIsKept) {
  Context ctx;
  // The lower-case name must count as the same header, otherwise RawJsonAnswer would add its own
  // type beside it.
  ctx.response.SetHeader("content-type", "application/problem+json");
  EXPECT_FALSE(RawJsonAnswer(ctx, 200, "{}"));
  EXPECT_EQ(contentType(ctx), "application/problem+json");
  EXPECT_EQ(ctx.response.headers.size(), 1u);
}

// JSON has no form for NaN or infinity. The helper then returns an error without a status, but the
// response is already committed with 200 and the JSON type, so only the body stays empty.
TEST(Answer, UnwritableValueSendsStatusAndTypeWithEmptyBody) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    Context ctx;
    auto err = JsonValueAnswer(ctx, 200, Reading{bad});
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->status);
    EXPECT_FALSE(err->message.empty());
    EXPECT_TRUE(ctx.response.committed);
    EXPECT_EQ(ctx.response.status, 200);
    EXPECT_EQ(contentType(ctx), "application/json; charset=UTF-8");
    EXPECT_EQ(ctx.response.body, "");
  }
}

}  // namespace
}  // namespace routers
