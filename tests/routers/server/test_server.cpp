/*
 * Runs a real server inside the test process and talks to it over plain loopback sockets.
 * RunningServer serves on its own thread and a port the kernel picks; RawClient sends exact bytes
 * and hands back what arrives, and Exchange wraps one such connection from sending to close.
 * InstallSample fills a server with the middleware and routes whose answers the tests expect, so a
 * change to its texts or their order has to be matched there.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace routers::server::testing {

RunningServer::RunningServer(const std::function<void(Server&)>& setup, ServerOptions options,
                             std::string certFile, std::string keyFile)
    : server(options), tls_(!certFile.empty()) {
  setup(server);
  // Routes are in place before this thread starts serving. The file names are captured by copy,
  // since the parameters are gone once the constructor returns while the thread goes on.
  thread_ = std::thread([this, certFile, keyFile] {
    result_ = tls_ ? server.ListenAndServeTls("127.0.0.1:0", certFile, keyFile)
                   : server.ListenAndServe("127.0.0.1:0");
  });
  // Blocks until the listener is open, so a test can connect as soon as the constructor is done.
  // If serving failed, the address is empty and port_ is left as it was.
  address_ = server.WaitListening();
  std::size_t colon = address_.rfind(':');
  if (colon != std::string::npos) port_ = std::stoi(address_.substr(colon + 1));
}

RunningServer::~RunningServer() {
  // Has to come before the join: the thread ends only when its serving call returns.
  server.Shutdown();
  thread_.join();
}

std::string RunningServer::url(std::string_view path) const {
  return std::string(tls_ ? "https://" : "http://") + address_ + std::string(path);
}

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Throwing ends the test at once, rather than letting later reads and writes fail on a bad
    // socket.
    throw std::runtime_error("cannot connect to the test server");
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would kill the test program. A false result
// means that some bytes were not sent.
bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes the sending direction only; the server sees the end of input, and its answer can still be
// read.
void RawClient::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

// Returns everything up to and including the marker and keeps the rest for the next call: with
// "a||1HTTP" pending and "||1" wanted, it returns "a||1" and keeps "HTTP". If the connection ends
// or fails first, it returns all that is left, so callers must check for the marker themselves.
std::string RawClient::ReadUntil(std::string_view until) {
  for (;;) {
    // An empty marker would be found at position 0 at once. Skipping the search makes ReadAll read
    // until the connection ends.
    if (!until.empty()) {
      std::size_t at = pending_.find(until);
      if (at != std::string::npos) {
        std::string out = pending_.substr(0, at + until.size());
        pending_.erase(0, at + until.size());
        return out;
      }
    }
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  return std::exchange(pending_, std::string());
}

std::string RawClient::ReadAll() { return ReadUntil({}); }

std::string RawClient::LocalAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

// The half-close tells the server that no more requests follow, and the read then lasts until the
// server closes. The result of Send is ignored because a server may refuse a request before taking
// all of it.
std::string Exchange(int port, std::string_view bytes) {
  RawClient client(port);
  client.Send(bytes);
  client.CloseWrite();
  return client.ReadAll();
}

std::string WithoutDate(std::string text) {
  for (std::size_t at = text.find("\r\nDate: "); at != std::string::npos;
       at = text.find("\r\nDate: ", at)) {
    // The search starts past the CRLF in front of Date, so it finds the one that ends the line.
    // Erasing from the first up to the second leaves one CRLF: "A\r\nDate: x\r\nB" becomes
    // "A\r\nB". The loop repeats this for each answer in pipelined output.
    std::size_t eol = text.find("\r\n", at + 2);
    if (eol == std::string::npos) break;
    text.erase(at, eol - at);
  }
  return text;
}

}  // namespace routers::server::testing

#include <limits>

#include "routers/server/cors.hpp"
#include "routers/server/request_logger.hpp"
#include "routers/wire/answer.hpp"

namespace routers::server::testing {

void InstallSample(Server& server) {
  // Returning without calling next ends the request here, so neither the middleware added with Use
  // nor a route adds to these answers.
  server.Pre([](Handler next) -> Handler {
    return [next](Context& ctx) -> std::optional<HandlerError> {
      if (ctx.request.path == "/refused") {
        return TextAnswer(ctx, 709, "Request Function Not Found in Middleware for /refused");
      }
      if (ctx.request.bodyError) {
        return TextAnswer(ctx, 800, "body read failed: " + *ctx.request.bodyError);
      }
      return next(ctx);
    };
  });
  server.Use(Cors(CorsConfig{{"*"},
                             {"GET", "HEAD", "PUT", "PATCH", "POST", "DELETE"},
                             {"Origin", "Content-Type", "Accept"}}));
  server.Use(RequestLogger());
  server.Add("POST", "/text", [](Context& c) { return TextAnswer(c, 200, "plain & <text>"); });
  server.Add("POST", "/json",
             [](Context& c) { return JsonValueAnswer(c, 200, std::string("a&b")); });
  server.Add("POST", "/raw", [](Context& c) { return RawJsonAnswer(c, 200, "{\"a\":1}"); });
  server.Add("POST", "/600", [](Context& c) { return TextAnswer(c, 600, "db down"); });
  server.Add("POST", "/508", [](Context& c) { return TextAnswer(c, 508, "denied"); });
  // This route returns its error and /throw raises an exception, which covers both ways a handler
  // can fail. The return types are spelled out because a lambda that only throws would be deduced
  // as void.
  server.Add("POST", "/fail", [](Context&) -> std::optional<HandlerError> {
    return HandlerError(velmor_rest::etc::Error{"boom"});
  });
  server.Add("POST", "/throw",
             [](Context&) -> std::optional<HandlerError> { throw std::runtime_error("kaput"); });
  server.Add("POST", "/mirror", [](Context& c) {
    const Request& r = c.request;
    // The mirrored() helper in the HTTP/1 tests repeats this order. The body stays last so that a
    // test can read up to it.
    std::string text = r.method + "|" + r.target + "|" + r.path + "|" + r.rawQuery + "|" + r.proto +
                       "|" + std::string(r.HeaderValue("x-test")) + "|" + r.body;
    return TextAnswer(c, 200, text);
  });
  server.Add("POST", "/a b", [](Context& c) { return TextAnswer(c, 200, "space"); });
  // 8 << 20 is 8388608 bytes, the Content-Length that the large answer test looks for.
  server.Add("POST", "/big",
             [](Context& c) { return TextAnswer(c, 200, std::string(std::size_t{8} << 20, 'x')); });
  // JSON has no way to write NaN, so this route exercises a value that can't be encoded.
  server.Add("POST", "/nan", [](Context& c) {
    return JsonValueAnswer(c, 200, std::numeric_limits<double>::quiet_NaN());
  });
}

}  // namespace routers::server::testing
