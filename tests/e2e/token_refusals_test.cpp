// The gate in token mode: every refusal once, with its exact status line, text and log records;
// refusals carry no CORS headers and write no finish line.
#include <gtest/gtest.h>

#include "e2e/token_fixture.hpp"

namespace e2e {
namespace {

// True when records holds want as one contiguous run.
bool holdsRun(const std::vector<std::string>& records, const std::vector<std::string>& want) {
  // An empty run is found in any list, even an empty one.
  if (want.empty()) return true;
  // Adding on the left avoids an unsigned subtraction: with 1 record and 2 wanted, the loop never
  // starts instead of wrapping around. Records before or after the run are allowed, records inside
  // it are not.
  for (std::size_t i = 0; i + want.size() <= records.size(); ++i) {
    if (std::equal(want.begin(), want.end(), records.begin() + static_cast<std::ptrdiff_t>(i))) {
      return true;
    }
  }
  return false;
}

TEST_F(TokenMode, GateRefusals) {
  const int dead = testsupport::FreeLoopbackPort();
  ASSERT_NE(dead, 0);
  // The connection string has the form user:password@tcp(host:port)/database, so a password
  // containing "@tcp" makes its split ambiguous. As a secret it is also searched for in TearDown.
  const std::string atTcpPassword = "pw@tcpx-9";
  secrets_.push_back(atTcpPassword);

  // The sub ids differ in their permission rows: 17 may call "/item-url-scrap", 18 has two rows
  // for it, and 19 has none for "/solution-type-get".
  const std::string t17 = NewToken(Credentials(), "client:17");
  const std::string t18 = NewToken(Credentials(), "client:18");
  const std::string t19 = NewToken(Credentials(), "client:19");
  const std::string t0 = NewToken(Credentials(), std::nullopt);
  const std::string tAtTcp =
      NewToken(Credentials(std::nullopt, "velmor_test", atTcpPassword), std::nullopt);
  // Issuing does not need a reachable database: this token is handed out although its port is
  // dead, and the failure shows at the gate.
  const std::string tDead = NewToken(Credentials(dead), std::nullopt);
  const std::string tNoTables = NewToken(Credentials(std::nullopt, "velmor_empty"), "client:17");
  // NewToken reports a failure without stopping, so the test stops here before an empty token
  // could distort the cases.
  for (const std::string* t : {&t17, &t18, &t19, &t0, &tAtTcp, &tDead, &tNoTables}) {
    ASSERT_FALSE(t->empty());
  }

  // Written once the database connection stands; the refusals after that point expect it first.
  const std::string bound = "[Log]: ASDFASFQFE @ YDB connection in " + Hint();
  const std::string deadText = "YDB connection Fail in " + Hint(dead);
  const std::string noTable =
      "Query issue.  * Error 1146 (42S02): Table 'velmor_empty.pro_member_app' doesn't exist";
  // Shared by the missing and the doubled row: the gate wants exactly one.
  const std::string noRow = "App Permission Denied: App Api Record Issue  * ";
  struct Case {
    std::string_view name;
    std::string target;  // unique per row
    std::optional<std::string> token;
    std::string body;
    std::string_view statusLine;
    std::string text;
    std::vector<std::string> records;  // written in this order by the request
  };
  // The rows follow the gate's stages: finding the token (505), splitting the connection string
  // (507), connecting (600), and the permission query (508). A row's records are the least it must
  // write, so "empty token" would also pass with another record in front. The last row shows that
  // an unrouted path without permission gets the gate's 508, not the 709 expected for "/nowhere"
  // below.
  const Case cases[] = {
      {"no token header",
       "/solution-type-get?r=1",
       std::nullopt,
       "{}",
       "HTTP/1.1 505 HTTP Version Not Supported",
       "GateToken Not Found: ",
       {"[Cnd]: ASDFQWERCAA @ MDB.View Not Fount in Key:  * not found",
        "[Log]: QWFAECAFVD @ GateToken Not Found: "}},
      {"empty token",
       "/item-url-scrap?r=2",
       "",
       "{}",
       "HTTP/1.1 505 HTTP Version Not Supported",
       "GateToken Not Found: ",
       {"[Log]: QWFAECAFVD @ GateToken Not Found: "}},
      {"unknown token",
       "/gate-token-test?r=3",
       "no-such-token-000000",
       "{}",
       "HTTP/1.1 505 HTTP Version Not Supported",
       "GateToken Not Found: no-such-token-000000",
       {"[Cnd]: ASDFQWERCAA @ MDB.View Not Fount in Key: no-such-token-000000 * not found",
        "[Log]: QWFAECAFVD @ GateToken Not Found: no-such-token-000000"}},
      {"password holding @tcp",
       "/solution-type-get?r=4",
       tAtTcp,
       "{}",
       "HTTP/1.1 507 Insufficient Storage",
       "connString format mismatch: ",
       {"[Log]: ASDFQEWFA @ connString format mismatch: "}},
      {"database down",
       "/solution-type-get?r=5",
       tDead,
       "{}",
       "HTTP/1.1 600 status code 600",
       deadText,
       {"[Log]: PMUHIUYBUYJM- @ " + deadText}},
      {"no permission row",
       "/solution-type-get?r=6",
       t19,
       "{}",
       "HTTP/1.1 508 Loop Detected",
       noRow,
       {bound, "[Cnd]: 34445ef34r @ App Api Record Issue  * "}},
      {"two permission rows",
       "/item-url-scrap?r=7",
       t18,
       "{}",
       "HTTP/1.1 508 Loop Detected",
       noRow,
       {bound, "[Cnd]: 34445ef34r @ App Api Record Issue  * "}},
      {"permission tables missing",
       "/solution-type-get?r=8",
       tNoTables,
       "{}",
       "HTTP/1.1 508 Loop Detected",
       "App Permission Denied: " + noTable,
       {"[Log]: ASDFASFQFE @ YDB connection in " + Hint(std::nullopt, "velmor_empty"),
        "[Cnd]: 3f0oijhbfre @ " + noTable}},
      {"unknown path is checked by the gate first",
       "/nowhere?r=9",
       t19,
       "",
       "HTTP/1.1 508 Loop Detected",
       noRow,
       {bound}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream keeps growing over the whole test, so the count marks where this request's
    // records begin.
    std::size_t before = LogRecords(service_.Stderr()).size();
    RawAnswer a = Gated(c.target, c.token, c.body);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.statusLine, c.statusLine);
    EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(a.body, c.text);
    EXPECT_FALSE(a.HasHeader("Vary"));
    EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Origin"));
    // The distinct query ties the count to this request, and the comma keeps "r=1" from matching a
    // longer number.
    EXPECT_EQ(CountOf(service_.Stdout(), "uri=" + c.target + ","), 0u);
    std::vector<std::string> records = LogRecords(service_.Stderr());
    // Without this cut a row could pass on its predecessor's records: the no-row and two-row cases
    // expect the same two.
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(holdsRun(records, c.records)) << testing::PrintToString(records);
  }

  // Tokens the gate lets through reach the intake's own checks.
  struct Pass {
    std::string target;
    std::string token;
    std::string body;
    std::string_view statusLine;
  };
  // None of these statuses is one of the gate's refusals, so seeing them proves the request got
  // past it. t0 needs no permission row, which lets it reach the unknown path; t17 passes by its
  // rows, and its empty body is then refused with 800.
  const Pass passes[] = {
      {"/nowhere", t0, "", "HTTP/1.1 709 status code 709"},
      {"/item-url-scrap", t17, "", "HTTP/1.1 800 status code 800"},
      {"/gate-token-test", t17, "{}", "HTTP/1.1 200 OK"},
  };
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.target);
    RawAnswer a = Gated(p.target, p.token, p.body);
    EXPECT_EQ(a.statusLine, p.statusLine);
  }
}

}  // namespace
}  // namespace e2e
