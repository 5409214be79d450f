// The HTTP/1.x request reader as the server runs it: the bytes arrive on one end of a socket
// pair in pieces, the server's connection reads the other end, parses requests, hands each to a
// dispatch and writes the answers. The first input byte sets the piece size (0: all at once);
// the dispatch looks at the request the way the intake and the router do and echoes a little of
// it. A thread reads the answers as a client would; every answer starts with a status line.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "check.hpp"
#include "routers/server/detail/http_conn.hpp"
#include "routers/wire/target.hpp"

namespace {

namespace detail = routers::server::detail;

constexpr std::size_t kBodyLimit = 4096;

void dispatch(routers::Context& ctx) {
  const routers::Request& req = ctx.request;
  routers::Response& res = ctx.response;
  std::string_view routed = routers::RoutingPath(req);
  bool pretty = routers::QueryHasKey(req.rawQuery, "pretty");
  res.status = req.bodyError ? 800 : (pretty ? 201 : 200);
  res.AddHeader("Content-Type", "text/plain; charset=UTF-8");
  // A request's header value travels back in an answer header, as the CORS middleware does.
  res.AddHeader("X-Echo", std::string(req.HeaderValue("Origin")));
  res.body.assign(routed.substr(0, 64));
  if (const std::string* token = req.FindHeader("GateToken")) res.body += *token;
}

const detail::ConnSettings& settings() {
  static const detail::ConnSettings s = [] {
    detail::ConnSettings made;
    made.dispatch = dispatch;
    made.bodyLimit = kBodyLimit;
    return made;
  }();
  return s;
}

// Reads everything the server sends until it closes its side, then closes ours for writing, so
// that the server's lingering close ends at once.
void readAnswers(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < (1u << 20)) out.append(buf, static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

// Writes all of piece to the non-blocking client end, letting the server read when the socket
// is full. False when the server has closed the connection.
bool send(int fd, std::string_view piece, detail::LoopConn& conn, bool& open) {
  while (!piece.empty()) {
    ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (n > 0) {
      piece.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!(open = conn.OnReadable())) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t pieceSize = data[0] == 0 ? size : data[0];
  std::string_view stream = fuzz::AsText(data + 1, size - 1);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  int client = ::dup(fds[1]);  // the reader thread's own descriptor of the client end
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);

  std::string answers;
  std::thread reader(readAnswers, client, std::ref(answers));
  {
    auto conn = detail::MakeHttpConn(detail::UniqueFd(fds[0]), "127.0.0.1:40000", settings());
    bool open = true;
    while (open && !stream.empty()) {
      std::string_view piece = stream.substr(0, pieceSize);
      stream.remove_prefix(piece.size());
      if (!send(fds[1], piece, *conn, open)) break;
      if (open) open = conn->OnReadable();
    }
    if (open) {
      ::shutdown(fds[1], SHUT_WR);
      (void)conn->OnReadable();
    }
  }  // the connection closes its socket here, which ends the reader
  reader.join();
  ::close(fds[1]);
  ::close(client);

  if (!answers.empty()) {
    fuzz::Check(answers.starts_with("HTTP/1.1 ") || answers.starts_with("HTTP/1.0 "),
                "an answer starts with a status line", std::string_view(answers).substr(0, 80));
  }
  return 0;
}
