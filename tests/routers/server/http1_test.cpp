// HTTP/1.x on the wire: keep-alive, pipelining, HTTP/1.0, chunked bodies, 100-continue, limits,
// bad requests and clients that go away.
#include <gtest/gtest.h>

#include "routers/wire/answer.hpp"
#include "test_server.hpp"

namespace routers::server::testing {
namespace {

// These lines come from the Cors middleware that InstallSample registers. Answers are compared
// byte for byte, so their place before Content-Type matters as much as their text.
constexpr std::string_view kCors = "Vary: Origin\r\nAccess-Control-Allow-Origin: *\r\n";

// Builds the whole expected 200 answer, apart from the Date line that WithoutDate strips from what
// was received. Content-Length is counted from the body, and tail holds complete header lines,
// each with its own CRLF. An empty tail therefore means that no Connection line may appear, as on
// an HTTP/1.1 connection that stays open.
std::string textAnswer(std::string_view proto, std::string_view body, std::string_view tail) {
  std::string a(proto);
  a.append(" 200 OK\r\n").append(kCors).append("Content-Type: text/plain; charset=UTF-8\r\n");
  a.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  a.append(tail).append("\r\n").append(body);
  return a;
}

// Must join the fields in the same order as the /mirror handler in InstallSample. Empty fields
// keep their bars: body "A" with no query and no X-Test header gives
// "POST|/mirror|/mirror||HTTP/1.1||A".
std::string mirrored(std::string_view target, std::string_view path, std::string_view query,
                     std::string_view proto, std::string_view header, std::string_view body) {
  return "POST|" + std::string(target) + "|" + std::string(path) + "|" + std::string(query) + "|" +
         std::string(proto) + "|" + std::string(header) + "|" + std::string(body);
}

// The target and query must come through undecoded, so %41 stays %41. The field is sent twice in
// different case while the handler looks up "x-test": the expected "one" shows that lookup ignores
// case and takes the first value.
TEST(Http1, RequestFieldsAsReceived) {
  RunningServer rs(InstallSample);
  std::string got = WithoutDate(
      Exchange(rs.port(),
               "POST /mirror?a=%41&pretty HTTP/1.1\r\nHost: t\r\nX-TEST: one\r\nx-test: two\r\n"
               "Content-Length: 4\r\nConnection: close\r\n\r\nbody"));
  EXPECT_EQ(got, textAnswer("HTTP/1.1",
                            mirrored("/mirror?a=%41&pretty", "/mirror", "a=%41&pretty", "HTTP/1.1",
                                     "one", "body"),
                            "Connection: close\r\n"));
}

// All four requests go out in one send, so the server has to find each boundary itself. The
// chunked request must be consumed through its last empty line, or the third would be parsed from
// the wrong byte. The third asks for close, so the one carrying "D" gets no answer.
TEST(Http1, PipelinedRequestsAnsweredInOrder) {
  RunningServer rs(InstallSample);
  std::string got = WithoutDate(Exchange(
      rs.port(),
      "POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\nA"
      "POST /mirror HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nB\r\n0\r\n\r\n"
      "POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nConnection: close\r\n\r\nC"
      "POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\nD"));
  EXPECT_EQ(
      got, textAnswer("HTTP/1.1", mirrored("/mirror", "/mirror", "", "HTTP/1.1", "", "A"), "") +
               textAnswer("HTTP/1.1", mirrored("/mirror", "/mirror", "", "HTTP/1.1", "", "B"), "") +
               textAnswer("HTTP/1.1", mirrored("/mirror", "/mirror", "", "HTTP/1.1", "", "C"),
                          "Connection: close\r\n"));
}

TEST(Http1, KeepAliveServesRequestsOneAfterAnother) {
  RunningServer rs(InstallSample);
  RawClient client(rs.port());
  for (std::string body : {"first", "second", "third"}) {
    SCOPED_TRACE(body);
    ASSERT_TRUE(client.Send("POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string want =
        textAnswer("HTTP/1.1", mirrored("/mirror", "/mirror", "", "HTTP/1.1", "", body), "");
    // The mirrored text ends with an empty header field and then the body, so "||first" marks the
    // last bytes of the first answer. Stopping there lets the loop go on without waiting for a
    // close that keep-alive never brings.
    std::string got = client.ReadUntil("||" + body);
    EXPECT_EQ(WithoutDate(got), want);
  }
}

TEST(Http1, Http10AnswersInKindAndClosesUnlessKeptAlive) {
  RunningServer rs(InstallSample);
  // HTTP/1.0 closes by default, and the status line answers with the client's own version. No Host
  // header is sent, which is accepted here although HTTP/1.1 requests without one get 400.
  EXPECT_EQ(
      WithoutDate(Exchange(rs.port(), "POST /mirror HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi")),
      textAnswer("HTTP/1.0", mirrored("/mirror", "/mirror", "", "HTTP/1.0", "", "hi"),
                 "Connection: close\r\n"));

  RawClient client(rs.port());
  ASSERT_TRUE(
      client.Send("POST /mirror HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx"));
  std::string want = textAnswer("HTTP/1.0", mirrored("/mirror", "/mirror", "", "HTTP/1.0", "", "x"),
                                "Connection: keep-alive\r\n");
  EXPECT_EQ(WithoutDate(client.ReadUntil("HTTP/1.0||x")), want);
  // The same connection is used again, now without keep-alive. ReadAll returns only when the
  // connection ends, so this also proves that the server closes it.
  ASSERT_TRUE(client.Send("POST /mirror HTTP/1.0\r\nContent-Length: 1\r\n\r\ny"));
  EXPECT_EQ(WithoutDate(client.ReadAll()),
            textAnswer("HTTP/1.0", mirrored("/mirror", "/mirror", "", "HTTP/1.0", "", "y"),
                       "Connection: close\r\n"));
}

TEST(Http1, ChunkedBodyIsJoined) {
  RunningServer rs(InstallSample);
  // Three chunks of 5, 1 and 5 bytes join to the 11 bytes of "hello world". The ";ext=1" after the
  // second size is a chunk extension and must not reach the body.
  EXPECT_EQ(
      WithoutDate(Exchange(rs.port(),
                           "POST /mirror HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                           "Connection: close\r\n\r\n"
                           "5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\n\r\n")),
      textAnswer("HTTP/1.1", mirrored("/mirror", "/mirror", "", "HTTP/1.1", "", "hello world"),
                 "Connection: close\r\n"));
}

TEST(Http1, ExpectContinueBeforeTheBody) {
  RunningServer rs(InstallSample);
  RawClient client(rs.port());
  ASSERT_TRUE(client.Send(
      "POST /mirror HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n"
      "Connection: close\r\n\r\n"));
  // The body is held back until the interim answer arrives, as a real client would do. A server
  // that waited for the body first would leave both sides waiting. The blank line ends the interim
  // answer, so the final one is read separately below.
  EXPECT_EQ(client.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.Send("abc"));
  EXPECT_EQ(WithoutDate(client.ReadAll()),
            textAnswer("HTTP/1.1", mirrored("/mirror", "/mirror", "", "HTTP/1.1", "", "abc"),
                       "Connection: close\r\n"));
}

TEST(Http1, OversizedHeaderGets431) {
  RunningServer rs(InstallSample);
  RawClient client(rs.port());
  std::string big = "POST /text HTTP/1.1\r\nHost: t\r\n";
  // Each field stays below the 64 KiB limit for a single field, so only the total of 1 MiB
  // (1048576 bytes) is exceeded. Seventeen fields are not enough; the eighteenth brings the head
  // to about 1080000 bytes.
  for (int i = 0; big.size() <= (std::size_t{1} << 20); ++i) {
    big += "X-Big-" + std::to_string(i) + ": " + std::string(60000, 'a') + "\r\n";
  }
  big += "\r\n";
  (void)client.Send(big);  // the server may stop reading once the limit is passed
  // Compared without WithoutDate: this answer carries neither a Date nor the CORS lines, and
  // spells the charset in lower case, unlike the answers that handlers produce.
  EXPECT_EQ(client.ReadAll(),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 35\r\n"
            "Connection: close\r\n\r\n431 Request Header Fields Too Large");
}

TEST(Http1, HeaderJustBelowTheLimitIsServed) {
  RunningServer rs(InstallSample);
  std::string head =
      "POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nConnection: close\r\n";
  std::string filler;
  // Stops while there is still room, because one more field adds about 60012 bytes and the
  // condition reserves 70000. Seventeen fields result, and the finished head of 1020283 bytes
  // stays under 1048576.
  for (int i = 0; filler.size() + head.size() + 70000 < (std::size_t{1} << 20); ++i) {
    filler += "X-Fill-" + std::to_string(i) + ": " + std::string(60000, 'f') + "\r\n";
  }
  std::string got = Exchange(rs.port(), head + filler + "\r\n");
  // 17 is the length of the status line with its CRLF. The rest of the answer doesn't matter here.
  EXPECT_EQ(got.substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

// A body that can't be read still reaches the middleware, with the reason in bodyError. The Pre
// step of InstallSample then answers 800 without calling the next handler, so the expected text
// has no CORS lines. The connection closes even though the failing requests don't ask for it.
TEST(Http1, OversizedBodyReachesMiddlewareAsReadFailure) {
  ServerOptions options;
  options.bodyLimit = 1000;
  RunningServer rs(InstallSample, options);
  const std::string answer =
      "HTTP/1.1 800 status code 800\r\nContent-Type: text/plain; charset=UTF-8\r\n"
      "Content-Length: 46\r\nConnection: close\r\n\r\n"
      "body read failed: http: request body too large";
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  // 600 is 258 in hex, the size written before each chunk. One chunk fits the limit of 1000, and
  // the second takes the sum to 1200, so the limit has to be checked against the running total.
  std::string chunk(600, 'c');
  // The last case pins the boundary: a body of exactly 1000 bytes is accepted, while 1001 is
  // refused.
  const Case cases[] = {
      {"declared length over the limit",
       "POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'b'),
       answer},
      {"chunks over the limit",
       "POST /mirror HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + chunk +
           "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n",
       answer},
      {"exactly the limit",
       "POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
           std::string(1000, 'b'),
       textAnswer("HTTP/1.1",
                  mirrored("/mirror", "/mirror", "", "HTTP/1.1", "", std::string(1000, 'b')),
                  "Connection: close\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithoutDate(Exchange(rs.port(), c.request)), c.answer);
  }
}

TEST(Http1, BodyCutShortIsServedWithTheFailure) {
  RunningServer rs(InstallSample);
  RawClient client(rs.port());
  ASSERT_TRUE(client.Send("POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
  // Ends the client's sending side after 3 of the 10 declared bytes. The receiving side stays
  // open, so the server can notice the early end and still deliver its answer.
  client.CloseWrite();
  EXPECT_EQ(WithoutDate(client.ReadAll()),
            "HTTP/1.1 800 status code 800\r\nContent-Type: text/plain; charset=UTF-8\r\n"
            "Content-Length: 32\r\nConnection: close\r\n\r\nbody read failed: unexpected EOF");
}

TEST(Http1, BadRequestsGet400AndClose) {
  RunningServer rs(InstallSample);
  // Expected answer for requests refused before any handler runs: no CORS lines and no Date, with
  // the text repeating the status. Only 400 and 431 are known here; a status other than 400 gets
  // the 431 reason.
  auto plain = [](int status, std::string_view text) {
    std::string a = "HTTP/1.1 " + std::to_string(status) + " ";
    a += status == 400 ? "Bad Request" : "Request Header Fields Too Large";
    a += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    a += std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
    a += text;
    return a;
  };
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  // Each request fails at a different point: request line, header field, length, chunk size,
  // target, missing Host, version or field size. The 70000 byte value exceeds the single-field
  // limit of 65536. The binary case passes its length of 15 explicitly, since it contains zero
  // bytes that would otherwise end the string early.
  const Case cases[] = {
      {"garbage", "hello\r\n\r\n", plain(400, "400 Bad Request")},
      {"field without colon", "POST /text HTTP/1.1\r\nHost t\r\n\r\n",
       plain(400, "400 Bad Request")},
      {"bad length", "POST /text HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n",
       plain(400, "400 Bad Request")},
      {"bad chunk", "POST /mirror HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       plain(400, "400 Bad Request")},
      {"bad escape in target", "POST /a%zz HTTP/1.1\r\nHost: t\r\n\r\n",
       plain(400, "400 Bad Request")},
      {"relative target", "POST text HTTP/1.1\r\nHost: t\r\n\r\n", plain(400, "400 Bad Request")},
      {"no host", "POST /text HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       plain(400, "400 Bad Request: missing required Host header")},
      {"version 2 on a plain line", "POST /text HTTP/2.0\r\nHost: t\r\n\r\n",
       plain(400, "400 Bad Request")},
      {"field over 64 KiB",
       "POST /text HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70000, 'v') + "\r\n\r\n",
       plain(431, "431 Request Header Fields Too Large")},
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
       plain(400, "400 Bad Request")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(rs.port(), c.request), c.answer);
  }
  // After all the refusals, the same server must still answer a correct request.
  EXPECT_EQ(Exchange(rs.port(), "POST /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
                .substr(0, 17),
            "HTTP/1.1 200 OK\r\n");
}

// Each block destroys its client at the closing brace, which closes the socket at a chosen moment:
// inside the headers, during the answer, and after 2 of 100 body bytes. The request at the end
// checks that the server survived all three.
TEST(Http1, ClientLeavingMidRequestOrMidAnswerIsHarmless) {
  RunningServer rs(InstallSample);
  {
    RawClient client(rs.port());
    ASSERT_TRUE(client.Send("POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Le"));
  }
  {
    // The answer is 8 MiB and the client leaves once the first x characters have arrived, so the
    // server may still be writing when the connection goes.
    RawClient client(rs.port());
    ASSERT_TRUE(client.Send("POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
    (void)client.ReadUntil("xxxx");
  }
  {
    RawClient client(rs.port());
    ASSERT_TRUE(client.Send("POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nab"));
  }
  std::string got =
      Exchange(rs.port(), "POST /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(got.substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST(Http1, LargeAnswerArrivesWhole) {
  RunningServer rs(InstallSample);
  std::string got =
      Exchange(rs.port(), "POST /big HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  std::size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(got.find("Content-Length: 8388608\r\n"), std::string::npos);
  // Skips the head and the four bytes of the blank line; what remains must be exactly 8388608
  // bytes, the announced length.
  EXPECT_EQ(got.size() - end - 4, std::size_t{8} << 20);
}

TEST(Http1, HeaderTimeoutClosesSlowHeaders) {
  ServerOptions options;
  options.headerTimeout = std::chrono::milliseconds(200);
  RunningServer rs(InstallSample, options);
  RawClient client(rs.port());
  // The blank line that would end the headers is never sent, so only the 200 ms limit can finish
  // this connection. No answer is expected, just the close.
  ASSERT_TRUE(client.Send("POST /text HTTP/1.1\r\nHost: t\r\n"));
  // The server ends the connection by itself; without the limit this read would wait forever.
  EXPECT_EQ(client.ReadAll(), "");
}

TEST(Http1, MaxConnectionsHoldsFurtherOnesInTheQueue) {
  ServerOptions options;
  options.maxConnections = 1;
  RunningServer rs(InstallSample, options);
  // Held by pointer so that the test can close this connection in the middle of the function,
  // before the second client reads.
  auto first = std::make_unique<RawClient>(rs.port());
  ASSERT_TRUE(first->Send("POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\n1"));
  // Reading the first answer proves that this connection holds the single slot. It is HTTP/1.1
  // without "Connection: close", so it keeps the slot until it is reset.
  EXPECT_NE(first->ReadUntil("||1").find("HTTP/1.1 200 OK"), std::string::npos);
  RawClient second(rs.port());  // connects in the kernel's queue, served once the first closes
  ASSERT_TRUE(second.Send("POST /mirror HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\n2"));
  first.reset();
  EXPECT_NE(second.ReadUntil("||2").find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST(Http1, BlockingHandlersDoNotStarveOthers) {
  constexpr int kBlocked = 24;
  // The handlers capture these by reference, so they are declared before rs. Locals are destroyed
  // in reverse order, which stops the server before the mutex and the condition variable go away.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int waiting = 0;
  RunningServer rs([&](Server& s) {
    s.Add("POST", "/block", [&](Context& c) {
      std::unique_lock lock(m);
      ++waiting;
      cv.notify_all();
      // Waiting gives up the mutex, so the other handlers can enter and count themselves, and
      // /count can read the number while all of them are blocked.
      cv.wait(lock, [&] { return release; });
      return TextAnswer(c, 200, "released");
    });
    s.Add("POST", "/count", [&](Context& c) {
      std::lock_guard lock(m);
      return TextAnswer(c, 200, std::to_string(waiting));
    });
  });
  std::vector<std::unique_ptr<RawClient>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<RawClient>(rs.port()));
    ASSERT_TRUE(
        blocked.back()->Send("POST /block HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
  }
  {
    // Waits until all 24 handlers are inside the wait. Without this, /count could run early and
    // report a smaller number.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waiting == kBlocked; });  // more handlers blocked than CPUs
  }
  std::string got =
      Exchange(rs.port(), "POST /count HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  // The body is the last part of the answer, so its final two characters are the count. The
  // literal has to follow kBlocked.
  EXPECT_EQ(got.substr(got.size() - 2), "24");
  {
    // Set under the mutex so that no handler can check the old value and fall asleep after the
    // notification has passed.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& c : blocked) EXPECT_NE(c->ReadUntil("released").find("200 OK"), std::string::npos);
}

}  // namespace
}  // namespace routers::server::testing
