// Opening the listener: the address shown, and the failures serving returns.
#include "routers/server/detail/listen.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <thread>

#include "routers/server/server.hpp"

namespace routers::server {
namespace {

TEST(ListenAndServe, FailuresBeforeServing) {
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  // The port in sa is still zero, so the kernel picks a free one, and getsockname reads it back
  // for the expected message.
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // A listening socket keeps the port taken even from sockets that set SO_REUSEADDR on Linux.
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&sa), &len);
  std::string inUse = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  struct Case {
    std::string addr;
    std::string error;
  };
  // Only the first case gets as far as bind. The others fail while the address is taken apart: an
  // IPv6 host needs brackets before a port can follow, and 70000 is above the highest port, 65535.
  const Case cases[] = {
      {inUse, "listen tcp " + inUse + ": bind: Address already in use"},
      {"8080", "listen tcp: address 8080: missing port in address"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"[::1]", "listen tcp: address [::1]: missing port in address"},
      {"127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
      {"127.0.0.1:nosuchservice", "listen tcp: lookup port nosuchservice: unknown port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Server server;
    ::testing::internal::CaptureStdout();
    auto err = server.ListenAndServe(c.addr);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, c.error);
    // An empty address is how WaitListening reports that serving failed. It must return instead of
    // waiting for a listener that never comes.
    EXPECT_EQ(server.WaitListening(), "");
    EXPECT_EQ(out.find("server started on"), std::string::npos);
  }
  ::close(taken);
}

TEST(ListenAndServe, StartedLineShowsTheActualAddress) {
  struct Case {
    std::string addr;
    std::string shownPrefix;
  };
  // An empty host listens on any interface and is shown as [::]. Port 0 lets the kernel choose, so
  // only the prefix is fixed.
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1:"},
      {"", "[::]:"},
      {":0", "[::]:"},
      {"localhost:0", "127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Server server;
    ::testing::internal::CaptureStdout();
    // ListenAndServe blocks until Shutdown, so it needs its own thread. A stop on request counts
    // as success and returns no error.
    std::thread serving([&] { EXPECT_FALSE(server.ListenAndServe(c.addr)); });
    std::string shown = server.WaitListening();
    server.Shutdown();
    // Joined before the capture ends, so that everything the serving thread printed is in the
    // text.
    serving.join();
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(shown.substr(0, c.shownPrefix.size()), c.shownPrefix);
    // Searches from the right because the host part of "[::]:" has colons too.
    EXPECT_GT(std::stoi(shown.substr(shown.rfind(':') + 1)), 0);
    std::string line = "⇨ http server started on " + shown + "\n";
    ASSERT_GE(out.size(), line.size());
    EXPECT_EQ(out.substr(out.size() - line.size()), line);
    EXPECT_GT(out.size(), line.size());  // the banner comes first
  }
}

TEST(FormatAddress, Ipv6InBracketsMappedIpv4Plain) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(8443);
  inet_pton(AF_INET6, "::1", &a.sin6_addr);
  EXPECT_EQ(detail::FormatAddress(reinterpret_cast<sockaddr*>(&a), sizeof a), "[::1]:8443");
  // Only the address is replaced; family and port stay, so the result differs just in the host. An
  // IPv4 address mapped into IPv6 loses both its ::ffff: prefix and the brackets.
  inet_pton(AF_INET6, "::ffff:10.1.2.3", &a.sin6_addr);
  EXPECT_EQ(detail::FormatAddress(reinterpret_cast<sockaddr*>(&a), sizeof a), "10.1.2.3:8443");
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_port = htons(80);
  inet_pton(AF_INET, "192.0.2.7", &b.sin_addr);
  EXPECT_EQ(detail::FormatAddress(reinterpret_cast<sockaddr*>(&b), sizeof b), "192.0.2.7:80");
}

TEST(TuneAccepted, KeepAliveEveryThreeMinutesNoDelay) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The options can be set and read back on a socket that was never connected, so no peer is
  // needed.
  detail::TuneAccepted(fd);
  auto get = [fd](int level, int name) {
    // Starts at -1, so a failed getsockopt can't pass for an expected value.
    int v = -1;
    socklen_t len = sizeof v;
    ::getsockopt(fd, level, name, &v, &len);
    return v;
  };
  EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
  // Both times are in seconds: 180 is three minutes.
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 180);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 180);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1);
  ::close(fd);
}

}  // namespace
}  // namespace routers::server
