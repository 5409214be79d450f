// Every JSON parsing case of the shared corpus as the body of every route, against the service
// binary in fixed mode: the service stays up, and each answer follows the reading rules. A body
// that begins with one complete JSON value passes decoding (whatever follows it) when that value
// is null, or an object whose known keys all hold values of their fields' kinds; every other
// body is answered 800, and its text tells why.
//
// Whether a body begins with one complete value is decided here by a recursive-descent checker
// of its own, on the strict JSON grammar: no NaN or Infinity, no comments, single quotes,
// trailing commas, leading zeros or byte-order mark; white space is blank, tab, line feed and
// carriage return only. Inside strings, control bytes are refused while invalid UTF-8 and
// unpaired surrogate escapes are accepted (the reader turns them into U+FFFD). A value at the top
// ends where its grammar ends: a number ends at its first byte that cannot continue it. Keys are
// matched to fields under simple case folding, where besides ASCII letters only U+212A (Kelvin
// sign, as "k") and U+017F (long s, as "s") fold onto the ASCII field names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "support/mariadb_env.hpp"
#include "support/service_process.hpp"

namespace {

namespace fs = std::filesystem;

// Deeper values get no verdict of the checker: the reader's own depth bound decides them.
constexpr int kMaxDepth = 1000;

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;  // a string's content, escapes decoded, as UTF-8
  std::vector<std::pair<std::string, Json>> members;
  std::vector<Json> items;
};

enum class Verdict { kBlank, kTruncated, kSyntax, kTooDeep, kValue };

struct Reading {
  Verdict verdict = Verdict::kSyntax;
  Json value;  // for kValue
};

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Checker {
 public:
  explicit Checker(std::string_view text) : s_(text) {}

  Reading Read() {
    Reading r;
    skipBlanks();
    if (i_ == s_.size()) {
      r.verdict = Verdict::kBlank;
      return r;
    }
    static constexpr Verdict kOf[] = {Verdict::kValue, Verdict::kTruncated, Verdict::kSyntax,
                                      Verdict::kTooDeep};
    r.verdict = kOf[static_cast<int>(value(r.value, 0))];
    return r;
  }

 private:
  enum class Step { kOk, kEnd, kBad, kDeep };

  bool atEnd() const { return i_ == s_.size(); }
  char peek() const { return s_[i_]; }
  void skipBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  Step value(Json& out, int depth) {
    if (atEnd()) return Step::kEnd;
    char c = peek();
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return Step::kDeep;
      return c == '{' ? object(out, depth + 1) : array(out, depth + 1);
    }
    if (c == '"') {
      out.kind = Json::Kind::kString;
      return string(out.text);
    }
    if (c == 't') return literal("true", out, Json::Kind::kBool);
    if (c == 'f') return literal("false", out, Json::Kind::kBool);
    if (c == 'n') return literal("null", out, Json::Kind::kNull);
    if (c == '-' || (c >= '0' && c <= '9')) {
      out.kind = Json::Kind::kNumber;
      return number();
    }
    return Step::kBad;
  }

  Step literal(std::string_view word, Json& out, Json::Kind kind) {
    for (char w : word) {
      if (atEnd()) return Step::kEnd;
      if (peek() != w) return Step::kBad;
      ++i_;
    }
    out.kind = kind;
    return Step::kOk;
  }

  Step digits() {
    if (atEnd()) return Step::kEnd;
    if (peek() < '0' || peek() > '9') return Step::kBad;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++i_;
    return Step::kOk;
  }

  Step number() {
    if (peek() == '-') ++i_;
    if (atEnd()) return Step::kEnd;
    if (peek() == '0') {
      ++i_;
    } else if (Step st = digits(); st != Step::kOk) {
      return st;
    }
    if (!atEnd() && peek() == '.') {
      ++i_;
      if (Step st = digits(); st != Step::kOk) return st;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++i_;
      if (Step st = digits(); st != Step::kOk) return st;
    }
    return Step::kOk;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Step hex4(unsigned& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (atEnd()) return Step::kEnd;
      int d = hexDigit(peek());
      if (d < 0) return Step::kBad;
      cp = cp * 16 + static_cast<unsigned>(d);
      ++i_;
    }
    return Step::kOk;
  }

  // After the opening quote; raw bytes are kept as they are, escapes decoded.
  Step string(std::string& out) {
    ++i_;
    std::optional<unsigned> high;  // a high surrogate waiting for its pair
    auto flushHigh = [&] {
      if (high) appendUtf8(out, 0xFFFD);
      high.reset();
    };
    while (true) {
      if (atEnd()) return Step::kEnd;
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        flushHigh();
        return Step::kOk;
      }
      if (c < 0x20) return Step::kBad;
      if (c != '\\') {
        flushHigh();
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      ++i_;
      if (atEnd()) return Step::kEnd;
      char e = peek();
      ++i_;
      if (e == 'u') {
        unsigned cp = 0;
        if (Step st = hex4(cp); st != Step::kOk) return st;
        if (cp >= 0xD800 && cp < 0xDC00) {
          flushHigh();
          high = cp;
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          if (high) {
            appendUtf8(out, 0x10000 + ((*high - 0xD800) << 10) + (cp - 0xDC00));
            high.reset();
          } else {
            appendUtf8(out, 0xFFFD);
          }
        } else {
          flushHigh();
          appendUtf8(out, cp);
        }
        continue;
      }
      flushHigh();
      static constexpr std::string_view kEscapes = "\"\\/bfnrt";
      static constexpr std::string_view kBytes = "\"\\/\b\f\n\r\t";
      std::size_t at = kEscapes.find(e);
      if (at == std::string_view::npos) return Step::kBad;
      out.push_back(kBytes[at]);
    }
  }

  Step object(Json& out, int depth) {
    out.kind = Json::Kind::kObject;
    ++i_;
    skipBlanks();
    if (atEnd()) return Step::kEnd;
    if (peek() == '}') {
      ++i_;
      return Step::kOk;
    }
    while (true) {
      if (atEnd()) return Step::kEnd;
      if (peek() != '"') return Step::kBad;
      std::pair<std::string, Json> member;
      if (Step st = string(member.first); st != Step::kOk) return st;
      skipBlanks();
      if (atEnd()) return Step::kEnd;
      if (peek() != ':') return Step::kBad;
      ++i_;
      skipBlanks();
      if (Step st = value(member.second, depth); st != Step::kOk) return st;
      out.members.push_back(std::move(member));
      skipBlanks();
      if (atEnd()) return Step::kEnd;
      if (peek() == '}') {
        ++i_;
        return Step::kOk;
      }
      if (peek() != ',') return Step::kBad;
      ++i_;
      skipBlanks();
    }
  }

  Step array(Json& out, int depth) {
    out.kind = Json::Kind::kArray;
    ++i_;
    skipBlanks();
    if (atEnd()) return Step::kEnd;
    if (peek() == ']') {
      ++i_;
      return Step::kOk;
    }
    while (true) {
      out.items.emplace_back();
      if (Step st = value(out.items.back(), depth); st != Step::kOk) return st;
      skipBlanks();
      if (atEnd()) return Step::kEnd;
      if (peek() == ']') {
        ++i_;
        return Step::kOk;
      }
      if (peek() != ',') return Step::kBad;
      ++i_;
      skipBlanks();
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The request records as the routes document them.
struct Field;
struct Schema {
  enum class Kind { kText, kBool, kRecord, kList };
  Kind kind;
  std::vector<Field> fields = {};   // kRecord
  const Schema* element = nullptr;  // kList
};
struct Field {
  std::string_view key;
  const Schema* type;
};

const Schema kText{Schema::Kind::kText};
const Schema kBool{Schema::Kind::kBool};
const Schema kMatchingConfig{Schema::Kind::kRecord,
                             {{"name", &kText},
                              {"regex", &kText},
                              {"images", &kText},
                              {"price", &kText},
                              {"category", &kText},
                              {"short_desc", &kText},
                              {"origin_desc", &kText},
                              {"text_desc", &kText},
                              {"options", &kText}}};
const Schema kProductUri{Schema::Kind::kRecord, {{"Uri", &kText}}};
const Schema kProductUris{Schema::Kind::kList, {}, &kProductUri};

struct Route {
  std::string_view path;
  Schema record;
};

const Route kRoutes[] = {
    {"/gate-token-get",
     {Schema::Kind::kRecord,
      {{"ClientId", &kText}, {"BeforeBase64", &kText}, {"AppBase64", &kText}}}},
    {"/gate-token-test", {Schema::Kind::kRecord}},
    {"/item-url-scrap",
     {Schema::Kind::kRecord,
      {{"ItemUrl", &kText},
       {"Regexs", &kText},
       {"ConfigData", &kText},
       {"Config", &kMatchingConfig},
       {"Reindex", &kBool}}}},
    {"/solution-type-get", {Schema::Kind::kRecord, {{"Url", &kText}}}},
    {"/product-page-get",
     {Schema::Kind::kRecord,
      {{"SolutionType", &kText},
       {"ThemeType", &kText},
       {"Products", &kProductUris},
       {"Regexs", &kText},
       {"ConfigData", &kText},
       {"Config", &kMatchingConfig},
       {"Reindex", &kBool}}}},
};

// Equal under simple case folding, for an ASCII field key.
bool foldEqual(std::string_view jsonKey, std::string_view fieldKey) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::size_t j = 0;
  for (char f : fieldKey) {
    if (j == jsonKey.size()) return false;
    char want = lower(f);
    if (jsonKey.substr(j).starts_with("\xE2\x84\xAA")) {  // U+212A
      if (want != 'k') return false;
      j += 3;
    } else if (jsonKey.substr(j).starts_with("\xC5\xBF")) {  // U+017F
      if (want != 's') return false;
      j += 2;
    } else {
      if (lower(jsonKey[j]) != want) return false;
      ++j;
    }
  }
  return j == jsonKey.size();
}

const Field* fieldFor(const Schema& record, std::string_view key) {
  for (const Field& f : record.fields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : record.fields) {
    if (foldEqual(key, f.key)) return &f;
  }
  return nullptr;
}

// True when some value, at any depth, is of the wrong kind for the field it lands in. Null fits
// every field; every occurrence of a repeated key counts.
bool mismatches(const Json& v, const Schema& type) {
  if (v.kind == Json::Kind::kNull) return false;
  switch (type.kind) {
    case Schema::Kind::kText:
      return v.kind != Json::Kind::kString;
    case Schema::Kind::kBool:
      return v.kind != Json::Kind::kBool;
    case Schema::Kind::kList:
      if (v.kind != Json::Kind::kArray) return true;
      return std::any_of(v.items.begin(), v.items.end(),
                         [&](const Json& item) { return mismatches(item, *type.element); });
    case Schema::Kind::kRecord:
      if (v.kind != Json::Kind::kObject) return true;
      for (const auto& [key, member] : v.members) {
        const Field* f = fieldFor(type, key);
        if (f != nullptr && mismatches(member, *f->type)) return true;
      }
      return false;
  }
  return true;
}

// What the answer to body on route must be: passes decoding (anything but 800), or 800 with a
// reader text that is exactly `exact`, or begins with `prefix`; `anyAnswer` for values too deep
// for the checker.
struct Expected {
  bool passes = false;
  bool anyAnswer = false;
  std::string exact;
  std::string prefix;
};

Expected expectedFor(const Reading& r, const Route& route, char first) {
  Expected e;
  switch (r.verdict) {
    case Verdict::kBlank:
      e.exact = "EOF";
      break;
    case Verdict::kTruncated:
      e.exact = "unexpected EOF";
      break;
    case Verdict::kSyntax:
      e.prefix = "invalid character '";
      break;
    case Verdict::kTooDeep:
      // An array is never a record, however deep; an object this deep is the reader's call.
      e.anyAnswer = first == '{';
      break;
    case Verdict::kValue:
      if (r.value.kind == Json::Kind::kNull || !mismatches(r.value, route.record)) {
        e.passes = true;
      } else {
        e.prefix = "json: cannot unmarshal ";
      }
      break;
  }
  return e;
}

std::string firstBytes(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 60)) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// Judges one answer; empty when it is right.
std::string judge(const Expected& e, std::string_view path, const e2e::RawAnswer& a) {
  if (!a.error.empty()) return "no answer: " + a.error;
  if (e.anyAnswer) return {};
  std::string got = std::to_string(a.status) + " " + firstBytes(a.body);
  if (e.passes) return a.status == 800 ? "refused a body that decodes: " + got : std::string();
  const std::string head = " Json Format mismatches in " + std::string(path) + "  ";
  if (a.status != 800 || !a.body.starts_with(head)) return "expected 800, got " + got;
  std::string_view text = std::string_view(a.body).substr(head.size());
  if (!e.exact.empty() && text != e.exact) {
    return "expected the text \"" + e.exact + "\", got \"" + firstBytes(text) + "\"";
  }
  if (!e.prefix.empty() && !text.starts_with(e.prefix)) {
    return "expected a text beginning \"" + e.prefix + "\", got \"" + firstBytes(text) + "\"";
  }
  return {};
}

std::string readFile(const fs::path& path) { return test_support::ReadFileText(path.string()); }

TEST(JsonCorpusChecker, ReadsTheGrammarItDocuments) {
  struct Case {
    std::string_view body;
    Verdict verdict;
  };
  const Case cases[] = {
      {"", Verdict::kBlank},
      {" \t\r\n", Verdict::kBlank},
      {"{\"a\":[1,2.5e-3,true,null]} trailing", Verdict::kValue},
      {"[1,", Verdict::kTruncated},
      {"\"ab\\u12", Verdict::kTruncated},
      {"tru", Verdict::kTruncated},
      {"-", Verdict::kTruncated},
      {"1.", Verdict::kTruncated},
      {"trux", Verdict::kSyntax},
      {"[01]", Verdict::kSyntax},
      {"01", Verdict::kValue},  // a top-level 0, then another value
      {"NaN", Verdict::kSyntax},
      {"[1,]", Verdict::kSyntax},
      {"\xEF\xBB\xBF{}", Verdict::kSyntax},
      {"\"\x01\"", Verdict::kSyntax},
      {"\"\\ud800\"", Verdict::kValue},
      {"\"\xFF\"", Verdict::kValue},
      {"\f{}", Verdict::kSyntax},
      {std::string_view("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["),
       Verdict::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(firstBytes(c.body));
    EXPECT_EQ(Checker(c.body).Read().verdict, c.verdict);
  }
  EXPECT_EQ(Checker(std::string(kMaxDepth + 1, '[')).Read().verdict, Verdict::kTooDeep);
}

TEST(JsonCorpusChecker, FindsMismatchedKindsAtAnyDepth) {
  const Schema& item = kRoutes[2].record;
  const Schema& batch = kRoutes[4].record;
  struct Case {
    std::string_view body;
    const Schema* record;
    bool mismatch;
  };
  const Case cases[] = {
      {R"({"itemurl":"a","REINDEX":true,"x":5})", &item, false},
      {R"({"ItemUrl":5})", &item, true},
      {R"({"ItemUrl":"a","ItemUrl":[]})", &item, true},
      {R"({"Config":{"NAME":1}})", &item, true},
      {R"({"Config":{"nam":1}})", &item, false},
      {R"({"Config":null,"Reindex":null})", &item, false},
      {R"({"Reindex":"true"})", &item, true},
      {"{\"Rein\xE2\x84\xAA\":1}", &item, false},  // no such field
      {"{\"\xC5\xBFolutionType\":1}", &batch, true},
      {"{\"\\u0055rl\":1}", &kRoutes[3].record, true},
      {R"({"Products":[{"Uri":"a"},null]})", &batch, false},
      {R"({"Products":[{"Uri":1}]})", &batch, true},
      {R"({"Products":{"Uri":"a"}})", &batch, true},
      {R"({"Products":["a"]})", &batch, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reading r = Checker(c.body).Read();
    ASSERT_EQ(r.verdict, Verdict::kValue);
    EXPECT_EQ(mismatches(r.value, *c.record), c.mismatch);
  }
}

TEST(JsonCorpusTest, EveryParsingCaseOnEveryRouteFollowsTheReadingRules) {
  const fs::path dir = VELMOR_JSON_PARSING_DIR;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no JSON parsing corpus at " << dir;
  auto db = testsupport::MariadbFromEnv();
  if (!db) GTEST_SKIP() << "no test database (run through ctest)";

  // The pivot service address is a port nobody listens on, so that a decoded token request
  // fails at once instead of waiting.
  e2e::Settings settings = e2e::BaseSettings();
  settings.insert(
      settings.end(),
      {{"IsYDBFixed", "Yes"},
       {"YDBConnString", db->ConnString()},
       {"SsoConnString", "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())},
       {"PivotTimeoutSeconds", "5"},
       {"FetchTimeoutSeconds", "2"}});
  e2e::Service service;
  ASSERT_EQ(service.Start(settings), "");

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  std::vector<std::string> problems;
  for (const fs::path& file : files) {
    const std::string body = readFile(file);
    const Reading reading = Checker(body).Read();
    std::size_t lead = body.find_first_not_of(" \t\r\n");
    const char first = lead == std::string::npos ? '\0' : body[lead];
    for (const Route& route : kRoutes) {
      e2e::RawAnswer a = e2e::RawPost(service.port(), route.path, body);
      std::string wrong = judge(expectedFor(reading, route, first), route.path, a);
      if (!wrong.empty()) {
        problems.push_back(file.filename().string() + " on " + std::string(route.path) + ": " +
                           wrong);
      }
    }
  }

  std::string listed;
  for (std::size_t i = 0; i < problems.size() && i < 40; ++i) listed += problems[i] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " wrong answers, the first ones:\n" << listed;

  // Still serving after every case.
  e2e::RawAnswer after = e2e::RawPost(service.port(), "/gate-token-test", "{}");
  EXPECT_EQ(after.error, "");
  EXPECT_NE(after.status, 800);
  EXPECT_EQ(service.Stderr().find("Sanitizer"), std::string::npos);
}

}  // namespace
