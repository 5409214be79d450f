// Hostile HTTP/1.1 clients against the service binary: oversized and malformed requests,
// framing conflicts, pipelining, half-closed connections and slow request heads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace e2e {
namespace {

// Both sides of the limit hang on this: HostileHttp hands it to the service as RequestBodyLimit,
// and the cases size their bodies against it. The chunked case sends two chunks of 0x300 = 768
// bytes, so each fits alone and only their sum, 1536, passes 1024. A larger limit needs larger
// chunks there.
constexpr std::size_t kBodyLimit = 1024;

// A connected loopback socket, closed with the object.
class Conn {
 public:
  // A failed connect leaves the object with fd_ at -1 instead of throwing, so callers check ok()
  // before they use it. A failed socket() ends the same way, since connect on -1 fails too.
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};  // a hung server fails the read instead of the whole run
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      // Keeps the destructor from closing the number a second time, when it may already belong to
      // another socket.
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }

  // Sends everything; false when the peer refused part of it (it may have answered already).
  bool Send(std::string_view data) {
    // send may take only part of the data, so the accepted prefix is dropped and the rest is
    // offered again.
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the whole test process; with it, the call just fails.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes (or resets) the connection.
  std::string ReadAll() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close; a negative result is a reset or the receive timeout. Each ends
      // the reading, and the bytes that came before are kept. On a connection the server keeps
      // open, this returns only after the timeout.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// The answers of a byte stream, split by their Content-Length.
std::vector<RawAnswer> SplitAnswers(std::string raw) {
  // Each pass takes one head and its body off the front of raw. An answer without Content-Length
  // counts as having no body, so bytes after its head would be read as the next answer.
  std::vector<RawAnswer> out;
  while (!raw.empty()) {
    RawAnswer a;
    std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      // Leftover bytes without a blank line become a last entry with an error, so stray output
      // changes the number of answers instead of vanishing.
      a.error = "incomplete head: " + raw;
      out.push_back(a);
      break;
    }
    std::string head = raw.substr(0, headEnd);
    std::size_t eol = head.find("\r\n");
    a.statusLine = head.substr(0, eol);
    // "HTTP/1.1 " takes 9 characters, so the code sits at offsets 9 to 11 and the line needs at
    // least 12.
    if (a.statusLine.size() >= 12) a.status = std::atoi(a.statusLine.c_str() + 9);
    std::size_t length = 0;
    // pos stays on the line break before the next header line, which is why each line starts at
    // pos + 2. For "HTTP/1.1 400 Bad Request" it is 24, and the first header begins at 26. A head
    // with only a status line gives npos and skips the loop.
    std::size_t pos = eol;
    while (pos != std::string::npos && pos < head.size()) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers.emplace_back(line.substr(0, colon), value);
        // The name must match in this exact spelling; if it is repeated, the last value counts.
        if (line.substr(0, colon) == "Content-Length") length = std::stoul(value);
      }
      pos = next;
    }
    // With headEnd at 60 and a length of 15, the body is bytes 64 to 78 and the next answer starts
    // at 79. When fewer bytes arrived, the body is what there is and raw ends up empty, which
    // stops the loop.
    a.body = raw.substr(headEnd + 4, length);
    raw.erase(0, std::min(raw.size(), headEnd + 4 + length));
    out.push_back(a);
  }
  return out;
}

// A failed connect comes back as one answer with its error set, so callers that expect one answer
// see the reason in error rather than an empty list.
std::vector<RawAnswer> Exchange(int port, std::string_view request) {
  Conn c(port);
  if (!c.ok()) {
    RawAnswer failed;
    failed.error = "connect failed";
    return {failed};
  }
  // The result is ignored because the server may answer and close before it has taken an oversized
  // request; the answer read next is what gets judged.
  c.Send(request);
  return SplitAnswers(c.ReadAll());
}

// The blank line that ends the head follows extra directly, so each header line in extra must
// bring its own line break. The default asks the server to close, which is what lets ReadAll
// return.
std::string Post(std::string_view target, std::string_view body,
                 std::string_view extra = "Connection: close\r\n") {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

// The answer of the token route to an empty body. It is compared whole, including the leading
// blank and the two blanks before EOF.
const std::string kEofText = " Json Format mismatches in /gate-token-get  EOF";
const std::string kNoToken = "GateToken Not Found: ";

// One service process serves all tests of this fixture, so a request that brought it down would
// also fail the tests that run later.
class HostileHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new Service();
    Settings s = BaseSettings();
    s.push_back({"RequestBodyLimit", std::to_string(kBodyLimit)});
    // The result is only stored here; SetUp asserts it, so a failed start fails every test with
    // its reason.
    startError_ = service_->Start(s);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(startError_, ""); }

  static int port() { return service_->port(); }
  static inline Service* service_ = nullptr;
  static inline std::string startError_;
};

TEST_F(HostileHttp, MalformedRequestsGetExactAnswers) {
  const std::string big(kBodyLimit + 1, 'x');
  const std::string tooLarge =
      " Json Format mismatches in /gate-token-get  http: request body too large";
  // The value alone is 10 bytes over 1 MiB, so this one field is enough to pass the limit.
  const std::string hugeField = "X-Big: " + std::string((1u << 20) + 10, 'h') + "\r\n";
  std::string manyFields;
  // Each line is only 208 to 211 bytes, so it takes nearly 5000 of them and only their total is
  // too large.
  for (int i = 0; manyFields.size() < (1u << 20) + 100; ++i) {
    manyFields += "X-F" + std::to_string(i) + ": " + std::string(200, 'v') + "\r\n";
  }
  // A complete request placed after the 5 bytes "0\r\n\r\n" that end the chunked body. By
  // Content-Length it belongs to the body; by chunked framing it is a second request. A server
  // that picked the chunked reading and went on would send two answers.
  const std::string smuggled = Post("/gate-token-get", "");
  struct Case {
    std::string_view name;
    std::string request;
    std::string statusLine;
    std::string body;  // compared exactly
  };
  // The 800 texts name the route, while the 400 and 431 texts do not. In the case of the short
  // chunk, size 4 takes "{}" and its line break as data, so the parser finds "0" where the chunk's
  // closing line break belongs.
  const Case cases[] = {
      {"body past the limit by its length", Post("/gate-token-get", big),
       "HTTP/1.1 800 status code 800", tooLarge},
      {"chunked body past the limit",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "300\r\n" +
           std::string(0x300, 'a') + "\r\n300\r\n" + std::string(0x300, 'b') + "\r\n0\r\n\r\n",
       "HTTP/1.1 800 status code 800", tooLarge},
      {"one header field past 1 MiB",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\n" + hugeField + "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
      {"many fields past 1 MiB together",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\n" + manyFields + "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
      {"Content-Length beside chunked, a request hidden in the body",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(5 + smuggled.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"two different Content-Length values",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n"
       "{}x",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"Content-Length not a number",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nContent-Length: 2x\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"chunk size not hexadecimal",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n"
       "0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"chunk size overflowing",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "fffffffffffffffffffff\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"chunk shorter than its size",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"a blank inside the method", "PO ST /gate-token-get HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"a control byte in the method", "PO\x01ST /gate-token-get HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"a target with a blank", "POST /gate token HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"a target with a control byte", "POST /gate\x7f HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"an unknown protocol version", "POST /gate-token-get HTTP/3.7\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"a header line without a colon",
       "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"HTTP/1.1 without Host", "POST /gate-token-get HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request: missing required Host header"},
      // A well-formed method the routes do not know still goes through the intake.
      {"an unknown method token",
       "BREW /solution-type-get HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported", kNoToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawAnswer> answers = Exchange(port(), c.request);
    // A second answer would mean that bytes of the refused request were taken for another request;
    // its status line is printed to show which.
    ASSERT_EQ(answers.size(), 1u) << (answers.size() > 1 ? answers[1].statusLine : "");
    EXPECT_EQ(answers[0].error, "");
    EXPECT_EQ(answers[0].statusLine, c.statusLine);
    EXPECT_EQ(answers[0].body, c.body);
  }
  // None of this stopped the service.
  RawAnswer after = RawPost(port(), "/gate-token-get", "");
  EXPECT_EQ(after.statusLine, "HTTP/1.1 800 status code 800");
  EXPECT_EQ(after.body, kEofText);
}

TEST_F(HostileHttp, PipelinedRequestsAreAnsweredInOrder) {
  // Passed explicitly, because leaving the argument out would add Connection: close and end the
  // exchange after the first answer.
  const std::string keep;  // HTTP/1.1 keeps the connection by default
  const std::string batch = Post("/gate-token-get", "", keep) +
                            Post("/solution-type-get", "{}", keep) +
                            Post("/gate-token-get?second", "null", keep) +
                            Post("/gate-token-get", "{", "Connection: close\r\n");
  std::vector<RawAnswer> answers = Exchange(port(), batch);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 800 status code 800");
  EXPECT_EQ(answers[0].body, kEofText);
  EXPECT_EQ(answers[1].statusLine, "HTTP/1.1 505 HTTP Version Not Supported");
  EXPECT_EQ(answers[1].body, kNoToken);
  // A null body decodes; the token route then refuses the empty record by its own rules.
  EXPECT_NE(answers[2].status, 800) << answers[2].body;
  EXPECT_EQ(answers[3].statusLine, "HTTP/1.1 800 status code 800");
  EXPECT_TRUE(answers[3].body.starts_with(" Json Format mismatches in /gate-token-get  "))
      << answers[3].body;
  // Both texts share the same beginning, so this is what tells the cut-off "{" of the last request
  // from the empty body of the first.
  EXPECT_NE(answers[3].body, kEofText);
}

TEST_F(HostileHttp, HalfClosedConnectionStillGetsItsAnswer) {
  struct Case {
    std::string_view name;
    std::string request;
    std::string statusLine;
    std::string body;
  };
  const Case cases[] = {
      {"keep-alive request", Post("/gate-token-get", "", ""), "HTTP/1.1 800 status code 800",
       kEofText},
      {"gated request", Post("/solution-type-get", "{}", ""),
       "HTTP/1.1 505 HTTP Version Not Supported", kNoToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.Send(c.request));
    // Ends only the sending side: the server sees end of input, while the answer can still be
    // read. Neither request asks for a close, so the server has to finish the connection by itself
    // for ReadAll to return early.
    ASSERT_EQ(::shutdown(conn.fd(), SHUT_WR), 0);
    std::vector<RawAnswer> answers = SplitAnswers(conn.ReadAll());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].statusLine, c.statusLine);
    EXPECT_EQ(answers[0].body, c.body);
  }
}

// Connections that send their request head a byte at a time, beside normal requests, against a
// service with a header deadline and a cap on open connections.
class SlowHeads : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The test holds 300 sockets of its own, and a process started later inherits the limit. The
    // soft limit can rise only to the hard one: 256 with a hard limit of 1024 becomes 1024, and
    // 1024 with a higher hard limit becomes at most 4096.
    if (lim.rlim_cur < 4096 && lim.rlim_max > lim.rlim_cur) {
      lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    Settings s = BaseSettings();
    // The 300 slow connections are far more than the cap of 64, so they cannot all be held at
    // once, and the one-second deadline has to free places for the normal requests.
    s.insert(s.end(), {{"HeaderReadTimeoutSeconds", "1"}, {"MaxOpenConnections", "64"}});
    ASSERT_EQ(service_.Start(s), "");
  }
  Service service_;
};

TEST_F(SlowHeads, NormalRequestsAreServedAndSlowHeadsAreCut) {
  constexpr int kSlow = 300;
  // No blank line ends this head, so it stays incomplete however much of it is sent. At one byte a
  // round, 400 rounds send at most 400 of its more than 4000 bytes.
  const std::string head =
      "POST /gate-token-get HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 's');
  std::vector<int> fds;
  // Until the join, sent and cut belong to the slow thread alone; they have no lock, and the main
  // thread reads sent only afterwards.
  std::vector<std::size_t> sent(kSlow, 0);
  std::vector<bool> cut(kSlow, false);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(service_.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kSlow; ++i) {
    // Non-blocking, so that connects which the capped service is slow to take do not hold up the
    // loop; EINPROGRESS is then a normal result.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }

  std::atomic<int> cutCount{0};
  // The thread uses this function's locals by reference, so nothing may leave the function before
  // the join. That is why the checks in between are EXPECT and not ASSERT, whose early return
  // would destroy a joinable thread and terminate the process.
  std::thread slow([&] {
    // One byte per connection every 100 ms, until the server closes it or the run ends.
    for (int round = 0; round < 400 && cutCount.load() < kSlow; ++round) {
      for (int i = 0; i < kSlow; ++i) {
        if (cut[i]) continue;
        char buf[256];
        ssize_t r = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
        // The read serves as a probe: zero or a real error means the server cut the connection.
        // EAGAIN means it is open and quiet, ENOTCONN that the connect is still under way. Bytes
        // that do arrive are dropped, and a later round sees the close.
        bool closed =
            r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
        if (!closed && sent[i] < head.size()) {
          ssize_t n = ::send(fds[i], head.data() + sent[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          // Counts only a byte the kernel accepted; otherwise the next round offers the same byte
          // again.
          if (n == 1) ++sent[i];
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) closed = true;
        }
        if (closed) {
          cut[i] = true;
          cutCount.fetch_add(1);
        }
      }
      // With 400 rounds the thread gives up after a little over 40 seconds, even if some
      // connection is never cut.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // Normal requests keep being answered while the slow heads hold their connections.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    RawAnswer a = RawPost(service_.port(), "/gate-token-get", "");
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.statusLine, "HTTP/1.1 800 status code 800");
    EXPECT_EQ(a.body, kEofText);
  }
  // The join comes before the closes, since the thread could otherwise work on a descriptor number
  // that is closed or reused.
  slow.join();
  for (int fd : fds) ::close(fd);
  // Every slow head was cut by the deadline; none got a full head through.
  EXPECT_EQ(cutCount.load(), kSlow);
  for (int i = 0; i < kSlow; ++i) EXPECT_LT(sent[i], head.size()) << i;
  // The output so far includes the normal requests, so this text must be absent for their 800
  // answers as well.
  EXPECT_EQ(service_.Stdout().find("Finish >>"), std::string::npos);
  RawAnswer after = RawPost(service_.port(), "/gate-token-get", "");
  EXPECT_EQ(after.statusLine, "HTTP/1.1 800 status code 800");
}

}  // namespace
}  // namespace e2e
