// TLS mode of the HTTP front: serving HTTP/1.1 with a certificate the test makes, the exact
// switch value that selects it, and the fatal end when the files are missing or unusable.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/e2e_support.hpp"
#include "support/http_client.hpp"

namespace {

using e2e::CountOf;
using e2e::LogRecords;

// A self-signed certificate and its key as cert.pem and key.pem in dir.
bool makeCertificate(const std::string& dir) {
  // The && chain makes a failed cd count as failure too. -nodes leaves the key without a
  // passphrase, and openssl's messages go to a log in dir. The path stands in single quotes, so it
  // must not contain one itself.
  std::string cmd = "cd '" + dir +
                    "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                    "-nodes -days 2 -subj /CN=127.0.0.1 -keyout key.pem -out cert.pem "
                    ">openssl.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// mode is passed on unchanged, so that near misses of "Yes" can be tried. Port 0 lets the system
// choose; tests ask the service for the real port.
e2e::Settings tlsSettings(std::string_view mode, std::string chain, std::string key) {
  e2e::Settings s = e2e::BaseSettings();
  s.insert(s.end(), {{"SslMode", std::string(mode)},
                     {"SslConnect", "127.0.0.1:0"},
                     {"SslFullChain", std::move(chain)},
                     {"SslPrivate", std::move(key)},
                     // Token route answers without any peer: the local key pair is empty.
                     {"IsLocalKeyPair", "Yes"},
                     {"LocalKeyPair", ""}});
  return s;
}

TEST(TlsMode, ServesHttp11WithTheConfiguredCertificate) {
  e2e::Service service;
  // The files must exist before Start, in the service's own directory, where the relative names in
  // the settings are looked up.
  ASSERT_TRUE(makeCertificate(service.dir()));
  ASSERT_EQ(service.Start(tlsSettings("Yes", "cert.pem", "key.pem")), "");
  const std::string base = "https://127.0.0.1:" + std::to_string(service.port());
  // The line has to show the port really bound, not the configured 0.
  EXPECT_NE(service.Stdout().find(
                "⇨ https server started on 127.0.0.1:" + std::to_string(service.port()) + "\n"),
            std::string::npos);
  EXPECT_TRUE(e2e::HasRecord(service.Stderr(), "[OK]: SSL(HTTPS) Mode Started !!"));

  struct Case {
    std::string_view name;
    std::string target;
    std::string body;
    long status;
    std::string answer;
    bool routed;
  };
  // The first and last rows share status 505, so the status does not tell them apart: only the
  // routed answer has the CORS header and a finish line. The last row is refused by the gate
  // because no GateToken is sent.
  const Case cases[] = {
      {"routed answer", "/gate-token-get?tls", "{}", 505,
       "Decryption Failure-2:  keypair length must be 64", true},
      {"intake answer", "/gate-token-get?empty", "", 800,
       " Json Format mismatches in /gate-token-get  EOF", false},
      {"gate answer", "/nowhere", "", 505, "GateToken Not Found: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = test_support::Post(base + c.target, c.body);
    ASSERT_EQ(a.error, "");
    // 11 stands for HTTP/1.1, as 20 does for HTTP/2 in the next test.
    EXPECT_EQ(a.httpVersion, 11);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(a.body, c.answer);
    // An absent header reads as empty text.
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), c.routed ? "*" : "");
    EXPECT_EQ(CountOf(service.Stdout(), e2e::FinishLine("POST", c.target, int(c.status))),
              c.routed ? 1u : 0u);
  }
}

// ALPN offers "h2" first: a client that prefers it must be answered over HTTP/2.
TEST(TlsMode, ClientsPreferringHttp2AreServed) {
  e2e::Service service;
  ASSERT_TRUE(makeCertificate(service.dir()));
  ASSERT_EQ(service.Start(tlsSettings("Yes", "cert.pem", "key.pem")), "");
  test_support::HttpOptions h2;
  h2.http2 = true;
  auto a = test_support::Post(
      "https://127.0.0.1:" + std::to_string(service.port()) + "/gate-token-get", "", {}, h2);
  ASSERT_EQ(a.error, "");
  // A fallback to HTTP/1.1 would give 11 here, so this shows that HTTP/2 was really negotiated;
  // the answer itself is the same in both.
  EXPECT_EQ(a.httpVersion, 20);
  EXPECT_EQ(a.status, 800);
  EXPECT_EQ(a.body, " Json Format mismatches in /gate-token-get  EOF");
}

TEST(TlsMode, OnlyTheExactValueYesSelectsTls) {
  // Case, a trailing blank and an empty value each fall back to plain mode without an error.
  for (std::string_view mode : {"yes", "YES", "Yes ", ""}) {
    SCOPED_TRACE("SslMode \"" + std::string(mode) + "\"");
    e2e::Service service;
    // Empty file names would end TLS mode at once; plain mode never looks at them.
    ASSERT_EQ(service.Start(tlsSettings(mode, "", "")), "");
    EXPECT_NE(service.Stdout().find("⇨ http server started on 127.0.0.1:"), std::string::npos);
    EXPECT_TRUE(e2e::HasRecord(service.Stderr(), "[OK]: PLAIN(HTTP) Mode Started !!"));
    auto a = test_support::Post(service.Url("/gate-token-get"), "");
    // The empty body's usual refusal, here as proof that the port speaks plain HTTP.
    EXPECT_EQ(a.status, 800);
  }
}

TEST(TlsMode, UnusableTlsSettingsEndWithStatusOne) {
  struct Case {
    std::string_view name;
    std::string chain;
    std::string key;
    std::string message;  // a regular expression
  };
  // An empty name gives one fixed message, whichever of the two is missing. For a missing file or
  // a wrong key, any text without a double quote is accepted.
  const Case cases[] = {
      {"no chain file name", "", "key.pem", "invalid tls configuration"},
      {"no key file name", "cert.pem", "", "invalid tls configuration"},
      {"neither", "", "", "invalid tls configuration"},
      {"chain file missing", "missing.pem", "key.pem", "[^\"]+"},
      {"key is not a key", "cert.pem", "cert.pem", "[^\"]+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    ASSERT_TRUE(makeCertificate(dir.path()));
    e2e::WriteConfig(dir.path(), tlsSettings("Yes", c.chain, c.key));
    // The process is run directly because it is expected to end, not to come up and serve.
    test_support::ServiceProcess proc(e2e::ServiceIn(dir.path()));
    EXPECT_EQ(proc.WaitExit(), 1);
    std::string out = proc.Stdout();
    EXPECT_TRUE(e2e::EndsWithFatalLine(out, c.message)) << out;
    EXPECT_EQ(out.find("server started on"), std::string::npos) << out;
    std::vector<std::string> records = LogRecords(proc.Stderr());
    // back() on an empty vector is undefined, so this check must stop the test.
    ASSERT_FALSE(records.empty());
    // The mode is logged before the files are tried, and nothing follows it on standard error; the
    // fatal line goes to standard output.
    EXPECT_EQ(records.back(), "[OK]: SSL(HTTPS) Mode Started !!");
  }
}

}  // namespace
