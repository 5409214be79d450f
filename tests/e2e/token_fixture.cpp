/*
 * Runs the service for one test against the test database and one fake server that plays its
 * peers. SetUp must start the peers before the service, because the settings and the pivot answer
 * carry the server's address. Issue seals to keys_, the same pair the fake key service hands out,
 * so the service can open the boxes. IssueRaw and Gated store the bodies they receive in answers_,
 * and TearDown searches those and both output streams for the texts in secrets_.
 */
#include "e2e/token_fixture.hpp"

#include <regex>

namespace e2e {

// The handler keeps this, so the object must not change its address; the fixture builds it in
// place with emplace.
Peers::Peers() : server_([this](const testsupport::RecordedRequest& r) { return answer(r); }) {}

testsupport::CannedResponse Peers::Json(int status, std::string body) {
  testsupport::CannedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

void Peers::SetPivot(testsupport::CannedResponse r) {
  std::lock_guard lock(mu_);
  pivot_ = std::move(r);
}

void Peers::SetKey(testsupport::CannedResponse r) {
  std::lock_guard lock(mu_);
  key_ = std::move(r);
}

std::vector<testsupport::RecordedRequest> Peers::RequestsTo(std::string_view target) const {
  std::vector<testsupport::RecordedRequest> out;
  // The whole target is compared, query included, so "/shop?x=1" would not count as "/shop".
  for (auto& r : server_.requests()) {
    if (r.target == target) out.push_back(std::move(r));
  }
  return out;
}

testsupport::CannedResponse Peers::answer(const testsupport::RecordedRequest& r) {
  // The answer is copied out under the lock, so a test can replace it while a request is being
  // served.
  std::lock_guard lock(mu_);
  if (r.target == "/gate-token-get") return pivot_;
  if (r.target == "/key-pair-get") return key_;
  testsupport::CannedResponse page;
  if (r.target == "/shop") {
    page.headers = {{"Content-Type", "text/html"}};
    page.body = "<html><body><h1>Plain shop</h1></body></html>";
  } else {
    page.status = 404;
  }
  return page;
}

void TokenMode::SetUp() {
  db_ = testsupport::MariadbFromEnv();
  // Skipping returns from SetUp with db_ empty and no service started. TearDown still runs and
  // uses db_ to notice this.
  if (!db_) GTEST_SKIP() << "no test database (run through ctest)";
  secrets_.push_back(db_->password);
  // The keys must exist before Adjust, since a derived fixture may put them into the settings.
  keys_ = NewBoxKeys();
  peers_.emplace();
  // ApiUrl names this same server, so the key request that follows also arrives here.
  peers_->SetPivot(Peers::Json(200, "{\"ApiUrl\":\"" + peers_->baseUrl() + "\",\"GateToken\":\"" +
                                        std::string(kPivotToken) + "\"}"));
  peers_->SetKey(Peers::Json(200, "{\"KeyPair\":\"" + keys_.KeyPairBase64() + "\"}"));

  Settings s = BaseSettings();
  s.insert(s.end(), {{"SsoConnString", peers_->baseUrl()},
                     {"SsoAppBase64", std::string(kServiceApp)},
                     {"DBOptionString", "?timeout=5s"}});
  // Runs after the common settings are in, so an override can append to the full list.
  Adjust(s);
  ASSERT_EQ(service_.Start(s), "");
}

void TokenMode::TearDown() {
  if (!db_) return;
  std::string out = service_.Stdout();
  std::string err = service_.Stderr();
  for (const std::string& secret : secrets_) {
    SCOPED_TRACE("secret " + secret);
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
    for (const std::string& a : answers_) EXPECT_EQ(a.find(secret), std::string::npos) << a;
  }
}

std::string TokenMode::Credentials(std::optional<int> port, std::string_view database,
                                   std::optional<std::string> password) const {
  // An absent port or password falls back to the real one.
  return CredentialsJson("127.0.0.1", port.value_or(db_->port), db_->user, database,
                         password.value_or(db_->password));
}

std::string TokenMode::Hint(std::optional<int> port, std::string_view database) const {
  return "(127.0.0.1:" + std::to_string(port.value_or(db_->port)) + ")/" + std::string(database) +
         "?timeout=5s";
}

test_support::HttpAnswer TokenMode::Issue(std::string_view credentialsJson,
                                          std::optional<std::string_view> identity,
                                          std::string_view clientId,
                                          const std::vector<std::string>& headers) {
  // Without an identity AppBase64 is an empty text, not a sealed empty message.
  std::string body =
      "{\"ClientId\":" + JsonQuoted(clientId) +
      ",\"BeforeBase64\":" + JsonQuoted(SealBase64(credentialsJson, keys_)) +
      ",\"AppBase64\":" + JsonQuoted(identity ? SealBase64(*identity, keys_) : std::string()) + "}";
  return IssueRaw(body, headers);
}

test_support::HttpAnswer TokenMode::IssueRaw(std::string_view body,
                                             const std::vector<std::string>& headers) {
  auto a = test_support::Post(service_.Url("/gate-token-get"), body, headers);
  Remember(a.body);
  return a;
}

std::string TokenMode::TokenOf(const test_support::HttpAnswer& a) {
  static const std::regex kToken(R"re(\{"GateToken":"([A-Za-z0-9_-]{20})"\})re");
  std::smatch m;
  // regex_match must cover the whole body, so an extra member or a trailing newline fails.
  // ADD_FAILURE does not stop the test; callers check for an empty token.
  if (a.status != 200 || !std::regex_match(a.body, m, kToken)) {
    ADD_FAILURE() << "no token: " << a.status << " " << a.body << " " << a.error;
    return {};
  }
  return m[1].str();
}

std::string TokenMode::NewToken(std::string_view credentialsJson,
                                std::optional<std::string_view> identity) {
  return TokenOf(Issue(credentialsJson, identity));
}

RawAnswer TokenMode::Gated(std::string_view target, std::optional<std::string_view> token,
                           std::string_view body) {
  std::vector<std::string> headers;
  // An empty token still sends the header, which the gate tells apart from no header.
  if (token) headers.push_back("GateToken: " + std::string(*token));
  RawAnswer a = RawPost(service_.port(), target, body, headers);
  Remember(a.body);
  return a;
}

}  // namespace e2e
