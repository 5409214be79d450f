#pragma once
// A fake HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests that need a real peer.
// Every connection runs on its own thread; keep-alive, Content-Length and chunked request bodies
// are understood. The answer to each request comes from the test's Responder, which may also ask
// for misbehaviour (delays, stalls, endless bodies, dropped connections).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;          // in arrival order, names in their original case
  std::string body;            // chunked bodies are recorded unchunked
  std::size_t connection = 0;  // accept order of the connection that carried it, from 0

  // Value of the first header of that name, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct CannedResponse {
  int status = 200;
  HeaderList headers;  // sent as given; Content-Length is added unless present
  std::string body;
  bool gzip = false;  // compress the body and send Content-Encoding: gzip
  std::chrono::milliseconds delayBeforeHead{0};
  bool stallAfterHead = false;  // head and part of the body, then hold until the server goes
  bool neverEnd = false;        // a chunked body that streams until the client or the server goes
  bool closeWithoutAnswer = false;  // read the request, close the connection, send nothing
  bool noAnswer = false;            // read the request, send nothing, hold until the server goes
};

// Called once per request on the connection's thread. Calls are serialised by the server, so a
// responder may touch test state without locks of its own.
using Responder = std::function<CannedResponse(const RecordedRequest&)>;

class HttpTestServer {
 public:
  explicit HttpTestServer(Responder responder);
  // Unblocks every stalled connection, closes all sockets and joins all threads.
  ~HttpTestServer();

  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  std::vector<RecordedRequest> requests() const;
  std::size_t connectionCount() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // set by the thread as its last step; joined by the acceptor then
  };

  void acceptLoop();
  void serveConnection(int fd, std::size_t id, Worker& self);
  // Waits up to `d`, or until the server stops; true when it is stopping.
  bool waitStopping(std::chrono::milliseconds d);
  void waitUntilStopping();

  Responder responder_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;

  std::thread acceptor_;
  std::mutex responderMu_;  // serialises calls of responder_

  std::atomic<bool> stopping_{false};  // written under mu_, read anywhere
  mutable std::mutex mu_;              // guards everything below
  std::condition_variable stopCv_;
  std::vector<RecordedRequest> requests_;
  std::set<int> openFds_;
  std::size_t connections_ = 0;
  std::list<Worker> workers_;  // a list, so a running thread's entry never moves
};

}  // namespace testsupport
