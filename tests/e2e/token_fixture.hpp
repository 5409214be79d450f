#pragma once
// A service in token mode against the test database, with fake pivot, key and shop peers on one
// server, and the caller's side of the token route. Every answer the fixture fetched, and both
// of the service's streams, are searched for the test passwords when a test ends.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "e2e/sealing.hpp"
#include "support/http_client.hpp"
#include "support/http_test_server.hpp"
#include "support/mariadb_env.hpp"

namespace e2e {

inline constexpr std::string_view kPivotToken = "pivot-gt-1";
inline constexpr std::string_view kServiceApp = "c2VydmljZS1hcHA=";

// The pivot service ("/gate-token-get"), the key service ("/key-pair-get") and a shop page
// ("/shop") on one fake server; the test switches their answers between requests.
class Peers {
 public:
  Peers();
  void SetPivot(testsupport::CannedResponse r);
  void SetKey(testsupport::CannedResponse r);
  [[nodiscard]] std::string baseUrl() const { return server_.baseUrl(); }
  [[nodiscard]] std::vector<testsupport::RecordedRequest> RequestsTo(std::string_view target) const;

  static testsupport::CannedResponse Json(int status, std::string body);

 private:
  testsupport::CannedResponse answer(const testsupport::RecordedRequest& r);

  mutable std::mutex mu_;  // guards the two answers, set by the test, read by the server
  testsupport::CannedResponse pivot_;
  testsupport::CannedResponse key_;
  testsupport::HttpTestServer server_;  // last: its threads use the members above
};

class TokenMode : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Changes the service's settings before it starts.
  virtual void Adjust(Settings& settings) { (void)settings; }

  // The credentials of the test database, with parts replaced.
  [[nodiscard]] std::string Credentials(std::optional<int> port = std::nullopt,
                                        std::string_view database = "velmor_test",
                                        std::optional<std::string> password = std::nullopt) const;

  // POST /gate-token-get with the credentials (and the identity, when given) sealed to keys.
  test_support::HttpAnswer Issue(std::string_view credentialsJson,
                                 std::optional<std::string_view> identity,
                                 std::string_view clientId = "client",
                                 const std::vector<std::string>& headers = {});
  // POST /gate-token-get with the body as given.
  test_support::HttpAnswer IssueRaw(std::string_view body,
                                    const std::vector<std::string>& headers = {});
  // The token of a successful answer; empty (with a test failure) otherwise.
  std::string TokenOf(const test_support::HttpAnswer& a);
  // Issue + TokenOf.
  std::string NewToken(std::string_view credentialsJson, std::optional<std::string_view> identity);

  // A raw POST with the token in "GateToken" (no header when token is absent).
  RawAnswer Gated(std::string_view target, std::optional<std::string_view> token,
                  std::string_view body);

  void Remember(std::string text) { answers_.push_back(std::move(text)); }
  // The connection hint of the test database with the service's options.
  [[nodiscard]] std::string Hint(std::optional<int> port = std::nullopt,
                                 std::string_view database = "velmor_test") const;

  std::optional<testsupport::MariadbEnv> db_;
  BoxKeys keys_;
  std::optional<Peers> peers_;
  Service service_;
  std::vector<std::string> secrets_;  // texts that must never leave the service
  std::vector<std::string> answers_;
};

}  // namespace e2e
