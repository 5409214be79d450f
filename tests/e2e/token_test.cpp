// The token flow of the running service: issuing a token from real sealed boxes through the fake
// pivot and key services, using it on gated routes, reading it back with the password hidden,
// and every refusal of the token route itself.
#include <gtest/gtest.h>

#include "e2e/token_fixture.hpp"

namespace e2e {
namespace {

constexpr std::string_view kJson = "application/json; charset=UTF-8";
constexpr std::string_view kText = "text/plain; charset=UTF-8";

// The stored record as "/gate-token-test" shows it: every member in order, the password hidden.
std::string shownRecord(std::string_view connString, std::string_view remoteIp,
                        std::string_view frontIp, std::string_view frontHost,
                        std::string_view referer, long subId) {
  // The expected body is built as text, not parsed, so member order and spacing are compared too.
  std::string out =
      "{\"ConnString\":" + JsonQuoted(connString) + ",\"RemoteIp\":" + JsonQuoted(remoteIp) +
      ",\"DeviceDesc\":\"\",\"FrontIp\":" + JsonQuoted(frontIp) +
      ",\"FrontHost\":" + JsonQuoted(frontHost) + ",\"Referer\":" + JsonQuoted(referer) +
      ",\"SsoSubId\":" + std::to_string(subId);
  // These members are numbers that stay 0 in a fresh record. Their order here is the order in the
  // answer.
  for (std::string_view field :
       {"UserId", "UserPermId", "MemberId", "MemberPermId", "SgroupId", "BranchId", "StorageId",
        "AgroupId", "MemberBuyerId", "SalesQtyPoint", "SalesPrcPoint", "SalesAmtPoint",
        "PurchQtyPoint", "PurchPrcPoint", "PurchAmtPoint", "StockQtyPoint", "StockPrcPoint",
        "StockAmtPoint", "AccAmtPoint"}) {
    out += ",\"" + std::string(field) + "\":0";
  }
  return out + ",\"OfcCode\":\"\"}";
}

std::string body(std::string_view clientId, std::string_view before, std::string_view app) {
  // Takes the two Base64 members as they are, unlike Issue, which seals them. That allows broken
  // texts such as "*" to be sent.
  return "{\"ClientId\":" + JsonQuoted(clientId) + ",\"BeforeBase64\":" + JsonQuoted(before) +
         ",\"AppBase64\":" + JsonQuoted(app) + "}";
}

TEST_F(TokenMode, TokenIsIssuedUsedAndShownWithThePasswordHidden) {
  // Each header should end up in a different member of the stored record, checked below, except
  // X-Real-IP: its address must lose to the first one in X-Forwarded-For.
  const std::vector<std::string> front = {
      "FrontendHost: front.example", "RemoteIp: 10.9.8.7", "Referer: http://front.example/page",
      "X-Forwarded-For: 192.0.2.7, 198.51.100.1", "X-Real-IP: 203.0.113.9"};
  auto issued = Issue(Credentials(), "client:17", "client", front);
  ASSERT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(issued.Header("Content-Type"), kJson);
  EXPECT_EQ(issued.Header("Access-Control-Allow-Origin"), "*");
  const std::string token = TokenOf(issued);
  ASSERT_FALSE(token.empty());
  std::string out = service_.Stdout();
  // The first line prints the identity whole, the second the number parsed from after the colon.
  EXPECT_EQ(CountOf(out, "clientid: client:17\nssoSubId: 17\n"), 1u) << out;
  EXPECT_EQ(CountOf(out, FinishLine("POST", "/gate-token-get", 200)), 1u) << out;

  // What the peers were asked.
  auto pivot = peers_->RequestsTo("/gate-token-get");
  ASSERT_EQ(pivot.size(), 1u);
  EXPECT_EQ(pivot[0].method, "POST");
  EXPECT_EQ(pivot[0].header("Content-Type"), "application/json");
  // The SsoAppBase64 setting is passed on as it stands.
  EXPECT_EQ(pivot[0].body,
            "{\"AppType\":\"Main\",\"AppBase64\":\"" + std::string(kServiceApp) + "\"}");
  auto key = peers_->RequestsTo("/key-pair-get");
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].method, "POST");
  // The token from the pivot's answer authorises the key request, which links the two exchanges.
  EXPECT_EQ(key[0].header("GateToken"), kPivotToken);
  EXPECT_EQ(key[0].header("RemoteIp"), "localhost");
  EXPECT_EQ(key[0].header("Referer"), "http://localhost");
  EXPECT_FALSE(key[0].hasHeader("Content-Type"));
  EXPECT_EQ(key[0].body, "{\"ClientId\":\"client\"}");

  // The application may call the route: the permission row is found, the handler answers.
  RawAnswer scraped =
      Gated("/solution-type-get", token, "{\"Url\":\"" + peers_->baseUrl() + "/shop\"}");
  // The Url in the request is the fake shop page, whose plain heading should match no known shop
  // system.
  ASSERT_EQ(scraped.error, "");
  EXPECT_EQ(scraped.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(scraped.body, "{\"SolutionType\":\"OTHERS\",\"ThemeType\":\"generic\"}\n");
  EXPECT_TRUE(HasRecord(service_.Stderr(), "[Log]: ASDFASFQFE @ YDB connection in " + Hint()));

  RawAnswer shown = Gated("/gate-token-test", token, "{}");
  ASSERT_EQ(shown.error, "");
  EXPECT_EQ(shown.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(shown.Header("Content-Type"), kJson);
  EXPECT_EQ(shown.body, shownRecord("velmor:****@tcp" + Hint(), "10.9.8.7", "192.0.2.7",
                                    "front.example", "http://front.example/page", 17));

  // No permission row for this path: refused before the router is reached.
  RawAnswer denied = Gated("/dummydummy-pick", token, "");
  EXPECT_EQ(denied.statusLine, "HTTP/1.1 508 Loop Detected");
  EXPECT_EQ(denied.body, "App Permission Denied: App Api Record Issue  * ");
  EXPECT_TRUE(HasRecord(service_.Stderr(), "[Cnd]: 34445ef34r @ App Api Record Issue  * "));

  // A second token: the cached pivot answer is used, the key pair is fetched again.
  auto again = Issue(Credentials(), std::nullopt);
  const std::string second = TokenOf(again);
  ASSERT_FALSE(second.empty());
  // The same credentials give a new token, not the earlier one.
  EXPECT_NE(second, token);
  // Printed when the pivot's token is taken from the cache: the first issue had nothing cached, so
  // one line is expected after two issues.
  EXPECT_EQ(CountOf(service_.Stdout(), "GateToken already is in the ARRAY\n"), 1u);
  EXPECT_EQ(peers_->RequestsTo("/gate-token-get").size(), 1u);
  EXPECT_EQ(peers_->RequestsTo("/key-pair-get").size(), 2u);

  // Without an identity the sub id is 0: no permission query, the intake answers the path.
  RawAnswer unknown = Gated("/nowhere", second, "");
  EXPECT_EQ(unknown.statusLine, "HTTP/1.1 709 status code 709");
  RawAnswer plain = Gated("/gate-token-test", second, "null");
  EXPECT_EQ(plain.body, shownRecord("velmor:****@tcp" + Hint(), "", "127.0.0.1", "", "", 0));
}

TEST_F(TokenMode, TokenRouteRefusals) {
  const std::string creds = Credentials();
  // Valid credentials for the identity rows, so that the identity is what fails there.
  const std::string sealed = SealBase64(creds, keys_);
  // A pair the service never learns: boxes sealed to it are well formed but do not open.
  const BoxKeys other = NewBoxKeys();
  struct Case {
    std::string_view name;
    std::string clientId;
    std::string app;
    std::string before;
    // Identifies the check that refused. It appears in the log record, not in the answer.
    std::string_view tag;
    std::string text;
  };
  // The identity is checked first: the row with "*" as credentials still reports the identity's
  // error. The credentials rows leave the identity empty, which skips its checks. In "not base64!"
  // the first illegal character is the space, at byte 3. Ten bytes are fewer than the 48 a sealed
  // box adds, so that identity cannot be opened. 9223372036854775808 is one more than the largest
  // 64-bit signed integer. Empty credentials are valid Base64 of nothing, so they fail as a box
  // and not as an encoding.
  const Case cases[] = {
      {"identity not Base64", "client", "not base64!", sealed, "2l3krhjo21",
       "AppBase64 Decryption Failure-App1:  illegal base64 data at input byte 3"},
      {"identity sealed to another key", "client", SealBase64("client:17", other), sealed,
       "65afdfaefad", "AppBase64 Decryption Failure-App2, boxRet: -1"},
      {"identity shorter than a box", "client", Base64("0123456789"), sealed, "65afdfaefad",
       "AppBase64 Decryption Failure-App2, boxRet: -1"},
      {"identity checked before the credentials", "client", Base64("0123456789"), "*",
       "65afdfaefad", "AppBase64 Decryption Failure-App2, boxRet: -1"},
      {"two separators", "client", SealBase64("client:17:3", keys_), sealed, "123p9yhsdoeu",
       "Too many ':' separators : "},
      {"sub id not a number", "client", SealBase64("client:x", keys_), sealed, "01yhvhd932ur",
       "SsoSubId is not integer:  parsing \"x\": invalid syntax"},
      {"empty sub id", "client", SealBase64("client:", keys_), sealed, "01yhvhd932ur",
       "SsoSubId is not integer:  parsing \"\": invalid syntax"},
      {"sub id out of range", "client", SealBase64("client:9223372036854775808", keys_), sealed,
       "01yhvhd932ur",
       "SsoSubId is not integer:  parsing \"9223372036854775808\": value out of range"},
      {"client id differs in case", "client", SealBase64("Client:17", keys_), sealed, "35dswrjuq3d",
       "AppBase64 ClientId mismatch Failure-App3: "},
      {"credentials not Base64", "client", "", "*", "4556fdeq3",
       "Decryption Failure-3:  illegal base64 data at input byte 0"},
      {"no credentials", "client", "", "", "bvsgrere",
       "Decryption Failure-4(Wrong BB64Key): boxRet:-1"},
      {"credentials sealed to another key", "client", "", SealBase64(creds, other), "bvsgrere",
       "Decryption Failure-4(Wrong BB64Key): boxRet:-1"},
      {"port as a text", "client", "", SealBase64(R"({"Port":"3306"})", keys_), "2234sdfafae",
       "Decryption Failure-5: json: cannot unmarshal string into field Credentials.Port of type "
       "int64"},
      {"text after the credentials", "client", "", SealBase64("{} x", keys_), "2234sdfafae",
       "Decryption Failure-5: invalid character 'x' after top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows all end in the same finish line, so it is counted before and after, and one more is
    // expected.
    std::size_t finishedBefore =
        CountOf(service_.Stdout(), FinishLine("POST", "/gate-token-get", 505));
    auto a = IssueRaw(body(c.clientId, c.before, c.app));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, 505);
    EXPECT_EQ(a.Header("Content-Type"), kText);
    EXPECT_EQ(a.body, c.text);
    // Unlike the gate's refusals, those of the route itself carry the CORS header and write a
    // finish line.
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(CountOf(service_.Stdout(), FinishLine("POST", "/gate-token-get", 505)),
              finishedBefore + 1);
    EXPECT_TRUE(HasRecord(service_.Stderr(), "[Log]: " + std::string(c.tag) + " @ " + c.text));
  }
}

TEST_F(TokenMode, IdentityForms) {
  struct Case {
    std::string_view name;
    std::optional<std::string> identity;
    std::string_view lines;  // what the route prints for it; empty when nothing
  };
  // Double quotes are dropped wherever they stand, so cli"ent:1"7 is read as client:17. The sub id
  // is parsed as a signed number: "+8" prints as 8 while the clientid line keeps the plus sign.
  // Without a colon the sub id is 0.
  const Case cases[] = {
      {"client id alone", "client", "clientid: client\nssoSubId: 0\n"},
      {"written as a JSON string", "\"client:17\"", "clientid: client:17\nssoSubId: 17\n"},
      {"quotes anywhere", "cli\"ent:1\"7", "clientid: client:17\nssoSubId: 17\n"},
      {"negative sub id", "client:-5", "clientid: client:-5\nssoSubId: -5\n"},
      {"sub id with a plus sign", "client:+8", "clientid: client:+8\nssoSubId: 8\n"},
      {"no identity", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Remembers the length of the output so that only this request's part is examined. Two rows
    // print the same lines, and a count over the whole output would find them twice.
    std::size_t before = service_.Stdout().size();
    auto a = Issue(Credentials(), c.identity);
    EXPECT_EQ(a.status, 200) << a.body;
    std::string printed = service_.Stdout().substr(before);
    // Without an identity the route must not print a clientid line at all, not even an empty one.
    if (c.lines.empty()) {
      EXPECT_EQ(printed.find("clientid:"), std::string::npos) << printed;
    } else {
      EXPECT_EQ(CountOf(printed, c.lines), 1u) << printed;
    }
  }
}

TEST_F(TokenMode, KeyServiceFailures) {
  // The same answers SetUp installs, repeated here so that rows can break one service while the
  // other stays good.
  const std::string pivotOk = "{\"ApiUrl\":\"" + peers_->baseUrl() + "\",\"GateToken\":\"" +
                              std::string(kPivotToken) + "\"}";
  const std::string keyOk = "{\"KeyPair\":\"" + keys_.KeyPairBase64() + "\"}";
  // Errors nest: the outer function's text wraps that of the function it called, so the expected
  // texts are joined from these pieces.
  const std::string inKeyPairGet = "[Error]:  Function Run from locals.GuestKeyPairGet   (Err): ";
  const std::string inGateTokenGet = " Function Run from locals.GuestGateTokenGet  ";
  struct Case {
    std::string_view name;
    std::string pivotBody;
    int pivotStatus;
    std::string keyBody;
    int keyStatus;
    int status;
    std::string text;    // empty for a token
    std::string record;  // a record the failure writes; empty for none
    // Requests this row alone causes. The number depends on whether an earlier row left a pivot
    // token in the cache, so the order of the rows matters.
    std::size_t pivotAsked;
    std::size_t keyAsked;
  };
  // Rows 1 and 2 fail at the pivot: nothing is cached and the key service is not asked (1, 0). Row
  // 3 gets a token, but the 403 from the key service discards it, so row 4 asks both again (1, 1).
  // A bad key pair does not discard the token, so from row 5 on only the key service is asked (0,
  // 1). The last row succeeds with that same token, which shows that a failed key fetch leaves
  // nothing behind to block the next one.
  const Case cases[] = {
      {"pivot refuses", "pivot refuses", 500, keyOk, 200, 505,
       "Remote KeyPair Failure " + inKeyPairGet + inGateTokenGet,
       "[Log]: 87ty344ra3-Request Fail pivot refuses @ " + inGateTokenGet, 1, 0},
      {"pivot answer not JSON", "oops", 200, keyOk, 200, 505,
       "Remote KeyPair Failure " + inKeyPairGet + "[Error]: " + inGateTokenGet +
           " (Err): invalid character 'o' looking for beginning of value",
       "[Log]: 45425fd34sd-Json Format " + peers_->baseUrl() + "/gate-token-get @ " +
           inGateTokenGet,
       1, 0},
      {"key service refuses", pivotOk, 200, "no key for you", 403, 505,
       "Remote KeyPair Failure  Function Run from locals.GuestKeyPairGet  ",
       "[Log]: 09665gsre3-Request Fail no key for you @  Function Run from "
       "locals.GuestKeyPairGet  ",
       1, 1},
      // The refusal emptied the cached token: the pivot service is asked again.
      {"answer without a key pair", pivotOk, 200, "{}", 200, 505,
       "Decryption Failure-2:  keypair length must be 64",
       "[Log]: 56432d5vd @ Decryption Failure-2:  keypair length must be 64", 1, 1},
      {"key pair not Base64", pivotOk, 200, "{\"KeyPair\":\"@@@@\"}", 200, 505,
       "Decryption Failure-1 illegal base64 data at input byte 0",
       "[Log]: ertjhdssfwew @ Decryption Failure-1 illegal base64 data at input byte 0", 0, 1},
      {"key pair of 63 bytes", pivotOk, 200,
       "{\"KeyPair\":\"" + Base64(std::string(63, 'k')) + "\"}", 200, 505,
       "Decryption Failure-2:  keypair length must be 64", "", 0, 1},
      {"key answer not JSON", pivotOk, 200, "zzz", 200, 505,
       "Remote KeyPair Failure " + inKeyPairGet +
           "invalid character 'z' looking for beginning of value",
       "[Log]: 9074tf32de @  Function Run from locals.GuestKeyPairGet  ", 0, 1},
      {"key service answers again", pivotOk, 200, keyOk, 200, 200, "", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both answers are set before the counts are taken and the request is sent, so nothing from
    // the row before carries over except the service's own cache.
    peers_->SetPivot(Peers::Json(c.pivotStatus, c.pivotBody));
    peers_->SetKey(Peers::Json(c.keyStatus, c.keyBody));
    std::size_t pivotBefore = peers_->RequestsTo("/gate-token-get").size();
    std::size_t keyBefore = peers_->RequestsTo("/key-pair-get").size();
    // With no identity, the credentials are the first thing the fetched key pair has to open.
    auto a = Issue(Credentials(), std::nullopt);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, c.status);
    if (c.text.empty()) {
      EXPECT_FALSE(TokenOf(a).empty());
    } else {
      EXPECT_EQ(a.body, c.text);
    }
    // The whole log is searched, including earlier rows. The 63-byte row has the same text as the
    // row without a key pair, so a match would prove nothing, and it names no record.
    if (!c.record.empty()) {
      EXPECT_TRUE(HasRecord(service_.Stderr(), c.record)) << c.record;
    }
    // The fake server keeps its requests for the whole test, so the difference gives this row's
    // share.
    EXPECT_EQ(peers_->RequestsTo("/gate-token-get").size() - pivotBefore, c.pivotAsked);
    EXPECT_EQ(peers_->RequestsTo("/key-pair-get").size() - keyBefore, c.keyAsked);
  }
}

// Sends the pivot request to a port without a listener, so the exchange fails while connecting.
// The fake peers still run, which lets the test show that the key service was not asked.
class PivotDown : public TokenMode {
 protected:
  void Adjust(Settings& s) override {
    dead_ = testsupport::FreeLoopbackPort();
    // Added after the address SetUp put in the list; the test expects this later entry to be the
    // one used.
    s.push_back({"SsoConnString", "http://127.0.0.1:" + std::to_string(dead_)});
  }
  int dead_ = 0;
};

TEST_F(PivotDown, FailureTextNestsThePivotExchange) {
  auto a = Issue(Credentials(), "client:17");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.status, 505);
  // The innermost text, from the HTTP helper. The key function's text wraps the gate token
  // function's, which wraps this one.
  const std::string inner =
      " Function Run Error in The HTTP request failed with error "
      "locals.HttpResponseSimplePost ";
  // The middle of the text comes from the failed connection and may vary, so just the fixed start,
  // the closing space and the address are checked.
  EXPECT_TRUE(a.body.starts_with(
      "Remote KeyPair Failure [Error]:  Function Run from locals.GuestKeyPairGet   (Err): "
      "[Error]:  Function Run from locals.GuestGateTokenGet   (Err): " +
      inner))
      << a.body;
  EXPECT_TRUE(a.body.ends_with(" ")) << a.body;
  EXPECT_NE(a.body.find("127.0.0.1"), std::string::npos) << a.body;
  bool logged = false;
  // The log record ends in the same variable text, so it is matched by its beginning.
  for (const std::string& r : LogRecords(service_.Stderr())) {
    logged = logged || r.starts_with("[Log]: 65rfg0csdew @ " + inner);
  }
  EXPECT_TRUE(logged) << service_.Stderr();
  // Without a pivot token there is nothing to authorise a key request, so none may be sent.
  EXPECT_TRUE(peers_->RequestsTo("/key-pair-get").empty());
}

// The local key pair and a driver the engine does not know.
class LocalKeyPair : public TokenMode {
 protected:
  // keys_ is already filled when SetUp calls this. The service gets the pair Issue seals to, so
  // the boxes open without the key service. The unknown DbType does no harm until a gated request
  // opens the database.
  void Adjust(Settings& s) override {
    s.insert(
        s.end(),
        {{"IsLocalKeyPair", "Yes"}, {"LocalKeyPair", keys_.KeyPairBase64()}, {"DbType", "pgsql"}});
  }
};

TEST_F(LocalKeyPair, TokenWithoutPeersThenEngineOpenError) {
  // Issuing succeeds despite the unknown driver, because this step opens no database.
  auto a = Issue(Credentials(), "client:17");
  const std::string token = TokenOf(a);
  ASSERT_FALSE(token.empty());
  // Printed when the pair comes from the settings; the empty request lists below confirm that
  // neither peer was used.
  EXPECT_EQ(CountOf(service_.Stdout(), "LocalKeyPair:\n"), 1u);
  EXPECT_TRUE(peers_->RequestsTo("/gate-token-get").empty());
  EXPECT_TRUE(peers_->RequestsTo("/key-pair-get").empty());

  RawAnswer refused = Gated("/solution-type-get", token, "{}");
  ASSERT_EQ(refused.error, "");
  // The status is the one used for an unreachable database; the text tells the two apart, since
  // here the engine fails before any connection is tried.
  EXPECT_EQ(refused.statusLine, "HTTP/1.1 600 status code 600");
  EXPECT_EQ(refused.Header("Content-Type"), kText);
  EXPECT_EQ(refused.body, "DBEngine Open Error");
  EXPECT_TRUE(HasRecord(service_.Stderr(), "[Log]: ADASEF @ DBEngine Open Error"));
}

}  // namespace
}  // namespace e2e
