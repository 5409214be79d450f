// TLS serving with a certificate made by the openssl tool: HTTP/1.1 answers, ALPN, and the
// failures that come before any listener opens.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "routers/wire/target.hpp"
#include "support/http_client.hpp"
#include "test_server.hpp"

namespace routers::server::testing {
namespace {

namespace fs = std::filesystem;

// The whole suite shares one self-signed certificate. SetUpTestSuite runs once before the first
// test and writes cert.pem and key.pem into a fresh directory; when that did not work made_ stays
// false and SetUp skips each test instead of failing it.
class TlsFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the real name over the six X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velmor-tls-XXXXXX";
    // Returning here leaves dir_ empty and made_ false, so the tests are skipped and the teardown
    // has nothing to remove.
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout " +
        dir_ + "/key.pem -out " + dir_ +
        "/cert.pem -days 2"
        " -subj /CN=localhost >/dev/null 2>&1";
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "the openssl tool could not make a certificate";
  }
  static std::string cert() { return dir_ + "/cert.pem"; }
  static std::string key() { return dir_ + "/key.pem"; }
  static std::string dir_;
  static bool made_;
};
std::string TlsFiles::dir_;
bool TlsFiles::made_ = false;

struct SslCtxFree {
  void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const noexcept { SSL_free(p); }
};

// The protocol the server picks when a client offers these (ALPN wire form).
std::string negotiate(int port, std::string_view offer) {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  // In ALPN wire form each name follows a byte with its length, so "\x08http/1.1\x02h2" is 1 + 8 +
  // 1 + 2 = 12 bytes. The names stand in the client's order of preference.
  SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(offer.data()),
                          static_cast<unsigned>(offer.size()));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  // SSL_set_fd leaves ownership of the descriptor with the caller: SSL_free does not close it,
  // hence the separate close at the end.
  SSL_set_fd(ssl.get(), fd);
  // This text stays when the handshake fails, which keeps that case apart from a handshake that
  // ends without a protocol and gives an empty string.
  std::string chosen = "handshake failed";
  if (SSL_connect(ssl.get()) == 1) {
    const unsigned char* data = nullptr;
    unsigned len = 0;
    // The pointer leads into memory owned by the SSL object, so the name is copied into chosen
    // before ssl.reset(). Without an agreed protocol len is 0.
    SSL_get0_alpn_selected(ssl.get(), &data, &len);
    chosen.assign(reinterpret_cast<const char*>(data), len);
  }
  ssl.reset();
  ::close(fd);
  return chosen;
}

TEST_F(TlsFiles, ServesHttp11OverTls) {
  RunningServer rs(InstallSample, {}, cert(), key());
  ASSERT_GT(rs.port(), 0);
  // The expected mirror body joins with "|" the method, the full target, the path, the query, the
  // protocol, the X-Test value and the request body.
  auto a = test_support::Post(rs.url("/mirror?pretty"), "{\"Url\":\"x\"}", {"X-Test: tls"});
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.httpVersion, 11);
  EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(a.body, "POST|/mirror?pretty|/mirror|pretty|HTTP/1.1|tls|{\"Url\":\"x\"}");

  auto notFound = test_support::Post(rs.url("/nope"), "");
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "{\"message\":\"Not Found\"}\n");

  auto custom = test_support::Post(rs.url("/600"), "");
  EXPECT_EQ(custom.status, 600);
  EXPECT_EQ(custom.body, "db down");
}

TEST_F(TlsFiles, AlpnPrefersH2ThenHttp11) {
  RunningServer rs(
      [](Server& s) {
        InstallSample(s);
        // With an empty factory "h2" must still be chosen in ALPN; the connection is closed only
        // after the handshake, so negotiate still sees the name.
        s.SetH2SessionFactory({});
      },
      {}, cert(), key());
  using namespace std::string_view_literals;
  struct Case {
    std::string_view offer;
    std::string_view chosen;
  };
  // The first offer names http/1.1 before h2 and still expects h2, so the server's order decides
  // and not the client's. The spdy/1 offer shares no name with the server, yet the handshake must
  // succeed with no protocol chosen.
  const Case cases[] = {
      {"\x08http/1.1\x02h2"sv, "h2"},
      {"\x02h2"sv, "h2"},
      {"\x08http/1.1"sv, "http/1.1"},
      {"\x06spdy/1"sv, ""},
  };
  ::testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(negotiate(rs.port(), c.offer), c.chosen);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  // Without an HTTP/2 session such connections are closed, with a line saying so.
  EXPECT_NE(out.find("velmor: closing connection from 127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find(": HTTP/2 is not served\n"), std::string::npos) << out;
}

TEST_F(TlsFiles, H2ConnectionsGoToTheSession) {
  RunningServer rs(
      [](Server& s) {
        InstallSample(s);
        // The factory receives the route dispatcher and the peer's address. The session it returns
        // has a greeting, which the client reads before it sends anything, and a feed that turns
        // received bytes into bytes to send.
        s.SetH2SessionFactory([](Dispatch dispatch, std::string remote) {
          StreamSession session;
          session.greeting = "greeting from " + remote.substr(0, 10) + "\n";
          // dispatch is captured by value because feed is called after the factory has returned.
          session.feed = [dispatch](std::string_view in) -> velmor_rest::etc::Result<std::string> {
            Context ctx;
            ctx.request.method = "POST";
            (void)FillTarget(ctx.request, std::string(in.substr(0, in.find('\n'))));
            // For the input "/text\n" the target is "/text"; dispatch runs its route and leaves
            // status and body in ctx.response, from which the reply is built.
            dispatch(ctx);
            return std::to_string(ctx.response.status) + " " + ctx.response.body;
          };
          return session;
        });
      },
      {}, cert(), key());
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>("\x02h2"), 3);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(rs.port()));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), fd);
  ASSERT_EQ(SSL_connect(ssl.get()), 1);
  std::string got;
  char buf[256];
  // One SSL_read returns data from at most one TLS record, so the test expects the greeting and
  // the answer each to arrive in a single read. A failed read leaves got empty and the comparison
  // after it fails.
  auto readSome = [&] {
    int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  };
  readSome();
  EXPECT_EQ(got, "greeting from 127.0.0.1:\n");
  got.clear();
  ASSERT_GT(SSL_write(ssl.get(), "/text\n", 6), 0);
  readSome();
  EXPECT_EQ(got, "200 plain & <text>");
  ssl.reset();
  ::close(fd);
}

TEST_F(TlsFiles, BadConfigurationFailsBeforeListening) {
  std::string garbage = dir_ + "/garbage.pem";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // server opens the file.
  std::ofstream(garbage) << "not a certificate\n";
  struct Case {
    std::string cert;
    std::string key;
    std::string errorStart;
  };
  // The cases cover an empty name, a file that cannot be opened and a file without usable PEM
  // data. The last one swaps two valid files: the key file holds no certificate, so the chain is
  // reported first.
  const Case cases[] = {
      {"", key(), "invalid tls configuration"},
      {cert(), "", "invalid tls configuration"},
      {dir_ + "/missing.pem", key(), "open " + dir_ + "/missing.pem: No such file or directory"},
      {cert(), dir_ + "/missing.pem", "open " + dir_ + "/missing.pem: No such file or directory"},
      {garbage, key(), "tls: certificate chain " + garbage + ": "},
      {cert(), garbage, "tls: private key " + garbage + ": "},
      {key(), cert(), "tls: certificate chain " + key() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorStart);
    Server server;
    ::testing::internal::CaptureStdout();
    auto err = server.ListenAndServeTls("127.0.0.1:0", c.cert, c.key);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(err);
    // The comparison stops after the expected prefix, so the library's own detail behind the last
    // ": " may vary.
    EXPECT_EQ(err->text.substr(0, c.errorStart.size()), c.errorStart) << err->text;
    EXPECT_EQ(out, "");  // no banner, no listener
  }
}

TEST_F(TlsFiles, FailedHandshakeIsLoggedAndServingGoesOn) {
  RunningServer rs(InstallSample, {}, cert(), key());
  ::testing::internal::CaptureStdout();
  // A plain HTTP request reaches the TLS port, where its first bytes are no TLS handshake.
  std::string plain = Exchange(rs.port(), "POST /text HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(plain.find("200 OK"), std::string::npos);
  // The expected text is 42 characters long and ends before the colon and the client's changing
  // port.
  EXPECT_EQ(out.substr(0, 42), "velmor: TLS handshake error from 127.0.0.1");
  auto a = test_support::Post(rs.url("/text"), "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "plain & <text>");
}

}  // namespace
}  // namespace routers::server::testing
