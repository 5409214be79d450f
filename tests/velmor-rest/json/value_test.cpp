/*
 * Checks the JSON value tree: text goes in through ReadWhole, and the resulting Value is compared,
 * printed with PrintValue and written back. The printed form is not JSON, having no quotes around
 * strings and using map[...] and <nil>. Arrays nested one in another look the same in both forms,
 * which lets the depth test use one string for both. That test runs on a small stack, so a step
 * that recursed once per level would crash it.
 */
#include "velmor-rest/json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "small_stack.hpp"
#include "velmor-rest/json/codec.hpp"

namespace {

using velmor_rest::json::PrintValue;
using velmor_rest::json::ReadWhole;
using velmor_rest::json::Value;
using velmor_rest::json::WriteCompact;

// The rows pin where numbers turn to exponent form: 999999 and 0.0001 stay plain, while 1000000
// and 0.00001 become 1e+06 and 1e-05.
TEST(PrintValue, DefaultPrintedForms) {
  struct Case {
    std::string_view json;
    std::string_view printed;
  };
  // Object rows give keys in byte order, so B (0x42) comes before b (0x62) and é, whose first byte
  // is 0xC3, comes last. When a key repeats, the later value wins: b read as 2 and then 3 prints
  // b:3.
  const Case cases[] = {
      {"null", "<nil>"},
      {"12", "12"},
      {"12.5", "12.5"},
      {"-3", "-3"},
      {"0", "0"},
      {"-0.5", "-0.5"},
      {"999999", "999999"},
      {"123456.5", "123456.5"},
      {"1000000", "1e+06"},
      {"1500000", "1.5e+06"},
      {"1234567890123", "1.234567890123e+12"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1e100", "1e+100"},
      {"1.5e-300", "1.5e-300"},
      {R"("ABC-1 <&>")", "ABC-1 <&>"},
      {"true", "true"},
      {"false", "false"},
      {R"([1,"a",null,[true]])", "[1 a <nil> [true]]"},
      {"[]", "[]"},
      {R"({"b":2,"a":{"c":null},"b":3})", "map[a:map[c:<nil>] b:3]"},
      {R"({"b":1,"B":2,"é":3})", "map[B:2 b:1 é:3]"},
      {"{}", "map[]"},
      {R"([{"k":[]}])", "[map[k:[]]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Value v;
    auto err = ReadWhole(c.json, v);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(PrintValue(v), c.printed);
  }
  EXPECT_EQ(PrintValue(Value{}), "<nil>");
}

TEST(Value, SetKeepsKeysSortedAndReplaces) {
  Value v;
  // The first Set turns the default null value into an object. Three calls leave two members,
  // because the second b replaces the first, here even with another kind.
  v.Set("b", Value::Number(1));
  v.Set("a", Value::String("x"));
  v.Set("b", Value::Bool(false));
  EXPECT_EQ(v.kind, Value::Kind::Object);
  ASSERT_EQ(v.members.size(), 2u);
  EXPECT_EQ(v.members[0].first, "a");
  EXPECT_EQ(v.members[1].first, "b");
  ASSERT_NE(v.Find("b"), nullptr);
  EXPECT_TRUE(*v.Find("b") == Value::Bool(false));
  EXPECT_EQ(v.Find("c"), nullptr);
  EXPECT_EQ(PrintValue(v), "map[a:x b:false]");
}

// Copying, comparing, printing, writing and destroying a value nested as deep as the reader
// allows uses no recursion deeper than a few calls.
TEST(Value, DeepValuesNeedNoDeepRecursion) {
  // The outer assertion covers only the start of the thread. An ASSERT inside the body leaves just
  // the lambda, but its failure still counts against this test.
  ASSERT_TRUE(velmor_rest::json::testing::RunOnSmallStack([] {
    // 512 KiB over 10000 levels is about 52 bytes a level, too little for a recursive call with
    // state of its own.
    const std::size_t depth = 10000;
    const std::string json = std::string(depth, '[') + std::string(depth, ']');
    Value v;
    auto err = ReadWhole(json, v);
    ASSERT_FALSE(err) << err->text;
    const Value copy = v;
    EXPECT_TRUE(copy == v);
    Value assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == v);
    EXPECT_EQ(PrintValue(copy), json);
    auto out = WriteCompact(copy);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, json);
    auto indented = velmor_rest::json::WriteIndented(copy, "");
    ASSERT_TRUE(indented) << indented.error().text;
    // Replacing a value by one of its own descendants.
    Value inner = v.items[0];
    // The source lives inside the items being replaced, so the assignment must take it over before
    // it releases them. The copy made beforehand is the expected result.
    v = std::move(v.items[0]);
    EXPECT_TRUE(v == inner);
  }));
}

TEST(Value, EqualityLooksAtKindAndContent) {
  EXPECT_TRUE(Value{} == Value{});
  EXPECT_FALSE(Value::Number(1) == Value::Bool(true));
  EXPECT_FALSE(Value::String("a") == Value::String("b"));
  EXPECT_FALSE(Value::Array({Value::Number(1)}) == Value::Array({Value::Number(2)}));
  Value a;
  a.Set("k", Value::Number(1));
  Value b;
  b.Set("K", Value::Number(1));
  EXPECT_FALSE(a == b);
}

}  // namespace
