/*
 * Drives HttpTestServer over bare loopback sockets and checks the bytes it sends back, along with
 * the requests it recorded. Each test builds a server around a lambda responder, connects a
 * RawClient to its port, writes a request by hand and reads the reply. Reading to the end returns
 * only once the connection is gone, so a test that does so needs a request or a responder setting
 * that makes the server hang up, or must destroy the server first.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <string>

namespace testsupport {
namespace {

// A raw client socket, so the tests see exactly the bytes on the wire.
class RawClient {
 public:
  // A failed connect is only remembered for connected(), because gtest's ASSERT macros return from
  // the enclosing function and cannot be used in a constructor.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  void send(std::string_view s) {
    // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE
    // that would end the test program. The ASSERT leaves send() only; the calling test carries on.
    ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  // Reads until `n` bytes have arrived or the peer closes.
  std::string receive(std::size_t n) {
    std::string out;
    char buf[4096];
    // Whole blocks are appended, so the result can be longer than n. With n at 0 nothing is read;
    // with npos only a close or a socket error ends the loop.
    while (out.size() < n) {
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  std::string receiveAll() { return receive(std::string::npos); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string gunzip(std::string_view in) {
  z_stream zs{};
  // 15 is the largest window; adding 16 makes zlib accept the gzip format only, so a bare zlib
  // stream would fail the inflate check.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // Everything is inflated in one Z_FINISH call, so a body that unpacks to more than these 65536
  // bytes fails the test.
  std::string out(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST(HttpTestServer, KeepAliveRecordsBothRequestsOnOneConnection) {
  HttpTestServer server([](const RecordedRequest& r) {
    CannedResponse res;
    res.body = r.method + " " + r.target + " " + r.body;
    res.headers = {{"X-Test", "yes"}};
    return res;
  });
  RawClient c(server.port());
  ASSERT_TRUE(c.connected());
  c.send("POST /a?x=1 HTTP/1.1\r\nHost: h\r\nX-Mixed-Case: V1\r\nContent-Length: 3\r\n\r\nabc");
  const std::string first =
      "HTTP/1.1 200 OK\r\nX-Test: yes\r\nContent-Length: 15\r\n\r\nPOST /a?x=1 abc";
  // Asks for the exact length because the connection stays open for the next request, where
  // receiveAll() would block. The body counts 4 + 1 + 6 + 1 + 3 = 15 bytes.
  EXPECT_EQ(c.receive(first.size()), first);
  // The chunks xyz and 12 must join to five bytes, with the chunk extension and the trailer kept
  // out of the body.
  c.send(
      "PUT /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "3;ext=1\r\nxyz\r\n2\r\n12\r\n0\r\nTrailer: t\r\n\r\n");
  EXPECT_EQ(c.receiveAll(),
            "HTTP/1.1 200 OK\r\nX-Test: yes\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
            "PUT /b xyz12");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_EQ(reqs[0].header("x-mixed-case"), "V1");
  EXPECT_EQ(reqs[0].headers[1].first, "X-Mixed-Case");
  EXPECT_FALSE(reqs[0].hasHeader("Transfer-Encoding"));
  EXPECT_EQ(reqs[1].body, "xyz12");
}

TEST(HttpTestServer, ServesManyConnectionsOneAfterAnother) {
  HttpTestServer server([](const RecordedRequest& r) {
    CannedResponse res;
    res.body = r.target;
    return res;
  });
  constexpr int kConnections = 200;
  for (int i = 0; i < kConnections; ++i) {
    RawClient c(server.port());
    const std::string target = "/" + std::to_string(i);
    c.send("GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    // ASSERT rather than EXPECT, so a broken server stops the loop at the first bad reply instead
    // of failing up to 200 times. For i = 7 the target is /7 and the length 2.
    ASSERT_EQ(c.receiveAll(),
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(target.size()) +
                  "\r\nConnection: close\r\n\r\n" + target);
  }
  EXPECT_EQ(server.connectionCount(), static_cast<std::size_t>(kConnections));
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kConnections));
}

TEST(HttpTestServer, GzipBodyIsCompressedAndLabelled) {
  HttpTestServer server([](const RecordedRequest&) {
    CannedResponse res;
    res.status = 404;
    res.body = std::string(1000, 'a') + "end";
    res.gzip = true;
    return res;
  });
  RawClient c(server.port());
  c.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string all = c.receiveAll();
  const std::size_t split = all.find("\r\n\r\n");
  // Must end the test on failure: npos + 4 wraps round to 3, and the code below would unzip from
  // the middle of the status line.
  ASSERT_NE(split, std::string::npos);
  const std::string head = all.substr(0, split);
  // rfind from position 0 is a starts-with test. The number after Content-Length is left open
  // because the compressed size is zlib's choice.
  EXPECT_EQ(head.rfind("HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\nContent-Length: ", 0),
            0u)
      << head;
  EXPECT_EQ(gunzip(all.substr(split + 4)), std::string(1000, 'a') + "end");
}

TEST(HttpTestServer, MalformedRequestGetsBadRequest) {
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{}; });
  struct Case {
    std::string_view name;
    std::string_view request;
  };
  const Case cases[] = {
      {"no target", "GET\r\n\r\n"},
      {"not http", "GET / SPDY/3\r\n\r\n"},
      {"header without colon", "GET / HTTP/1.1\r\nbroken\r\n\r\n"},
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"bad chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send(c.request);
    // None of these requests asks for a close, so receiveAll() returns only because the server
    // hangs up after a 400.
    EXPECT_EQ(client.receiveAll(),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTestServer, CloseWithoutAnswerSendsNothing) {
  HttpTestServer server([](const RecordedRequest&) {
    CannedResponse res;
    res.closeWithoutAnswer = true;
    return res;
  });
  RawClient c(server.port());
  c.send("GET / HTTP/1.1\r\n\r\n");
  // The request allows keep-alive, so it is the responder's flag that has to end this read.
  EXPECT_EQ(c.receiveAll(), "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpTestServer, StalledConnectionsEndWhenServerIsDestroyed) {
  struct Case {
    std::string_view name;
    CannedResponse res;
    std::string_view expectPrefix;
  };
  CannedResponse noAnswer;
  noAnswer.noAnswer = true;
  CannedResponse stall;
  stall.stallAfterHead = true;
  stall.body = "0123456789";
  CannedResponse endless;
  endless.neverEnd = true;
  endless.body = "tick";
  CannedResponse delayed;
  // An hour is far beyond any test run, so the case can finish only if destruction cuts the delay
  // short.
  delayed.delayBeforeHead = std::chrono::hours(1);
  const Case cases[] = {
      {"no answer", noAnswer, ""},
      {"stall after head", stall, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"},
      {"never end", endless, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ntick\r\n"},
      {"delay before head", delayed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<HttpTestServer>([&](const RecordedRequest&) { return c.res; });
    RawClient client(server->port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    // For the two cases with an empty prefix this returns at once without reading; their silence
    // is proved by the read after the server is gone.
    const std::string got = client.receive(c.expectPrefix.size());
    EXPECT_EQ(got, c.expectPrefix);
    server.reset();  // must return although the answer never completes
    const std::string rest = client.receiveAll();
    // An endless body may have sent more ticks before the server stopped, so how much is left
    // depends on timing.
    if (c.name != "never end") {
      EXPECT_EQ(rest, "");
    }
  }
}

TEST(HttpTestServer, ResponderExceptionBecomes500) {
  HttpTestServer server(
      [](const RecordedRequest&) -> CannedResponse { throw std::runtime_error("boom"); });
  RawClient c(server.port());
  c.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c.receiveAll(),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
            "responder threw: boom");
}

}  // namespace
}  // namespace testsupport
