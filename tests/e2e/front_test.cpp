// The HTTP front of the running service in fixed mode (every request bound to the test
// database, so it passes the gate): the answer forms and status lines on the wire, CORS on
// routed answers only, the finish line, the intake's refusals and log records, and the scraping
// routes' JSON answers.
#include <gtest/gtest.h>

#include <optional>

#include "e2e/e2e_support.hpp"
#include "support/http_client.hpp"
#include "support/http_test_server.hpp"
#include "support/mariadb_env.hpp"

namespace {

using e2e::CountOf;
using e2e::FinishLine;
using e2e::LogRecords;
using e2e::RawAnswer;

// Intake and gate refusals are plain text, and so are some routed failures; the router's own
// errors and the scraping routes' answers are JSON. Both values are compared exactly, charset
// included.
constexpr std::string_view kText = "text/plain; charset=UTF-8";
constexpr std::string_view kJson = "application/json; charset=UTF-8";
// Handed to the service as RequestBodyLimit. Tests build their oversized bodies from it, 5096 and
// 4097 bytes, so changing it here moves both sides together.
constexpr std::size_t kBodyLimit = 4096;

enum class Cors { kNone, kSimple, kPreflight };

// Headers returns a list, so comparing it with a list of one also fails when a header is sent
// twice, for example once by a middleware and once by a handler.
void expectCors(const RawAnswer& a, Cors cors) {
  // Never sent in any form.
  EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Credentials"));
  EXPECT_FALSE(a.HasHeader("Access-Control-Expose-Headers"));
  EXPECT_FALSE(a.HasHeader("Access-Control-Max-Age"));
  switch (cors) {
    case Cors::kNone:
      EXPECT_FALSE(a.HasHeader("Vary"));
      EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Origin"));
      EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Methods"));
      break;
    case Cors::kSimple:
      EXPECT_EQ(a.Headers("Vary"), std::vector<std::string>{"Origin"});
      EXPECT_EQ(a.Headers("Access-Control-Allow-Origin"), std::vector<std::string>{"*"});
      EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Methods"));
      EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Headers"));
      break;
    case Cors::kPreflight:
      // Three separate Vary entries in this order are expected, not one joined by commas. The
      // methods and headers below are the reverse: one entry that contains commas.
      EXPECT_EQ(a.Headers("Vary"),
                (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                          "Access-Control-Request-Headers"}));
      EXPECT_EQ(a.Headers("Access-Control-Allow-Origin"), std::vector<std::string>{"*"});
      EXPECT_EQ(a.Headers("Access-Control-Allow-Methods"),
                std::vector<std::string>{"GET,HEAD,PUT,PATCH,POST,DELETE"});
      EXPECT_EQ(a.Headers("Access-Control-Allow-Headers"),
                std::vector<std::string>{"Origin,Content-Type,Accept"});
      break;
  }
}

// GoogleTest builds a new fixture for each test, so each one has its own service process, and its
// records and finish lines start from nothing.
class FixedMode : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testsupport::MariadbFromEnv();
    // The skip returns from SetUp, and the test body is then not run, so the tests can use db_
    // without checking it.
    if (!db_) GTEST_SKIP() << "no test database (run through ctest)";
    e2e::Settings s = e2e::BaseSettings();
    // Appended after the base settings on purpose: where a key occurs twice, the later one wins.
    s.insert(s.end(), {{"IsYDBFixed", "Yes"},
                       {"YDBConnString", db_->ConnString()},
                       {"RequestBodyLimit", std::to_string(kBodyLimit)}});
    // Start returns an error text; an empty one means that the service is up and its port is
    // known.
    ASSERT_EQ(service_.Start(s), "");
  }

  void TearDown() override {
    // GoogleTest calls TearDown after a skip as well, and db_ is empty then; without this return
    // it would be dereferenced.
    if (!db_) return;
    // Checked after each test over all that the service has written, so a row that makes it print
    // the password fails even if the test never looks for it.
    EXPECT_EQ(service_.Stdout().find(db_->password), std::string::npos);
    EXPECT_EQ(service_.Stderr().find(db_->password), std::string::npos);
  }

  // The record the gate writes for every request it lets through in fixed mode.
  std::string boundRecord() const {
    // Address, database name and option string, without user or password. The timeout has to agree
    // with the option string in effect, which SetUp does not add itself.
    return "[Log]: ASDFASFQFE @ YDB connection in (127.0.0.1:" + std::to_string(db_->port) +
           ")/velmor_test?timeout=5s";
  }

  // Empty when the environment offers no test database; the tests are skipped then.
  std::optional<testsupport::MariadbEnv> db_;
  e2e::Service service_;
};

TEST_F(FixedMode, AnswerFormsOnTheWire) {
  // kNone: answered by the intake, no CORS headers and no finish line; kSimple: a routed answer
  // with both; kPreflight: the preflight headers and no finish line.
  struct Case {
    std::string_view name;
    std::string_view method;
    std::string target;  // unique per row, so that its finish line can be told apart
    std::string body;
    std::string_view statusLine;
    std::string_view contentType;  // empty: no such header
    std::string answer;
    Cors cors;
    // The default lets a row end at its Cors value; only the preflight row sends headers of its
    // own.
    std::vector<std::string> headers = {};
  };
  // 5096 bytes that are not JSON either. The answer still names the size and not the first bad
  // character, so the limit is reported ahead of any syntax error.
  const std::string tooLarge(kBodyLimit + 1000, 'a');
  // The path is judged before the body: "/nowhere" with an empty body gets 709, not 800. Paths
  // match exactly, so a trailing slash or a capital letter makes them unknown.
  const std::string notFound = "Request Function Not Found in Middleware for ";
  // The leading blank belongs to the answer, and two blanks stand between path and reason.
  // Decoding covers every method on a known route, so even a preflight without a body ends here
  // with "EOF". A reserved path skips decoding, but its body must still be readable within the
  // limit.
  const std::string mismatch = " Json Format mismatches in ";
  // clang-format off
  const Case cases[] = {
      {"unknown path", "POST", "/nowhere?r=1", "", "HTTP/1.1 709 status code 709", kText,
       notFound + "/nowhere", Cors::kNone},
      {"trailing slash", "POST", "/item-url-scrap/?r=2", "{}", "HTTP/1.1 709 status code 709",
       kText, notFound + "/item-url-scrap/", Cors::kNone},
      {"capital letter", "POST", "/Item-url-scrap?r=3", "{}", "HTTP/1.1 709 status code 709",
       kText, notFound + "/Item-url-scrap", Cors::kNone},
      {"reserved form with another suffix", "POST", "/dummydummy-list?r=4", "",
       "HTTP/1.1 709 status code 709", kText, notFound + "/dummydummy-list", Cors::kNone},
      {"reserved path reaches the router", "POST", "/dummydummy-pick?r=5", "not decoded",
       "HTTP/1.1 404 Not Found", kJson, "{\"message\":\"Not Found\"}\n", Cors::kSimple},
      {"router answer with pretty", "POST", "/dummydummy-page?pretty", "",
       "HTTP/1.1 404 Not Found", kJson, "{\n  \"message\": \"Not Found\"\n}\n", Cors::kSimple},
      {"router answer to HEAD", "HEAD", "/dummydummy-act?r=7", "", "HTTP/1.1 404 Not Found", "",
       "", Cors::kSimple},
      {"route under another method", "GET", "/item-url-scrap?r=8", "{}",
       "HTTP/1.1 405 Method Not Allowed", kJson, "{\"message\":\"Method Not Allowed\"}\n",
       Cors::kSimple},
      {"HEAD to a route", "HEAD", "/item-url-scrap?r=9", "{}", "HTTP/1.1 405 Method Not Allowed",
       "", "", Cors::kSimple},
      {"preflight on a reserved path", "OPTIONS", "/dummydummy-pick?r=10", "",
       "HTTP/1.1 204 No Content", "", "", Cors::kPreflight,
       {"Origin: http://front.example", "Access-Control-Request-Method: POST"}},
      {"preflight on a route is decoded first", "OPTIONS", "/item-url-scrap?r=11", "",
       "HTTP/1.1 800 status code 800", kText, mismatch + "/item-url-scrap  EOF", Cors::kNone},
      {"empty body", "POST", "/item-url-scrap?r=12", "", "HTTP/1.1 800 status code 800", kText,
       mismatch + "/item-url-scrap  EOF", Cors::kNone},
      {"blank body", "POST", "/product-page-get?r=13", " \n\t ", "HTTP/1.1 800 status code 800",
       kText, mismatch + "/product-page-get  EOF", Cors::kNone},
      {"body cut short", "POST", "/item-url-scrap?r=14", "{\"ItemUrl\":",
       "HTTP/1.1 800 status code 800", kText, mismatch + "/item-url-scrap  unexpected EOF",
       Cors::kNone},
      {"syntax error", "POST", "/item-url-scrap?r=15", "{x}", "HTTP/1.1 800 status code 800",
       kText, mismatch + "/item-url-scrap  invalid character 'x' looking for beginning of object "
       "key string", Cors::kNone},
      {"value of the wrong kind", "POST", "/item-url-scrap?r=16", "{\"ItemUrl\": 5}",
       "HTTP/1.1 800 status code 800", kText, mismatch + "/item-url-scrap  json: cannot "
       "unmarshal number into field ItemUrlScrapReq.ItemUrl of type string", Cors::kNone},
      {"token route needs no token, but a body", "POST", "/gate-token-get?r=17", "",
       "HTTP/1.1 800 status code 800", kText, mismatch + "/gate-token-get  EOF", Cors::kNone},
      {"token route with a number for a text", "POST", "/gate-token-get?r=18",
       "{\"clientid\": 1, \"beforebase64\": \"b\"}", "HTTP/1.1 800 status code 800", kText,
       mismatch + "/gate-token-get  json: cannot unmarshal number into field "
       "GateTokenGetReq.ClientId of type string", Cors::kNone},
      {"garbage after an object passes", "POST", "/gate-token-test?r=19", "{} and then garbage",
       "HTTP/1.1 604 status code 604", kText,
       "ertvwerawqfd-MdbView failed: MDB.View Not Fount in Key:  * not found", Cors::kSimple},
      {"null passes", "POST", "/gate-token-test?r=20", "null", "HTTP/1.1 604 status code 604",
       kText, "ertvwerawqfd-MdbView failed: MDB.View Not Fount in Key:  * not found",
       Cors::kSimple},
      {"empty body for the test route", "POST", "/gate-token-test?r=21", "",
       "HTTP/1.1 800 status code 800", kText, mismatch + "/gate-token-test  EOF", Cors::kNone},
      {"page fetch failure is a JSON string", "POST", "/solution-type-get?pretty",
       "{\"Url\": \"\"}", "HTTP/1.1 404 Not Found", kJson, "\"url is empty\\n\"\n",
       Cors::kSimple},
      {"body over the limit", "POST", "/item-url-scrap?r=23", tooLarge,
       "HTTP/1.1 800 status code 800", kText,
       mismatch + "/item-url-scrap  http: request body too large", Cors::kNone},
      {"body over the limit on a reserved path", "POST", "/dummydummy-pick?r=24", tooLarge,
       "HTTP/1.1 800 status code 800", kText,
       mismatch + "/dummydummy-pick  http: request body too large", Cors::kNone},
      {"HTTP/1.0 client", "POST", "/nowhere?r=25", "", "HTTP/1.0 709 status code 709", kText,
       notFound + "/nowhere", Cors::kNone},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first eight characters, "HTTP/1.1" or "HTTP/1.0", also serve as the request's version,
    // so each row expects to be answered in the version it asked with.
    std::string_view version = c.statusLine.substr(0, 8);
    // The last argument marks HEAD, whose answer carries no body whatever its headers say.
    RawAnswer a = e2e::RawExchange(service_.port(),
                                   e2e::RawRequest(c.method, c.target, c.body, c.headers, version),
                                   c.method == "HEAD");
    // Ends the whole test, not just this row, since nothing below means anything without an
    // answer.
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.statusLine, c.statusLine);
    // The whole list is compared: a row without a content type demands that the header is absent,
    // and a repeated header fails.
    EXPECT_EQ(a.Headers("Content-Type"),
              c.contentType.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{std::string(c.contentType)});
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(a.body.find(db_->password), std::string::npos);
    // Holds for the 405 rows as well: the router names no allowed methods.
    EXPECT_FALSE(a.HasHeader("Allow"));
    expectCors(a, c.cors);
    // Read anew for each row. The text also holds the lines of all earlier rows, which is why the
    // targets must differ.
    std::string out = service_.Stdout();
    if (c.cors == Cors::kSimple) {
      EXPECT_EQ(CountOf(out, FinishLine(c.method, c.target, a.status)), 1u) << out;
    } else {
      // The comma closes the target: without it, "?r=1" would also be found in a line for "?r=12".
      EXPECT_EQ(CountOf(out, "uri=" + c.target + ","), 0u) << out;
    }
  }
}

TEST_F(FixedMode, IntakeWritesItsRecordsForEveryRequest) {
  struct Case {
    std::string_view name;
    std::string target;
    std::string body;
    std::vector<std::string> headers;
    std::vector<std::string> records;  // from "[OK]: ." on, in order
  };
  // Expected in every row, even where the path is unknown or the body unusable, because the gate
  // runs before either is refused.
  const std::string bound = boundRecord();
  // The client address comes from the first entry of X-Forwarded-For, then X-Real-IP, then the
  // connection. The path is logged without its query, so "/intake-1?x=1" becomes "/intake-1", and
  // missing headers just leave blanks around "<-". The oversized body has 4097 bytes, one over the
  // limit, and lacks the "Requested Json" record.
  const Case cases[] = {
      {"forwarded address first",
       "/intake-1?x=1",
       "{\"a\": 1}",
       {"X-Forwarded-For: 192.0.2.7, 198.51.100.1", "X-Real-IP: 203.0.113.9",
        "FrontendHost: front.example", "RemoteIp: 10.0.0.5"},
       {"[OK]: .", "[OK]: Start >> /intake-1 FROM (192.0.2.7) front.example <- 10.0.0.5",
        "[OK]: Requested Json: {\"a\": 1}", bound,
        "[Log]: ewgvdafewwa @ Request Function Not Found in Middleware for /intake-1"}},
      {"real address next, header names in any case",
       "/intake-2",
       "x",
       {"x-real-ip: 203.0.113.9", "frontendhost: shop.example", "REMOTEIP: 10.0.0.6"},
       {"[OK]: .", "[OK]: Start >> /intake-2 FROM (203.0.113.9) shop.example <- 10.0.0.6",
        "[OK]: Requested Json: x", bound,
        "[Log]: ewgvdafewwa @ Request Function Not Found in Middleware for /intake-2"}},
      {"the peer's address last, the path decoded",
       "/intake%203",
       "",
       {},
       {"[OK]: .", "[OK]: Start >> /intake 3 FROM (127.0.0.1)  <- ", "[OK]: Requested Json: ",
        bound, "[Log]: ewgvdafewwa @ Request Function Not Found in Middleware for /intake 3"}},
      {"an unreadable body is not logged",
       "/dummydummy-act?big",
       std::string(kBodyLimit + 1, '{'),
       {},
       {"[OK]: .", "[OK]: Start >> /dummydummy-act FROM (127.0.0.1)  <- ", bound,
        "[Log]: wevzxdfarfawe @  Json Format mismatches in /dummydummy-act "}},
      {"a decoding failure",
       "/solution-type-get",
       "[]",
       {},
       {"[OK]: .", "[OK]: Start >> /solution-type-get FROM (127.0.0.1)  <- ",
        "[OK]: Requested Json: []", bound,
        "[Log]: wevzxdfarfawe @  Json Format mismatches in /solution-type-get "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Standard error keeps growing over the rows, so the count taken before the request marks
    // where this row's records begin.
    std::size_t before = LogRecords(service_.Stderr()).size();
    RawAnswer a = e2e::RawPost(service_.port(), c.target, c.body, c.headers);
    ASSERT_EQ(a.error, "");
    std::vector<std::string> all = LogRecords(service_.Stderr());
    // Guards the iterator below: begin() plus before must not pass the end.
    ASSERT_GE(all.size(), before);
    // The complete tail is compared, so an extra record fails as well as a missing one. This
    // relies on requests being sent one at a time.
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.records);
  }
}

// A shop page on a fake server, scraped through the routes.
TEST_F(FixedMode, ScrapingRoutesAnswerJson) {
  // The script's CAFE24 is the only source for the expected SolutionType, and the stylesheet's
  // folder the only one for the ThemeType astra.
  const std::string page =
      "<html><head><title>Blue Mug</title><script>window.CAFE24 = {};</script>"
      "<link rel=\"stylesheet\" href=\"/wp-content/themes/astra/style.css\"></head>"
      "<body><h1>Blue Mug</h1><img src=\"/mug.jpg\"></body></html>";
  // The handler captures page by reference. That holds because page is declared first and so
  // outlives the server. Every path gets the same answer.
  testsupport::HttpTestServer shop([&](const testsupport::RecordedRequest&) {
    testsupport::CannedResponse r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = page;
    return r;
  });
  const std::string pageUrl = shop.baseUrl() + "/p/1";

  struct Case {
    std::string_view name;
    std::string target;
    std::string body;
    std::string answer;
  };
  // The rows spell the key "Url", "url" and "URL" and all are accepted; text after the object is
  // not read. The indented form depends on pretty being present in the query, with or without a
  // value.
  const Case cases[] = {
      {"compact value", "/solution-type-get", "{\"Url\": \"" + pageUrl + "\"}",
       "{\"SolutionType\":\"CAFE24\",\"ThemeType\":\"astra\"}\n"},
      {"indented value with pretty", "/solution-type-get?pretty",
       "{\"url\": \"" + pageUrl + "\"} and garbage after it",
       "{\n  \"SolutionType\": \"CAFE24\",\n  \"ThemeType\": \"astra\"\n}\n"},
      {"pretty with a value", "/solution-type-get?pretty=1&x=2", "{\"URL\": \"" + pageUrl + "\"}",
       "{\n  \"SolutionType\": \"CAFE24\",\n  \"ThemeType\": \"astra\"\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = test_support::Post(service_.Url(c.target), c.body);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("Content-Type"), kJson);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
    // Exactly one line is possible only because each row has its own target; the output covers all
    // rows so far.
    EXPECT_EQ(CountOf(service_.Stdout(), FinishLine("POST", c.target, 200)), 1u);
  }

  // The item is raw JSON indented with tabs, "SolutionName" first and "cats" last, no line end.
  auto item = test_support::Post(
      service_.Url("/item-url-scrap"),
      "{\"ItemUrl\": \"" + pageUrl + "\", \"ConfigData\": \"{\\\"name\\\": \\\"h1\\\"}\"}");
  ASSERT_EQ(item.error, "");
  EXPECT_EQ(item.status, 200);
  EXPECT_EQ(item.Header("Content-Type"), kJson);
  EXPECT_TRUE(item.body.starts_with("{\n\t\"SolutionName\": \"CAFE24\",\n\t\"")) << item.body;
  // Searched from the end, with a single tab, so that the member of the outermost object is meant.
  std::size_t cats = item.body.rfind("\n\t\"cats\": ");
  ASSERT_NE(cats, std::string::npos) << item.body;
  // The body ends with a line end and a brace, so that line end is at size() - 2. Finding it as
  // the next one after "cats" shows that the member is last and its value takes one line. The
  // search starts at cats + 1 because cats itself points at a line end.
  EXPECT_EQ(item.body.find('\n', cats + 1), item.body.size() - 2) << item.body;
  EXPECT_TRUE(item.body.ends_with("\n}")) << item.body;
  // ConfigData was sent as JSON inside a JSON string and names h1 for the name; the page's h1
  // holds this text.
  EXPECT_NE(item.body.find("\n\t\"ItemName\": \"Blue Mug\",\n"), std::string::npos) << item.body;
  EXPECT_EQ(CountOf(service_.Stdout(), FinishLine("POST", "/item-url-scrap", 200)), 1u);
}

// Fixed mode still opens and checks the fixed database on every request.
TEST(FixedModeDeadDatabase, EveryGatedRequestIsRefusedWith600) {
  int dead = testsupport::FreeLoopbackPort();
  ASSERT_NE(dead, 0);
  const std::string password = "Dead-Db-Pw-31";
  e2e::Settings s = e2e::BaseSettings();
  // The short timeout limits how long a gated request can wait for the dead database.
  s.insert(s.end(), {{"IsYDBFixed", "Yes"},
                     {"DBOptionString", "?timeout=2s"},
                     {"YDBConnString", "velmor:" + password + "@tcp(127.0.0.1:" +
                                           std::to_string(dead) + ")/velmor_test"}});
  e2e::Service service;
  // The start succeeds although the fixed database is down: the connection is first needed when a
  // request reaches the gate.
  ASSERT_EQ(service.Start(s), "");
  // Used both as the answer and inside the log record; the connection string appears only from its
  // address on.
  const std::string text =
      "YDB connection Fail in (127.0.0.1:" + std::to_string(dead) + ")/velmor_test?timeout=2s";

  struct Case {
    std::string target;
    std::string_view version;
    std::string_view statusLine;
    std::string answer;
  };
  // The gate comes before the path and the body are judged: "/nowhere" gets 600 instead of 709,
  // and the empty body on a route gets 600 instead of 800. The token route gets past it and fails
  // on its body.
  const Case cases[] = {
      {"/item-url-scrap", "HTTP/1.1", "HTTP/1.1 600 status code 600", text},
      {"/nowhere", "HTTP/1.1", "HTTP/1.1 600 status code 600", text},
      {"/item-url-scrap?v=10", "HTTP/1.0", "HTTP/1.0 600 status code 600", text},
      // The token route is never gated.
      {"/gate-token-get", "HTTP/1.1", "HTTP/1.1 800 status code 800",
       " Json Format mismatches in /gate-token-get  EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A GateToken header goes with each row, yet the gated ones are still refused: in fixed mode
    // the database decides.
    RawAnswer a = e2e::RawExchange(
        service.port(), e2e::RawRequest("POST", c.target, "", {"GateToken: anything"}, c.version));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.statusLine, c.statusLine);
    EXPECT_EQ(a.Header("Content-Type"), kText);
    EXPECT_EQ(a.body, c.answer);
    expectCors(a, Cors::kNone);
  }
  EXPECT_TRUE(e2e::HasRecord(service.Stderr(), "[Log]: PMUHIUYBUYJM- @ " + text));
  // None of these requests reached the router, so there must be no finish line at all.
  EXPECT_EQ(CountOf(service.Stdout(), "Finish >> "), 0u);
  EXPECT_EQ(service.Stdout().find(password), std::string::npos);
  EXPECT_EQ(service.Stderr().find(password), std::string::npos);
}

}  // namespace
