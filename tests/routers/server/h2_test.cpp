// HTTP/2 over TLS: the same answers as HTTP/1.1 through the same dispatch, streams served
// concurrently, flow control with large bodies, client resets and reset floods.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "h2_client.hpp"
#include "routers/wire/answer.hpp"
#include "support/http_client.hpp"
#include "test_server.hpp"

namespace routers::server::testing {
namespace {

namespace fs = std::filesystem;

// The certificate is made once for the whole suite and shared through static members, so each test
// only starts its own server with it.
class H2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array. If it
    // fails, `made_` stays false and the tests are skipped.
    char tmpl[] = "/tmp/velmor-h2-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
        dir_ + "/key.pem -out " + dir_ + "/cert.pem -days 2 -subj /CN=localhost >/dev/null 2>&1";
    made_ = std::system(cmd.c_str()) == 0;
    // This file is the request body that the nghttp command line tool uploads with -d.
    std::ofstream(dir_ + "/payload") << "payload";
  }
  static void TearDownTestSuite() {
    // An empty `dir_` means no directory was made, so there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the tool reports
    // skips and not failures.
    if (!made_) GTEST_SKIP() << "the openssl tool could not make a certificate";
  }
  static std::string cert() { return dir_ + "/cert.pem"; }
  static std::string key() { return dir_ + "/key.pem"; }
  static std::string dir_;
  static bool made_;
};
std::string H2::dir_;
bool H2::made_ = false;

// Opened once by the test; handlers wait for it (with a bound, so that a broken server fails
// the test rather than hanging it).
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both orders: when Open came first the wait returns at once, and a
    // spurious wakeup goes back to waiting. False means that 60 seconds passed without Open.
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

test_support::HttpOptions over(bool http2, std::string method = "POST") {
  test_support::HttpOptions o;
  o.http2 = http2;
  o.method = std::move(method);
  return o;
}

// Standard output of a shell command; empty when it could not run.
std::string run(const std::string& cmd) {
  // Nothing tells a command that could not start from one that printed nothing; callers find out
  // by comparing the output with what they expect.
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool haveTool(const std::string& name) {
  // The shell's `command -v` exits with 0 only when the name can be run.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Sends every case over both protocols and checks both answers against the same expected status
// and body. The headers that may not differ are compared with each other, so they need no expected
// values in the table.
TEST_F(H2, AnswersMatchHttp11) {
  RunningServer rs(InstallSample, {}, cert(), key());
  struct Case {
    std::string method;
    std::string path;
    long status;
    std::string body;  // over HTTP/2, byte for byte what HTTP/1.1 gives too
    bool cors;
  };
  const Case cases[] = {
      {"POST", "/text", 200, "plain & <text>", true},
      {"POST", "/json", 200, "\"a\\u0026b\"\n", true},
      {"POST", "/raw", 200, "{\"a\":1}", true},
      {"POST", "/600", 600, "db down", true},
      {"POST", "/508", 508, "denied", true},
      {"POST", "/fail", 500, "{\"message\":\"Internal Server Error\"}\n", true},
      {"POST", "/refused", 709, "Request Function Not Found in Middleware for /refused", false},
      {"POST", "/nope?x=1", 404, "{\"message\":\"Not Found\"}\n", true},
      {"GET", "/text", 405, "{\"message\":\"Method Not Allowed\"}\n", true},
      {"HEAD", "/text", 405, "", true},
      {"OPTIONS", "/text", 204, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto h1 = test_support::Post(rs.url(c.path), "payload", {}, over(false, c.method));
    auto h2 = test_support::Post(rs.url(c.path), "payload", {}, over(true, c.method));
    // Transport errors stop the test here, as there would be no answer worth comparing.
    ASSERT_EQ(h1.error, "");
    ASSERT_EQ(h2.error, "");
    // The versions are checked so that a silent fallback to HTTP/1.1 cannot make the comparison
    // pass.
    EXPECT_EQ(h1.httpVersion, 11);
    EXPECT_EQ(h2.httpVersion, 20);
    EXPECT_EQ(h2.status, c.status);
    EXPECT_EQ(h1.status, c.status);
    EXPECT_EQ(h2.body, c.body);
    EXPECT_EQ(h1.body, c.body);
    EXPECT_EQ(h2.Header("Content-Type"), h1.Header("Content-Type"));
    EXPECT_EQ(h2.Header("Content-Length"), h1.Header("Content-Length"));
    // "/refused" is the one case without CORS headers, because it is answered before routing.
    EXPECT_EQ(h2.Header("Access-Control-Allow-Origin"), c.cors ? "*" : "");
    EXPECT_EQ(h2.Headers("Vary"), h1.Headers("Vary"));
    EXPECT_EQ(h2.Header("Access-Control-Allow-Methods"), h1.Header("Access-Control-Allow-Methods"));
    EXPECT_FALSE(h2.Header("Date").empty());
    for (const auto& [name, value] : h2.headers) {
      // Compares each name with a lower-cased copy of itself. HTTP/2 requires lower-case field
      // names and forbids connection-specific fields such as the two checked next.
      EXPECT_EQ(name, [&] {
        std::string l = name;
        std::transform(l.begin(), l.end(), l.begin(), ::tolower);
        return l;
      }()) << "header names travel in lower case";
      EXPECT_NE(name, "connection");
      EXPECT_NE(name, "transfer-encoding");
    }
  }
}

TEST_F(H2, HandlersSeeTheRequestAsOverHttp11) {
  RunningServer rs(InstallSample, {}, cert(), key());
  struct Case {
    std::string path;
    std::string body;
  };
  // "/mirror" answers with what its handler saw, joined by bars: method, target with query, path,
  // query, protocol, the X-Test header and the body. "/a%20b" shows that escaped paths find their
  // route over HTTP/2 as well.
  const Case cases[] = {
      {"/mirror?q=1&r", "POST|/mirror?q=1&r|/mirror|q=1&r|HTTP/2|yes|payload"},
      {"/a%20b", "space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = test_support::Post(rs.url(c.path), "payload", {"X-Test: yes"}, over(true));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.body);
  }
}

// Checks with independent clients that statuses outside the usual range, 600 and 709, survive on
// the wire, and that the same port serves whichever protocol the client negotiates.
TEST_F(H2, ToolsSeeTheNegotiatedProtocolAndBareStatus) {
  if (!haveTool("curl") || !haveTool("nghttp")) GTEST_SKIP() << "curl or nghttp missing";
  RunningServer rs(InstallSample, {}, cert(), key());
  struct Case {
    std::string flag;
    std::string path;
    std::string shown;  // curl's "%{http_version} %{http_code}"
  };
  const Case cases[] = {
      {"--http2", "/600", "2 600"},
      {"--http1.1", "/600", "1.1 600"},
      {"--http2", "/refused", "2 709"},
      {"--http2", "/text", "2 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.path);
    // -k accepts the self-signed certificate, -d turns the request into a POST, and -o discards
    // the body so that only the -w text is left to compare.
    EXPECT_EQ(run("curl -sk " + c.flag + " -o /dev/null -w '%{http_version} %{http_code}' -d x " +
                  rs.url(c.path)),
              c.shown);
  }
  struct Frame {
    std::string path;
    std::string status;  // as nghttp shows a received field: "recv (stream_id=13) :status: 600"
  };
  // The leading ") " is the end of nghttp's "(stream_id=N)", so the expected text does not depend
  // on the stream number.
  const Frame frames[] = {{"/600", ") :status: 600\n"}, {"/refused", ") :status: 709\n"}};
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.path);
    std::string out = run("nghttp -v -d " + dir_ + "/payload " + rs.url(f.path));
    EXPECT_NE(out.find(f.status), std::string::npos) << out;
  }
}

TEST_F(H2, FinishLineAsOverHttp11) {
  RunningServer rs(InstallSample, {}, cert(), key());
  ::testing::internal::CaptureStdout();
  // The calls run one after the other, so a line for "/refused" would show up after the one for
  // "/600".
  auto a = test_support::Post(rs.url("/600?via=h2"), "", {}, over(true));
  auto b = test_support::Post(rs.url("/refused"), "", {}, over(true));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.status, 600);
  EXPECT_EQ(b.status, 709);
  // The intake's own answers produce no finish line.
  EXPECT_EQ(out, "Finish >> method=POST, uri=/600?via=h2, status=600 \n");
}

TEST_F(H2, SlowStreamHoldsUpNoOther) {
  // Declared before the server, so it is destroyed after it; the handler holds a reference to it.
  Gate release;
  RunningServer rs(
      [&release](Server& s) {
        InstallSample(s);
        s.Add("POST", "/slow", [&release](Context& c) {
          // The two texts tell a handler released by the test from one that ran into the gate's
          // time limit.
          return TextAnswer(c, 200, release.Wait() ? "slow" : "never released");
        });
      },
      {}, cert(), key());
  H2Client client(rs.port());
  ASSERT_EQ(client.error(), "");
  std::int32_t slow = client.Request("POST", "/slow");
  // Both requests are only queued here and go out together, slow one first, in the Flush that
  // WaitClosed starts with.
  std::int32_t fast = client.Request("POST", "/text");
  ASSERT_TRUE(client.WaitClosed(fast));
  EXPECT_EQ(client.stream(fast).status, 200);
  EXPECT_EQ(client.stream(fast).body, "plain & <text>");
  // If the server handled streams one at a time, "/text" would finish only after "/slow" had given
  // up waiting, and this stream would already be closed.
  EXPECT_FALSE(client.stream(slow).closed);
  release.Open();
  ASSERT_TRUE(client.WaitClosed(slow));
  EXPECT_EQ(client.stream(slow).status, 200);
  EXPECT_EQ(client.stream(slow).body, "slow");
}

TEST_F(H2, LargeBodiesFollowFlowControl) {
  RunningServer rs(
      [](Server& s) {
        InstallSample(s);
        s.Add("POST", "/size", [](Context& c) {
          // Comparing with a string of the same length made only of 'u' catches lost, repeated or
          // foreign bytes, which the size alone would not show.
          bool same = c.request.body == std::string(c.request.body.size(), 'u');
          return TextAnswer(c, 200, std::to_string(c.request.body.size()) + (same ? " u" : " ?"));
        });
      },
      {}, cert(), key());
  const std::string big(std::size_t{8} << 20, 'x');

  auto a = test_support::Post(rs.url("/big"), "", {}, over(true));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), big.size());
  // EXPECT_TRUE on the comparison keeps a mismatch from printing two strings of 8 MiB.
  EXPECT_TRUE(a.body == big);

  auto up =
      test_support::Post(rs.url("/size"), std::string(std::size_t{5} << 20, 'u'), {}, over(true));
  EXPECT_EQ(up.status, 200);
  // 5 << 20 is 5,242,880, so the expected answer is "5242880 u"; a wrong byte in the upload would
  // turn the u into a question mark.
  EXPECT_EQ(up.body, std::to_string(std::size_t{5} << 20) + " u");

  // Three at once on one connection with the client's default 64 KiB windows.
  H2Client client(rs.port());
  ASSERT_EQ(client.error(), "");
  std::int32_t ids[3];
  // All three are queued before any reading starts, so their answers share the connection's
  // window. Each body is over a hundred times that window, so the server can finish only by
  // pausing and resuming on window updates.
  for (std::int32_t& id : ids) id = client.Request("POST", "/big");
  for (std::int32_t id : ids) {
    SCOPED_TRACE(id);
    // Waiting for the first stream also collects data for the other two, so the later waits may
    // have little or nothing left to read.
    ASSERT_TRUE(client.WaitClosed(id));
    EXPECT_EQ(client.stream(id).status, 200);
    EXPECT_TRUE(client.stream(id).body == big);
  }

  if (haveTool("nghttp")) {
    // Windows of 2^16-1 for the stream and for the connection.
    std::string out = run("nghttp -w 16 -W 16 -d " + dir_ + "/payload " + rs.url("/big"));
    // The size is checked separately because it gives a readable message when the output is cut
    // short.
    EXPECT_EQ(out.size(), big.size());
    EXPECT_TRUE(out == big);
  }
}

TEST_F(H2, BodyLimitAsOverHttp11) {
  ServerOptions options;
  options.bodyLimit = 16;
  RunningServer rs(InstallSample, options, cert(), key());
  struct Case {
    std::size_t size;
    long status;
    std::string body;
  };
  // 16 bytes is exactly the limit and passes; 17 is the first size refused, and 1 << 20 is a body
  // far past it. The empty places in the mirrored text are the missing query and the missing
  // X-Test header.
  const Case cases[] = {
      {16, 200, "POST|/mirror|/mirror||HTTP/2||bbbbbbbbbbbbbbbb"},
      {17, 800, "body read failed: http: request body too large"},
      {1 << 20, 800, "body read failed: http: request body too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string body(c.size, 'b');
    auto h2 = test_support::Post(rs.url("/mirror"), body, {}, over(true));
    auto h1 = test_support::Post(rs.url("/mirror"), body, {}, over(false));
    EXPECT_EQ(h2.status, c.status);
    EXPECT_EQ(h2.body, c.body);
    EXPECT_EQ(h1.status, c.status);
    // The mirrored text names the protocol, so over HTTP/1.1 the successful body differs; only the
    // error text is the same for both.
    if (c.status != 200) {
      EXPECT_EQ(h1.body, c.body);
    }
  }
}

TEST_F(H2, OversizedHeaderBlockIsRefused) {
  RunningServer rs(InstallSample, {}, cert(), key());
  H2Client client(rs.port());
  ASSERT_EQ(client.error(), "");
  std::vector<std::pair<std::string, std::string>> fields;
  // Twenty values of 60,000 bytes make 1,200,000 bytes of header data in one request.
  for (int i = 0; i < 20; ++i) {
    fields.emplace_back("x-filler-" + std::to_string(i), std::string(60000, 'f'));
  }
  std::int32_t big = client.Request("POST", "/text", {}, fields);
  // Header compression keeps one state per connection, so this request is understood only if the
  // server kept that state in step while refusing the big block. It also shows that the refusal
  // ends one stream and not the connection.
  std::int32_t small = client.Request("POST", "/text");
  ASSERT_TRUE(client.WaitClosed(big));
  ASSERT_TRUE(client.WaitClosed(small));
  EXPECT_EQ(client.stream(big).status, 431);
  EXPECT_EQ(client.stream(big).body, "431 Request Header Fields Too Large");
  EXPECT_EQ(client.stream(small).status, 200);
}

TEST_F(H2, ClientResetDropsTheRunningAnswer) {
  // Both gates come before the server, so they outlive the handlers that refer to them.
  Gate started;
  Gate release;
  RunningServer rs(
      [&](Server& s) {
        InstallSample(s);
        s.Add("POST", "/hold", [&](Context& c) {
          started.Open();
          (void)release.Wait();
          return TextAnswer(c, 200, std::string(std::size_t{1} << 20, 'h'));
        });
      },
      {}, cert(), key());
  H2Client client(rs.port());
  ASSERT_EQ(client.error(), "");
  std::int32_t held = client.Request("POST", "/hold");
  ASSERT_TRUE(client.Flush());
  // Without this wait the reset could reach the server before the handler had started, and no
  // running answer would be dropped.
  ASSERT_TRUE(started.Wait());
  client.Reset(held);
  std::int32_t next = client.Request("POST", "/text");
  // "/text" must be answered while the handler of the reset stream is still blocked, since
  // `release` has not been opened yet.
  ASSERT_TRUE(client.WaitClosed(next));
  EXPECT_EQ(client.stream(next).status, 200);
  release.Open();
  // The held answer arrives at the server after the reset and goes nowhere.
  std::int32_t after = client.Request("POST", "/raw");
  ASSERT_TRUE(client.WaitClosed(after));
  EXPECT_EQ(client.stream(after).body, "{\"a\":1}");
  // The code comes from the client's own reset. The empty body shows that none of the 1 MiB answer
  // was recorded for the stream.
  EXPECT_EQ(client.stream(held).errorCode, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  EXPECT_EQ(client.stream(held).body, "");
}

// Handlers of reset streams still run, so they count against the bound of 100 at once: a
// client cannot start more by resetting what it opened.
TEST_F(H2, ResetStreamsStillCountAgainstTheBound) {
  // The handlers use these by reference, so they too are declared before the server and destroyed
  // after it.
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  Gate release;
  RunningServer rs(
      [&](Server& s) {
        InstallSample(s);
        s.Add("POST", "/hold", [&](Context& c) {
          {
            // The inner block gives the lock back before the handler waits on the gate. Holding it
            // there would let one handler in at a time, and the count would never reach 100.
            std::lock_guard lock(mutex);
            ++entered;
            changed.notify_all();
          }
          (void)release.Wait();
          return TextAnswer(c, 200, "held");
        });
      },
      {}, cert(), key());
  H2Client client(rs.port());
  ASSERT_EQ(client.error(), "");
  std::vector<std::int32_t> held;
  for (int i = 0; i < 100; ++i) held.push_back(client.Request("POST", "/hold"));
  ASSERT_TRUE(client.Flush());
  {
    std::unique_lock lock(mutex);
    // Goes on only when all 100 handlers are inside at the same moment, so the bound is known to
    // be reached before the resets are sent.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered == 100; }));
  }
  for (std::int32_t id : held) client.Reset(id);
  std::int32_t refused = client.Request("POST", "/text");
  // A refused stream also counts as closed, so the wait succeeds and the error code tells what
  // happened. REFUSED_STREAM is expected although the client has no open stream left besides this
  // one.
  ASSERT_TRUE(client.WaitClosed(refused));
  EXPECT_EQ(client.stream(refused).errorCode, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  release.Open();
  // Once the held answers are in (and dropped), streams are served again.
  std::int32_t served = -1;
  // The held handlers finish in their own time after the gate opens, so the first attempts may
  // still be refused. Each attempt opens a new stream, and the loop stops at the first one that
  // ends without an error code.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    served = client.Request("POST", "/text");
    ASSERT_TRUE(client.WaitClosed(served));
    if (client.stream(served).errorCode == 0) break;
  }
  EXPECT_EQ(client.stream(served).status, 200);
}

TEST_F(H2, ClientGoneMidStreamIsHarmless) {
  Gate started;
  Gate release;
  RunningServer rs(
      [&](Server& s) {
        InstallSample(s);
        s.Add("POST", "/hold", [&](Context& c) {
          started.Open();
          (void)release.Wait();
          return TextAnswer(c, 200, "held");
        });
      },
      {}, cert(), key());
  {
    // Leaving this block destroys the client, which closes the socket with one handler still
    // waiting and the 8 MiB answer of "/big" not read.
    H2Client client(rs.port());
    ASSERT_EQ(client.error(), "");
    (void)client.Request("POST", "/hold");
    (void)client.Request("POST", "/big");
    ASSERT_TRUE(client.Flush());
    ASSERT_TRUE(started.Wait());
  }
  // Opened only after the client is gone, so the held answer is produced for a connection that no
  // longer has a peer.
  release.Open();
  // A new connection must be served as usual, which shows that the server outlived the lost one.
  auto a = test_support::Post(rs.url("/text"), "", {}, over(true));
  EXPECT_EQ(a.status, 200);
}

TEST_F(H2, ResetFloodEndsTheConnection) {
  RunningServer rs(InstallSample, {}, cert(), key());
  struct Case {
    int resets;
    bool closed;
  };
  // 150 resets on one connection are tolerated and 300 are not, so the server's limit lies between
  // the two. Each case uses a new client and so starts a new connection.
  const Case cases[] = {{150, false}, {300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resets);
    H2Client client(rs.port());
    ASSERT_EQ(client.error(), "");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < c.resets; ++i) {
      // `end` is false, so the request never becomes complete and no handler answers it. That is
      // why the tolerated case expects a single finish line at the end.
      std::int32_t id = client.Request("POST", "/text", {}, {}, false);
      ASSERT_GT(id, 0);
      if (!client.Flush()) break;  // the server may close while the flood goes on
      // The request was flushed first so that the server sees the stream open before its reset;
      // the reset then needs a Flush of its own.
      client.Reset(id);
      if (!client.Flush()) break;
    }
    if (c.closed) {
      // The GOAWAY is noticed only while reading, and the loop above only writes, so everything
      // the server sent is read now.
      client.ReadToEnd();
      std::string out = ::testing::internal::GetCapturedStdout();
      // ASSERT guards the next line, which reads the optional's value.
      ASSERT_TRUE(client.goaway().has_value());
      EXPECT_EQ(*client.goaway(), static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
      // The text before the colon depends on the connection, so only the end of the line is
      // searched for.
      EXPECT_NE(out.find(": too many stream resets\n"), std::string::npos) << out;
    } else {
      // An ordinary request on the same connection proves that it is still usable after 150
      // resets.
      std::int32_t id = client.Request("POST", "/text");
      ASSERT_TRUE(client.WaitClosed(id));
      std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(client.stream(id).status, 200);
      EXPECT_FALSE(client.goaway().has_value());
      EXPECT_EQ(out, "Finish >> method=POST, uri=/text, status=200 \n");
    }
  }
}

}  // namespace
}  // namespace routers::server::testing
