#pragma once
// A Server on 127.0.0.1:0 in a thread of the test, and a raw-socket client for exact bytes.
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "routers/server/server.hpp"

namespace routers::server::testing {

class RunningServer {
 public:
  // setup installs middleware and routes before serving starts. With certFile set it serves TLS.
  explicit RunningServer(const std::function<void(Server&)>& setup, ServerOptions options = {},
                         std::string certFile = {}, std::string keyFile = {});
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& address() const { return address_; }
  // "http://127.0.0.1:<port>" + path (https with TLS).
  [[nodiscard]] std::string url(std::string_view path) const;
  // What ListenAndServe returned, once it has.
  [[nodiscard]] const std::optional<velmor_rest::etc::Error>& result() const { return result_; }

  Server server;

 private:
  std::thread thread_;
  std::string address_;
  int port_ = 0;
  bool tls_ = false;
  std::optional<velmor_rest::etc::Error> result_;
};

// A connected TCP socket to 127.0.0.1:port, closed by the destructor.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends every byte; false when the server closed first.
  bool Send(std::string_view bytes);
  // Ends the sending side; the server then sees the end of input.
  void CloseWrite();
  // Reads until the server closes (or the socket fails).
  std::string ReadAll();
  // Reads until the text holds `until`, or the server closes.
  std::string ReadUntil(std::string_view until);
  // "127.0.0.1:<local port>" of this socket.
  [[nodiscard]] std::string LocalAddress() const;

 private:
  int fd_ = -1;
  std::string pending_;
};

// Sends the bytes on a new connection, ends the sending side and gives all the server sent.
std::string Exchange(int port, std::string_view bytes);

// The text without its "Date: ...\r\n" header lines, which change every second.
std::string WithoutDate(std::string text);

}  // namespace routers::server::testing

namespace routers::server::testing {

// A server laid out like the service: a pre-routing stand-in for the intake (answers 709 for
// "/refused" and 800 with "body read failed: <text>" when the body could not be read), CORS as
// configured by the service, the finish logger, and routes answering in every form:
//   POST /text /json /raw /600 /508 /fail /throw /mirror "/a b" /big /nan
void InstallSample(Server& server);

}  // namespace routers::server::testing
