/*
 * Exercises reading JSON text into records, plain types and free values. Tables of rows pair an
 * input with the expected error text and the expected state afterwards; a runner reads into a
 * fresh target in one of two modes, then writes the target back compactly to compare it. Stream
 * reading stops after the first value, whereas whole-text reading also rejects what follows it.
 * Further tests cover key folding, nesting depth, truncated buffers and a directory of sample
 * files. Because results are judged through the compact writer, a change in the writer can make
 * rows here fail as well.
 */
#include "velmor-rest/json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"
#include "small_stack.hpp"

namespace {

using namespace std::string_view_literals;
using namespace velmor_rest::json::testing;
using velmor_rest::json::DecodeStream;
using velmor_rest::json::ReadWhole;
using velmor_rest::json::Value;
using velmor_rest::json::WriteCompact;
using velmor_rest::json::WriteIndented;

// One row of a reading table. T is used by no field; it ties the table to the record type that the
// runner creates.
template <class T>
struct ReadCase {
  std::string_view name;
  Mode mode;
  // Text read into the record before the row's own input, to show what that input keeps or
  // replaces. Empty leaves the record as constructed.
  std::string_view prefill;
  std::string_view in;
  std::string_view error;  // empty: no error
  // Compact text of the record afterwards. It is compared even when an error is expected, since a
  // mismatch can leave other members filled.
  std::string_view want;
};

template <class T>
void RunReadCases(const std::vector<ReadCase<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " | " + std::string(c.in));
    T rec;
    if (!c.prefill.empty()) {
      auto err = ReadWhole(c.prefill, rec);
      // A failed prefill ends the helper and drops the remaining rows, because a row proves
      // nothing from a wrong starting state.
      ASSERT_FALSE(err) << err->text;
    }
    auto err = ReadAs(c.mode, c.in, rec);
    if (c.error.empty()) {
      // The streamed part is evaluated on failure alone, so err->text is not touched when there is
      // no error to look at.
      EXPECT_FALSE(err) << err->text;
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->text, c.error);
    }
    EXPECT_EQ(Compact(rec), c.want);
  }
}

// An untouched record. Tags is optional, so an absent list is written as null and stays distinct
// from an empty one, written as [].
constexpr std::string_view kEmptyReq =
    R"({"Url":"","Count":0,"Tags":null,"config":{"Name":"","Count":0}})";
// Serves both as input and as expected output, so it has to be spelled exactly as the compact
// writer spells it: members in declaration order and no blanks.
constexpr std::string_view kPrefilled =
    R"({"Url":"p","Count":1,"Tags":["x","y","z"],"config":{"Name":"n","Count":3}})";

// A syntax error leaves the record untouched, while a type mismatch skips that one value and
// reading goes on. With {"Url":5,"Count":3} the error names Url, yet Count becomes 3. When several
// values mismatch, the first is reported: in {"Count":"x","Url":true,"Tags":{}} that is Count. The
// error names the innermost record and the JSON key, so a bad Name inside config reads Inner.Name,
// and a bad config reads Req.config.
TEST(ReadRecord, FollowsTheReadingRules) {
  // Null acts by target: text, number and nested record keep their prefilled values, while the
  // optional list Tags becomes absent. An array replaces a list, but an object merges into a
  // nested record, so {"config":{"Count":4}} keeps Name n, and a second config key adds to the
  // first. In stream mode an empty or blank input gives EOF and a cut one unexpected EOF. Whole
  // mode gives unexpected end of JSON input, except after a lone minus, where a blank is named as
  // the wrong character.
  const std::vector<ReadCase<Req>> cases = {
      {"lower-case key", Mode::Stream, "", R"({"url":"a"})", "",
       R"({"Url":"a","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"upper-case key", Mode::Stream, "", R"({"URL":"b"})", "",
       R"({"Url":"b","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"later case variant wins", Mode::Stream, "", R"({"url":"a","URL":"b"})", "",
       R"({"Url":"b","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"document order, not first position", Mode::Stream, "", R"({"url":"a","URL":"b","url":"c"})",
       "", R"({"Url":"c","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"number into text", Mode::Stream, "", R"({"Url":5})",
       "json: cannot unmarshal number into field Req.Url of type string", kEmptyReq},
      {"mismatch skipped, reading goes on", Mode::Stream, "", R"({"Url":5,"Count":3})",
       "json: cannot unmarshal number into field Req.Url of type string",
       R"({"Url":"","Count":3,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"first mismatch reported", Mode::Stream, "", R"({"Count":"x","Url":true,"Tags":{}})",
       "json: cannot unmarshal string into field Req.Count of type int", kEmptyReq},
      {"unknown keys skipped with their values", Mode::Stream, "",
       R"({"zzz":{"a":[1,{"b":"}]"}]},"Url":"a","yyy":[[]],"xxx":"\"q\\","w":null})", "",
       R"({"Url":"a","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"null body leaves the record", Mode::Stream, kPrefilled, "null", "", kPrefilled},
      {"null members", Mode::Stream, kPrefilled,
       R"({"Url":null,"Count":null,"Tags":null,"config":null})", "",
       R"({"Url":"p","Count":1,"Tags":null,"config":{"Name":"n","Count":3}})"},
      {"garbage after the value is ignored", Mode::Stream, "", R"({"Url":"a"} garbage)", "",
       R"({"Url":"a","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"whole text rejects garbage", Mode::Whole, "", R"({"Url":"a"} garbage)",
       "invalid character 'g' after top-level value", kEmptyReq},
      {"whole text allows trailing blanks", Mode::Whole, "", "{\"Url\":\"a\"} \r\n\t", "",
       R"({"Url":"a","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"empty body", Mode::Stream, "", "", "EOF", kEmptyReq},
      {"blank body", Mode::Stream, "", " \n\t\r", "EOF", kEmptyReq},
      {"cut short", Mode::Stream, "", R"({"Url":"a")", "unexpected EOF", kEmptyReq},
      {"cut inside a string", Mode::Stream, "", R"({"Url":"a)", "unexpected EOF", kEmptyReq},
      {"cut inside a literal", Mode::Stream, "", "tru", "unexpected EOF", kEmptyReq},
      {"whole empty", Mode::Whole, "", "", "unexpected end of JSON input", kEmptyReq},
      {"whole cut short", Mode::Whole, "", R"({"Url":"a")", "unexpected end of JSON input",
       kEmptyReq},
      {"whole cut after a minus", Mode::Whole, "", R"({"Count":-)",
       "invalid character ' ' in numeric literal", kEmptyReq},
      {"syntax error fills nothing", Mode::Stream, "", R"({"Url":"a","Count":1,})",
       "invalid character '}' looking for beginning of object key string", kEmptyReq},
      {"fraction into integer", Mode::Stream, "", R"({"Count":1.5,"Url":"a"})",
       "json: cannot unmarshal number 1.5 into field Req.Count of type int",
       R"({"Url":"a","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"exponent into integer", Mode::Stream, "", R"({"Count":1e2})",
       "json: cannot unmarshal number 1e2 into field Req.Count of type int", kEmptyReq},
      {"point zero into integer", Mode::Stream, "", R"({"Count":1.0})",
       "json: cannot unmarshal number 1.0 into field Req.Count of type int", kEmptyReq},
      {"integer out of range", Mode::Stream, "", R"({"Count":2147483648})",
       "json: cannot unmarshal number 2147483648 into field Req.Count of type int", kEmptyReq},
      {"integer at its low end", Mode::Stream, "", R"({"Count":-2147483648})", "",
       R"({"Url":"","Count":-2147483648,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"array replaces the list", Mode::Stream, kPrefilled, R"({"Tags":["a"]})", "",
       R"({"Url":"p","Count":1,"Tags":["a"],"config":{"Name":"n","Count":3}})"},
      {"empty array gives an empty list", Mode::Stream, kPrefilled, R"({"Tags":[]})", "",
       R"({"Url":"p","Count":1,"Tags":[],"config":{"Name":"n","Count":3}})"},
      {"wrong element keeps its place", Mode::Stream, "", R"({"Tags":["a",1,"b"]})",
       "json: cannot unmarshal number into field Req.Tags of type string",
       R"({"Url":"","Count":0,"Tags":["a","","b"],"config":{"Name":"","Count":0}})"},
      {"object into a list", Mode::Stream, kPrefilled, R"({"Tags":{"a":1}})",
       "json: cannot unmarshal object into field Req.Tags of type []string", kPrefilled},
      {"text into a list", Mode::Stream, kPrefilled, R"({"Tags":"a"})",
       "json: cannot unmarshal string into field Req.Tags of type []string", kPrefilled},
      {"object sets only what it names", Mode::Stream, kPrefilled, R"({"config":{"Count":4}})", "",
       R"({"Url":"p","Count":1,"Tags":["x","y","z"],"config":{"Name":"n","Count":4}})"},
      {"repeated nested object merges", Mode::Stream, "",
       R"({"config":{"Name":"a"},"CONFIG":{"Count":2}})", "",
       R"({"Url":"","Count":0,"Tags":null,"config":{"Name":"a","Count":2}})"},
      {"array into a record", Mode::Stream, "", R"({"config":[1]})",
       "json: cannot unmarshal array into field Req.config of type Inner", kEmptyReq},
      {"mismatch inside a nested record", Mode::Stream, "", R"({"config":{"Name":7}})",
       "json: cannot unmarshal number into field Inner.Name of type string", kEmptyReq},
      {"top-level array", Mode::Stream, "", "[1,2]",
       "json: cannot unmarshal array into value of type Req", kEmptyReq},
      {"top-level text", Mode::Stream, "", R"("s")",
       "json: cannot unmarshal string into value of type Req", kEmptyReq},
      {"top-level number", Mode::Whole, "", "12",
       "json: cannot unmarshal number into value of type Req", kEmptyReq},
      {"escapes decoded", Mode::Stream, "", R"({"Url":"a\u00e9\"\\\/\b\f\n\r\t"})", "",
       R"({"Url":"aé\"\\/\u0008\u000c\n\r\t","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"bad bytes become U+FFFD", Mode::Stream, "",
       "{\"Url\":\"a\xff"
       "b\xc3\"}",
       "",
       "{\"Url\":\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\",\"Count\":0,\"Tags\":null,"
       "\"config\":{\"Name\":\"\",\"Count\":0}}"},
      {"lone high surrogate", Mode::Stream, "", R"({"Url":"\ud800x"})", "",
       "{\"Url\":\"\xEF\xBF\xBDx\",\"Count\":0,\"Tags\":null,\"config\":{\"Name\":\"\",\"Count\":0}"
       "}"},
      {"lone low surrogate", Mode::Stream, "", R"({"Url":"\udc00"})", "",
       "{\"Url\":\"\xEF\xBF\xBD\",\"Count\":0,\"Tags\":null,\"config\":{\"Name\":\"\",\"Count\":0}"
       "}"},
      {"surrogate pair", Mode::Stream, "", R"({"Url":"\ud83d\ude00"})", "",
       "{\"Url\":\"\xF0\x9F\x98\x80\",\"Count\":0,\"Tags\":null,\"config\":{\"Name\":\"\","
       "\"Count\":0}}"},
      {"high surrogate before a pair", Mode::Stream, "", R"({"Url":"\ud800\ud800\udc00"})", "",
       "{\"Url\":\"\xEF\xBF\xBD\xF0\x90\x80\x80\",\"Count\":0,\"Tags\":null,"
       "\"config\":{\"Name\":\"\",\"Count\":0}}"},
      {"high surrogate before a plain escape", Mode::Stream, "", R"({"Url":"\ud800\u0041"})", "",
       "{\"Url\":\"\xEF\xBF\xBD"
       "A\",\"Count\":0,\"Tags\":null,\"config\":{\"Name\":\"\",\"Count\":0}}"},
  };
  RunReadCases(cases);
}

// Both modes must report the same text for the same malformed input, and neither may fill the
// record. The message pairs the offending character with what was expected at that point. For [01]
// the number ends after its leading zero, so the 1 is reported as a wrong character after an array
// element rather than as a bad digit.
TEST(ReadRecord, SyntaxErrorsNameTheCharacterAndContext) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  const Case cases[] = {
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"]", "invalid character ']' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\xA0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xAD", "invalid character '\\u00ad' looking for beginning of value"},
      {"\x7F", "invalid character '\\x7f' looking for beginning of value"},
      {"\x00"sv, "invalid character '\\x00' looking for beginning of value"},
      {"\v", "invalid character '\\v' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\n\"", "invalid character '\\n' in string literal"},
      {"\"a\t\"", "invalid character '\\t' in string literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nuLl", "invalid character 'L' in literal null (expecting 'l')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12x4")", "invalid character 'x' in \\u hexadecimal character escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    for (Mode mode : {Mode::Stream, Mode::Whole}) {
      Req rec;
      auto err = ReadAs(mode, c.in, rec);
      ASSERT_TRUE(err);
      EXPECT_EQ(err->text, c.error);
      EXPECT_EQ(Compact(rec), kEmptyReq);
    }
  }
}

// The stream read ends at the closing brace and stores a, whatever follows. The whole read must
// find the trailing character before it fills anything, so Url stays empty although the object
// itself is valid. In the last row the opening bracket is reported, being the first byte after the
// value, and not the double comma further on.
TEST(ReadRecord, WholeTextRejectsWhatAStreamIgnores) {
  struct Case {
    std::string_view in;
    std::string_view whole_error;
  };
  const Case cases[] = {
      {R"({"Url":"a"}})", "invalid character '}' after top-level value"},
      {R"({"Url":"a"} {)", "invalid character '{' after top-level value"},
      {R"({"Url":"a"}x)", "invalid character 'x' after top-level value"},
      {R"({"Url":"a"}[1,,])", "invalid character '[' after top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Req streamed;
    auto err = DecodeStream(c.in, streamed);
    EXPECT_FALSE(err) << err->text;
    EXPECT_EQ(streamed.Url, "a");
    Req whole;
    err = ReadWhole(c.in, whole);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, c.whole_error);
    EXPECT_EQ(whole.Url, "");
  }
}

// A scalar has no closing bracket to mark its end. A text ends at its closing quote, a number at
// the first byte that cannot continue it, so -12abc gives -12, and a literal at its last letter,
// so truex gives true. The leftover bytes are not an error for a stream read.
TEST(ReadRecord, TopLevelScalarEndsAtTheFirstByteAfterIt) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"\"ab\"cd", "ab"},
      {"  \"ab\"", "ab"},
      {"\"ab\"\"", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s;
    auto err = DecodeStream(c.in, s);
    EXPECT_FALSE(err) << err->text;
    EXPECT_EQ(s, c.want);
  }
  int n = 0;
  EXPECT_FALSE(DecodeStream("-12abc", n));
  EXPECT_EQ(n, -12);
  bool b = false;
  EXPECT_FALSE(DecodeStream("truex", b));
  EXPECT_TRUE(b);
}

// A key is first compared exactly with the member keys and then with letter case folded, by
// Unicode rules rather than ASCII ones. The two members name and Name differ in case alone: the
// key Name goes to the second by exact match, while NAME folds to both and takes the one declared
// first.
TEST(ReadRecord, KeysMatchExactlyThenByCaseFolding) {
  // Folding can change the byte length: the long s (C5 BF) takes two bytes and the Kelvin sign
  // three, yet they match the one-byte s and k. A comparison of equal-length byte strings would
  // miss them. In the final sigma row the key σοφίας has one letter more than the member, so its
  // value x is skipped and the second key supplies 3.
  const std::vector<ReadCase<Folds>> cases = {
      {"long s folds with s", Mode::Stream, "", "{\"\xC5\xBFku\":\"1\"}", "",
       R"({"Sku":"1","Key":"","σοφία":"","привет":"","name":"","Name":""})"},
      {"Kelvin sign folds with k", Mode::Stream, "", R"({"\u212Aey":"2"})", "",
       R"({"Sku":"","Key":"2","σοφία":"","привет":"","name":"","Name":""})"},
      {"Greek", Mode::Stream, "", R"({"ΣΟΦΊΑ":"3"})", "",
       R"({"Sku":"","Key":"","σοφία":"3","привет":"","name":"","Name":""})"},
      {"Greek final sigma", Mode::Stream, "", R"({"σοφίας":"x","ΣΟΦΊΑ":"3"})", "",
       R"({"Sku":"","Key":"","σοφία":"3","привет":"","name":"","Name":""})"},
      {"Cyrillic", Mode::Stream, "", R"({"ПРИВЕТ":"4"})", "",
       R"({"Sku":"","Key":"","σοφία":"","привет":"4","name":"","Name":""})"},
      {"exact match beats an earlier folded one", Mode::Stream, "", R"({"Name":"x"})", "",
       R"({"Sku":"","Key":"","σοφία":"","привет":"","name":"","Name":"x"})"},
      {"folded match takes the first member", Mode::Stream, "", R"({"NAME":"y"})", "",
       R"({"Sku":"","Key":"","σοφία":"","привет":"","name":"y","Name":""})"},
      {"no fold of a different letter", Mode::Stream, "", R"({"Skv":"1","Ke":"2"})", "",
       R"({"Sku":"","Key":"","σοφία":"","привет":"","name":"","Name":""})"},
  };
  RunReadCases(cases);
}

TEST(ReadRecord, NumbersBooleansListsAndFreeValues) {
  // Items is a plain list and is written as [] when empty, unlike the optional Tags of the other
  // record. A free value that holds nothing is written as null.
  constexpr std::string_view kEmpty =
      R"({"Flag":false,"Big":0,"Price":0,"Ratio":0,"Items":[],"Any":null})";
  // A float member is limited by its own 32-bit range: 1e39 is refused and 3.4028235e38 is the
  // largest that fits, while 1e-50 is no error and replaces the prefilled 5 with 0. A free number
  // is limited by the 64-bit range, so 1e400 is refused; inside a list it leaves null in its place
  // and the 2 after it is still read. Elements of a replaced list start from defaults, so the old
  // Name does not show through.
  const std::vector<ReadCase<Wide>> cases = {
      {"all kinds", Mode::Stream, "",
       R"({"Flag":true,"Big":-9223372036854775808,"Price":19.99,"Ratio":0.1})", "",
       R"({"Flag":true,"Big":-9223372036854775808,"Price":19.99,"Ratio":0.1,"Items":[],"Any":null})"},
      {"int64 out of range", Mode::Stream, "", R"({"Big":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Wide.Big of type int64",
       kEmpty},
      {"float too large", Mode::Stream, "", R"({"Price":1e39})",
       "json: cannot unmarshal number 1e39 into field Wide.Price of type float32", kEmpty},
      {"float too small reads as zero", Mode::Stream, R"({"Price":5})", R"({"Price":1e-50})", "",
       kEmpty},
      {"float takes the nearest 32-bit value", Mode::Stream, "", R"({"Price":3.4028235e38})", "",
       R"({"Flag":false,"Big":0,"Price":3.4028235e+38,"Ratio":0,"Items":[],"Any":null})"},
      {"huge exponent", Mode::Stream, "", R"({"Ratio":1e99999999999})",
       "json: cannot unmarshal number 1e99999999999 into field Wide.Ratio of type float64", kEmpty},
      {"text into a boolean", Mode::Stream, "", R"({"Flag":"true"})",
       "json: cannot unmarshal string into field Wide.Flag of type bool", kEmpty},
      {"number into a boolean", Mode::Stream, "", R"({"Flag":1})",
       "json: cannot unmarshal number into field Wide.Flag of type bool", kEmpty},
      {"boolean into a number", Mode::Stream, "", R"({"Big":true})",
       "json: cannot unmarshal bool into field Wide.Big of type int64", kEmpty},
      {"list elements start empty", Mode::Stream, R"({"Items":[{"Name":"old","Count":9}]})",
       R"({"Items":[{"Count":1},null]})", "",
       R"({"Flag":false,"Big":0,"Price":0,"Ratio":0,"Items":[{"Name":"","Count":1},{"Name":"","Count":0}],"Any":null})"},
      {"null empties a plain list", Mode::Stream, R"({"Items":[{"Name":"old"}]})",
       R"({"Items":null})", "", kEmpty},
      {"mismatch inside a list element", Mode::Stream, "", R"({"Items":[{"Count":"x"}]})",
       "json: cannot unmarshal string into field Inner.Count of type int",
       R"({"Flag":false,"Big":0,"Price":0,"Ratio":0,"Items":[{"Name":"","Count":0}],"Any":null})"},
      {"free value keeps its type, sorted keys, later duplicate", Mode::Stream, "",
       R"({"Any":{"b":1,"a":[true,null,"x"],"b":2}})", "",
       R"({"Flag":false,"Big":0,"Price":0,"Ratio":0,"Items":[],"Any":{"a":[true,null,"x"],"b":2}})"},
      {"free number too large", Mode::Stream, "", R"({"Any":1e400})",
       "json: cannot unmarshal number 1e400 into field Wide.Any of type float64", kEmpty},
      {"free number too large inside a list", Mode::Stream, "", R"({"Any":[1e400,2]})",
       "json: cannot unmarshal number 1e400 into field Wide.Any of type float64",
       R"({"Flag":false,"Big":0,"Price":0,"Ratio":0,"Items":[],"Any":[null,2]})"},
      {"null makes a free value absent", Mode::Stream, R"({"Any":"x"})", R"({"Any":null})", "",
       kEmpty},
      {"a free value is replaced whole", Mode::Stream, R"({"Any":{"a":1}})", R"({"Any":{"b":2}})",
       "", R"({"Flag":false,"Big":0,"Price":0,"Ratio":0,"Items":[],"Any":{"b":2}})"},
  };
  RunReadCases(cases);
}

TEST(ReadPlainTypes, TopLevelListsTextsAndValues) {
  // Starts with one element so that reading null can be seen to clear a plain list.
  std::vector<Inner> list{{"old", 1}};
  EXPECT_FALSE(ReadWhole("null", list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(ReadWhole(R"([{"Name":"k"},{"count":2}])", list));
  EXPECT_EQ(Compact(list), R"([{"Name":"k","Count":0},{"Name":"","Count":2}])");

  // At the top level there is no member to name, so the error says value of type and gives the
  // list or element type. An object in place of the list names []Inner, whereas a number in place
  // of an element names Inner.
  auto err = ReadWhole("{}", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "json: cannot unmarshal object into value of type []Inner");
  err = ReadWhole("[1]", list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "json: cannot unmarshal number into value of type Inner");

  // Null takes the list away altogether instead of emptying it, and a later array brings it back.
  std::optional<std::vector<std::string>> tags = std::vector<std::string>{"a"};
  EXPECT_FALSE(ReadWhole(" null ", tags));
  EXPECT_FALSE(tags.has_value());
  EXPECT_FALSE(ReadWhole(R"(["x"])", tags));
  EXPECT_EQ(Compact(tags), R"(["x"])");

  // Null leaves a text as it was, in contrast to the lists above.
  std::string text = "keep";
  EXPECT_FALSE(ReadWhole("null", text));
  EXPECT_EQ(text, "keep");
  err = ReadWhole("[]", text);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "json: cannot unmarshal array into value of type string");
}

TEST(ReadNesting, DeepIsAllowedButBounded) {
  struct Case {
    std::string name;
    std::string in;
    std::string_view error;
  };
  // The limit is 10000 open levels, with arrays and objects counted together. One object around
  // 9999 arrays makes 10000 and passes; around 10000 arrays it makes 10001 and fails. The row of
  // 100000 open brackets would also be cut short, but the depth error is met first and is the one
  // reported.
  const Case cases[] = {
      {"10000 levels", Nested(10000, '[', ']'), ""},
      {"10001 levels", Nested(10001, '[', ']'), "invalid character '[' exceeded max depth"},
      {"100000 open brackets", std::string(100000, '['),
       "invalid character '[' exceeded max depth"},
      {"objects count too", "{\"a\":" + Nested(9999, '[', ']') + "}", ""},
      {"objects past the limit", "{\"a\":" + Nested(10000, '[', ']') + "}",
       "invalid character '[' exceeded max depth"},
  };
  // On a small stack: reading, filling and destroying use no recursion per level.
  ASSERT_TRUE(velmor_rest::json::testing::RunOnSmallStack([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (Mode mode : {Mode::Stream, Mode::Whole}) {
        Value v;
        auto err = ReadAs(mode, c.in, v);
        if (c.error.empty()) {
          EXPECT_FALSE(err) << err->text;
        } else {
          // An assertion that fails in here leaves the lambda alone, not the test body; the
          // failure is still recorded for the test.
          ASSERT_TRUE(err);
          EXPECT_EQ(err->text, c.error);
          EXPECT_TRUE(v.IsNull());
        }
      }
    }
    // A deep value under an unknown key is stepped over.
    Req rec;
    // The skipped value must still be followed to its end, or Url after it would not be found.
    // With the outer object it is 9001 levels deep, which is below the limit.
    auto err = ReadWhole("{\"skip\":" + Nested(9000, '[', ']') + ",\"Url\":\"a\"}", rec);
    EXPECT_FALSE(err) << err->text;
    EXPECT_EQ(rec.Url, "a");
  }));
}

// Every prefix of a document, in a buffer of exactly its size, gives a result or an error:
// the reader never reads past the end of what it is given.
TEST(ReadRobustness, PrefixesOfValidDocuments) {
  // Between them the documents hold escapes, a surrogate pair, literals, exponents, nested
  // containers, invalid UTF-8 and a bare number, so that the cuts fall inside many kinds of token.
  const std::string_view docs[] = {
      R"({"Url":"a\u00e9\ud83d\ude00","Count":-12,"Tags":["x",null],"config":{"Name":"n"}})",
      R"([1.5e-3,true,false,null,{"a":[{}]},"\\\"",-0,12345678901234567890])",
      "  \"\xff\xc3\"  ",
      "123",
  };
  for (std::string_view doc : docs) {
    for (std::size_t n = 0; n <= doc.size(); ++n) {
      // The copy has no terminator and no rest of the document behind it, so a read past the end
      // leaves the allocation and a memory checker can report it. With a view into the document
      // itself, such a read would go unnoticed.
      const std::vector<char> buf(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n));
      const std::string_view in(buf.data(), buf.size());
      SCOPED_TRACE(in);
      Req rec;
      Value v;
      (void)DecodeStream(in, rec);
      (void)ReadWhole(in, rec);
      (void)DecodeStream(in, v);
      (void)ReadWhole(in, v);
    }
  }
}

// The environment variable is looked up at run time and wins over the directory set by the macro
// of the same name at build time.
std::filesystem::path CorpusDir() {
  if (const char* dir = std::getenv("VELMOR_JSON_CORPUS_DIR")) return dir;
  return VELMOR_JSON_CORPUS_DIR;
}

// Binary mode keeps the bytes as stored, which matters for samples with odd line ends or invalid
// text. A file that cannot be opened gives an empty result.
std::vector<char> Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file name carries the verdict: y_ must be accepted and n_ must be rejected. Files with other
// prefixes may go either way, but they still have to come through reading without a crash.
TEST(ReadConformance, ParsingCorpus) {
  const std::filesystem::path dir = CorpusDir();
  // A missing directory skips the test rather than failing it, so the suite can run without the
  // samples.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    const std::vector<char> data = Slurp(entry.path());
    const std::string_view in(data.data(), data.size());
    Value v;
    auto err = ReadWhole(in, v);
    if (name.starts_with("y_")) {
      EXPECT_FALSE(err) << err->text;
    } else if (name.starts_with("n_")) {
      EXPECT_TRUE(err);
    }
    // The outcome of the stream read is not checked, since it may accept a rejected file whose
    // fault lies after the first value.
    Value streamed;
    (void)DecodeStream(in, streamed);
    // Applies to each accepted file, whatever its prefix.
    if (!err) {
      // What was read writes back and reads again to the same value.
      auto again = WriteCompact(v);
      ASSERT_TRUE(again) << again.error().text;
      Value reread;
      auto err2 = ReadWhole(*again, reread);
      EXPECT_FALSE(err2) << err2->text;
      EXPECT_TRUE(reread == v);
    }
    ++seen;
  }
  // Without this, an existing directory with no .json files would pass having checked nothing.
  EXPECT_GT(seen, 0);
}

}  // namespace
