/*
 * Checks the exact text produced by the compact and the indented writer, and the error given when
 * a value cannot be written. Tables hold deferred write calls together with the expected text; a
 * shared runner performs each call and compares the result. The tests cover number forms, text
 * escaping, record layouts and the order of free-value members.
 */
#include "velmor-rest/json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace {

using namespace std::string_view_literals;
using namespace velmor_rest::json::testing;
using velmor_rest::json::DecodeStream;
using velmor_rest::json::ReadWhole;
using velmor_rest::json::Value;
using velmor_rest::json::WriteCompact;
using velmor_rest::json::WriteIndented;

// Each row writes a value and compares the exact text.
struct WriteCase {
  std::string_view name;
  // A deferred call, so that the write happens in the runner, under the trace that names the row.
  std::function<velmor_rest::etc::Result<std::string>()> write;
  std::string_view want;  // the text, or the error text when fails
  bool fails = false;
};

void RunWriteCases(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.write();
    if (c.fails) {
      // Asserted rather than expected, because error() may be read when there is no value and *got
      // when there is one.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.want);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Wraps one compact write for a table row. The value is captured by copy, as the temporary passed
// in is gone by the time the row runs.
template <class T>
std::function<velmor_rest::etc::Result<std::string>()> Compactly(T v) {
  return [v] { return WriteCompact(v); };
}

TEST(Write, FloatsInShortestForm) {
  // The digits are the fewest that read back to the same value in the number's own width, so 0.1f
  // gives 0.1 and not the longer digits of its double value. Zero and sizes from 1e-6 up to, but
  // not including, 1e21 are written plainly: 1e20 has 21 digits, while 1e21 becomes 1e+21.
  // Exponents carry a sign and no leading zero, as in 1e-7.
  const std::vector<WriteCase> cases = {
      {"price", Compactly(19.99f), "19.99"},
      {"whole", Compactly(100.0f), "100"},
      {"half", Compactly(0.5f), "0.5"},
      {"zero", Compactly(0.0f), "0"},
      {"negative zero", Compactly(-0.0f), "-0"},
      {"tenth", Compactly(0.1f), "0.1"},
      {"small plain", Compactly(1e-6f), "0.000001"},
      {"below 1e-6", Compactly(9.99999e-7f), "9.99999e-7"},
      {"1e-7", Compactly(1e-7f), "1e-7"},
      {"two-digit negative exponent", Compactly(1.5e-10f), "1.5e-10"},
      {"smallest", Compactly(std::numeric_limits<float>::denorm_min()), "1e-45"},
      {"large plain", Compactly(1e20f), "100000000000000000000"},
      {"1e21", Compactly(1e21f), "1e+21"},
      {"largest", Compactly(std::numeric_limits<float>::max()), "3.4028235e+38"},
      {"negative", Compactly(-123456.7f), "-123456.7"},
      {"2^24", Compactly(16777216.0f), "16777216"},
      {"double tenth", Compactly(0.1), "0.1"},
      {"double large plain", Compactly(1e20), "100000000000000000000"},
      {"double digits then zeros", Compactly(123456789012345680000.0), "123456789012345680000"},
      {"double 1e21", Compactly(1e21), "1e+21"},
      {"double 1e-7", Compactly(1e-7), "1e-7"},
      {"double three-digit exponent", Compactly(1.7976931348623157e308), "1.7976931348623157e+308"},
      {"double smallest", Compactly(5e-324), "5e-324"},
      {"integers",
       Compactly(std::vector<std::int64_t>{0, -1, std::numeric_limits<std::int64_t>::max()}),
       "[0,-1,9223372036854775807]"},
  };
  RunWriteCases(cases);
}

TEST(Write, NonFiniteNumbersFailTheWholeWrite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Wide wide;
  // Must be set before the table is built, since the rows copy the record.
  wide.Ratio = inf;
  // One bad number anywhere makes the result an error with no partial text, even in the list where
  // a valid 1 comes before the NaN.
  const std::vector<WriteCase> cases = {
      {"NaN", Compactly(nan), "json: unsupported value: NaN", true},
      {"in a record", Compactly(wide), "json: unsupported value: +Inf", true},
      {"in a list", Compactly(std::vector<float>{1, nan}), "json: unsupported value: NaN", true},
      {"in a free value", Compactly(Value::Array({Value::Number(1), Value::Number(-inf)})),
       "json: unsupported value: -Inf", true},
      {"indented", [wide] { return WriteIndented(wide, "\t"); }, "json: unsupported value: +Inf",
       true},
  };
  RunWriteCases(cases);
}

TEST(Write, TextsAreEscaped) {
  const std::vector<WriteCase> cases = {
      {"HTML-safe", Compactly(std::string("<a href=\"x\">&</a>")),
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line and paragraph separators", Compactly(std::string("\xE2\x80\xA8 \xE2\x80\xA9")),
       R"("\u2028 \u2029")"},
      {"control bytes", Compactly(std::string("\x01\x1f\b\f\0"sv)),
       R"("\u0001\u001f\u0008\u000c\u0000")"},
      {"short escapes", Compactly(std::string("\n\r\t\"\\")), R"("\n\r\t\"\\")"},
      {"slash and DEL as they are", Compactly(std::string("/\x7f")), "\"/\x7f\""},
      {"valid UTF-8 as it is", Compactly(std::string("é€😀\xEF\xBF\xBD")), "\"é€😀\xEF\xBF\xBD\""},
      {"stray byte", Compactly(std::string("a\xff")), R"("a\ufffd")"},
      {"cut sequence", Compactly(std::string("a\xc3")), R"("a\ufffd")"},
      {"cut separator", Compactly(std::string("\xe2\x80")), R"("\ufffd\ufffd")"},
      {"encoded surrogate", Compactly(std::string("\xed\xa0\x80")), R"("\ufffd\ufffd\ufffd")"},
      {"overlong", Compactly(std::string("\xc0\xaf")), R"("\ufffd\ufffd")"},
      {"past U+10FFFF", Compactly(std::string("\xf4\x90\x80\x80")),
       R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  RunWriteCases(cases);
}

// Leaves Absent, None and Nothing untouched, so they appear as null, [] and {}. Key b is set
// before a to show that the output is sorted.
Layout MakeLayout() {
  Layout l;
  l.Name = "x";
  l.Items = {{"a", 1}};
  l.Map.Set("b", Value::Array({Value::Number(1), Value::Object()}));
  l.Map.Set("a", Value::Array({}));
  return l;
}

TEST(Write, RecordsInDeclarationOrderAndLayouts) {
  const Layout layout = MakeLayout();
  Req req;
  req.Url = "u";
  // Empty lists and objects stay on one line even in the indented form, and a blank follows the
  // colon there but not in the compact form. No newline is added after the last bracket.
  const std::vector<WriteCase> cases = {
      {"keys as declared or overridden", Compactly(req),
       R"({"Url":"u","Count":0,"Tags":null,"config":{"Name":"","Count":0}})"},
      {"compact", Compactly(layout),
       R"({"Name":"x","Items":[{"Name":"a","Count":1}],"Absent":null,"None":[],"Nothing":{},"Map":{"a":[],"b":[1,{}]}})"},
      {"tab-indented", [layout] { return WriteIndented(layout, "\t"); },
       "{\n"
       "\t\"Name\": \"x\",\n"
       "\t\"Items\": [\n"
       "\t\t{\n"
       "\t\t\t\"Name\": \"a\",\n"
       "\t\t\t\"Count\": 1\n"
       "\t\t}\n"
       "\t],\n"
       "\t\"Absent\": null,\n"
       "\t\"None\": [],\n"
       "\t\"Nothing\": {},\n"
       "\t\"Map\": {\n"
       "\t\t\"a\": [],\n"
       "\t\t\"b\": [\n"
       "\t\t\t1,\n"
       "\t\t\t{}\n"
       "\t\t]\n"
       "\t}\n"
       "}"},
      {"two blanks",
       [] {
         return WriteIndented(std::vector<Inner>{{"a", 1}}, "  ");
       },
       "[\n  {\n    \"Name\": \"a\",\n    \"Count\": 1\n  }\n]"},
      {"empty record", [] { return WriteIndented(Empty{}, "\t"); }, "{}"},
      {"empty list", [] { return WriteIndented(std::vector<int>{}, "\t"); }, "[]"},
      {"scalar", [] { return WriteIndented(std::string("s"), "\t"); }, R"("s")"},
  };
  RunWriteCases(cases);
}

TEST(Write, FreeValueMembersFilledOutOfOrderAreSorted) {
  Value v = Value::Object();
  // Appending to members directly leaves them unsorted and with b twice. The writer has to order
  // them itself and keep the later duplicate, so b comes out as 2.
  v.members.emplace_back("b", Value::Number(1));
  v.members.emplace_back("a", Value::Bool(true));
  v.members.emplace_back("b", Value::Number(2));
  auto out = WriteCompact(v);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, R"({"a":true,"b":2})");
}

}  // namespace
