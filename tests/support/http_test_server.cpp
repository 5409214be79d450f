/*
 * Runs a small HTTP/1.x server on a loopback port. One thread accepts, and each connection gets a
 * thread that reads a request, records it, asks the responder for an answer and writes it,
 * repeating while the connection is kept alive. mu_ guards the recorded requests, open
 * descriptors, worker list and connection count; responderMu_ lets one responder call run at a
 * time. The destructor sets stopping_, wakes waiting threads and shuts the sockets down, then
 * joins the acceptor before the workers.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

namespace testsupport {
namespace {

// Bounds on what one request may make the server hold, so a broken client cannot exhaust memory.
constexpr std::size_t kMaxHeadBytes = 1 << 20;
constexpr std::size_t kMaxBodyBytes = 256u << 20;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char can have, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Finds the needle anywhere in the text, so "gzip, chunked" counts as chunked. It does not look at
// word or comma boundaries.
bool icontains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (iequals(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Gives the first match as a pointer into the list, so it is valid only until the list is changed.
const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return &v;
  }
  return nullptr;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // A code without an entry, such as 418, still gets a phrase, which keeps the status line
      // complete.
      return "Status";
  }
}

std::string gzipCompress(std::string_view in) {
  z_stream zs{};
  // 15 window bits plus 16 selects the gzip wrapper rather than raw zlib.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound gives an upper limit for the compressed size, so one deflate call with Z_FINISH
  // has room for the whole output. resize then cuts the text to the bytes really written.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // The stream is freed before the result is checked, so the throw below does not leak it.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. send may take only part of the data, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Buffered reads from one connection.
class Reader {
 public:
  // The Reader only borrows the descriptor; serveConnection closes it.
  explicit Reader(int fd) : fd_(fd) {}

  // Appends whatever arrives next; false when the peer closed or the socket failed.
  bool fill() {
    char tmp[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
  }

  // Everything up to and without the delimiter, which is consumed too.
  bool readUntil(std::string_view delim, std::size_t limit, std::string& out) {
    std::size_t at;
    // The whole buffer is searched again after each read, so a delimiter split between two reads
    // is found. The limit is checked before reading more, so the buffer can pass it by up to one
    // read of 16384 bytes.
    while ((at = buf_.find(delim)) == std::string::npos) {
      if (buf_.size() > limit) return false;
      if (!fill()) return false;
    }
    out.assign(buf_, 0, at);
    // Bytes after the delimiter stay in buf_ for the next call: the start of a body, or the next
    // request on the connection.
    buf_.erase(0, at + delim.size());
    return true;
  }

  // Appends to out instead of replacing it, which lets readChunkedBody gather its chunks in one
  // string. On failure out is left as it was.
  bool readExactly(std::size_t n, std::string& out) {
    while (buf_.size() < n) {
      if (!fill()) return false;
    }
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }

  // After a failed readUntil this tells a connection closed between requests from one cut off
  // inside a head.
  bool empty() const { return buf_.empty(); }

 private:
  int fd_;
  std::string buf_;
};

bool readChunkedBody(Reader& in, std::string& body) {
  for (;;) {
    std::string line;
    if (!in.readUntil("\r\n", 4096, line)) return false;
    // Drops a chunk extension: "1a;name=x" leaves "1a", which the loop below turns into 1 * 16 +
    // 10 = 26.
    const std::string_view sizeText = trim(std::string_view(line).substr(0, line.find(';')));
    if (sizeText.empty()) return false;
    std::size_t size = 0;
    for (char c : sizeText) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      size = size * 16 + static_cast<std::size_t>(std::isdigit(static_cast<unsigned char>(c))
                                                      ? c - '0'
                                                      : std::tolower(c) - 'a' + 10);
      // Checked after each digit, so a long row of hex digits is refused before a 64-bit size
      // could overflow.
      if (size > kMaxBodyBytes) return false;
    }
    if (size == 0) break;
    // The chunks together must keep to the limit as well, not just each one alone.
    if (body.size() + size > kMaxBodyBytes) return false;
    if (!in.readExactly(size, body)) return false;
    std::string crlf;
    // The CRLF after the data is not counted in the chunk size, so it is read and checked
    // separately; otherwise the next size line would start with it.
    if (!in.readExactly(2, crlf) || crlf != "\r\n") return false;
  }
  // Trailer fields, up to the empty line.
  for (;;) {
    std::string line;
    if (!in.readUntil("\r\n", 4096, line)) return false;
    if (line.empty()) return true;
  }
}

// Parses the request head; false on a malformed one.
bool parseHead(const std::string& head, RecordedRequest& req, std::string& version) {
  std::string_view rest(head);
  const std::size_t eol = rest.find("\r\n");
  const std::string_view requestLine = rest.substr(0, eol);
  // readUntil has removed the blank line after the head, so the last line has no CRLF. npos
  // therefore means that nothing follows, here and in the header loop.
  rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);

  const std::size_t sp1 = requestLine.find(' ');
  const std::size_t sp2 =
      sp1 == std::string_view::npos ? std::string_view::npos : requestLine.find(' ', sp1 + 1);
  // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the target is the 2 characters from
  // position 4. An empty method or target is refused.
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0 || sp2 == sp1 + 1)
    return false;
  req.method = std::string(requestLine.substr(0, sp1));
  req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  version = std::string(requestLine.substr(sp2 + 1));
  // This also refuses a target with a blank in it: "GET /a b HTTP/1.1" would leave "b HTTP/1.1" as
  // the version.
  if (version.rfind("HTTP/1.", 0) != 0) return false;

  while (!rest.empty()) {
    const std::size_t e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trim(line.substr(colon + 1))));
  }
  return true;
}

std::optional<std::size_t> parseLength(std::string_view s) {
  s = trim(s);
  // At most 15 digits keep the value below 10^15, so the multiplication cannot overflow a 64-bit
  // size. Signs and other characters are refused by the digit check.
  if (s.empty() || s.size() > 15) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The result of the send is ignored because each caller ends the connection right afterwards.
void sendBadRequest(int fd) {
  sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace

// A missing header and one with an empty value both give an empty text; hasHeader tells them
// apart.
std::string RecordedRequest::header(std::string_view name) const {
  const std::string* v = findHeader(headers, name);
  return v ? *v : std::string{};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  return findHeader(headers, name) != nullptr;
}

// The socket is already listening when the constructor returns, so a client can connect at once.
// The accepting thread starts last, after the steps that can throw and after port_ is set.
HttpTestServer::HttpTestServer(Responder responder) : responder_(std::move(responder)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below; tests running
  // side by side do not collide.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0) {
    // The error text is taken before close, which may change errno.
    const std::string why = std::strerror(errno);
    ::close(listenFd_);
    throw std::runtime_error("bind/listen on 127.0.0.1:0: " + why);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_ for two reasons. A thread about to sleep on stopCv_ cannot miss the wake-up,
    // and acceptLoop either has put its new socket into openFds_ already or sees the flag and
    // closes it.
    stopping_ = true;
    // Shutting a socket down wakes its thread from recv/send at once; closing stays with the
    // owning thread so that no descriptor number is reused under it.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  // On Linux this makes a blocked accept() return.
  ::shutdown(listenFd_, SHUT_RDWR);
  // Once the acceptor has ended no worker can be added, so the list taken below is complete.
  acceptor_.join();
  ::close(listenFd_);
  std::list<Worker> workers;
  {
    std::lock_guard lock(mu_);
    // The workers are joined without holding mu_, because each one locks it before it ends and a
    // join under the lock would wait forever. Swapping a std::list keeps its elements in place, so
    // the references held by the threads stay valid.
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

std::string HttpTestServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can read it while connections go on
  // recording.
  return requests_;
}

std::size_t HttpTestServer::connectionCount() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool HttpTestServer::waitStopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // True means the server is stopping and the caller should give up; false means the time has
  // simply passed.
  return stopCv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void HttpTestServer::waitUntilStopping() {
  std::unique_lock lock(mu_);
  stopCv_.wait(lock, [this] { return stopping_.load(); });
}

void HttpTestServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The destructor's shutdown makes accept4 fail, and stopping_ marks that as the normal end
      // of the loop.
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // When descriptors have run out, accept4 would fail again at once. The short pause avoids
        // a busy loop and gives other connections time to close, and stopping cuts it short.
        if (errno == EMFILE || errno == ENFILE) waitStopping(std::chrono::milliseconds(10));
        continue;
      }
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held to the end of this round, so the stop check, the entry in openFds_ and the new worker
    // form one step for the destructor.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.insert(fd);
    // The id is the number of connections accepted before this one.
    const std::size_t id = connections_++;
    // Finished threads are joined here, so a long test does not pile up dead threads.
    for (auto it = workers_.begin(); it != workers_.end();) {
      // A worker sets done while holding mu_, so once it is seen here the worker has released the
      // lock. The join thus waits only for the thread to exit and cannot deadlock.
      if (it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    // The thread keeps a reference to its Worker. In a std::list that element does not move when
    // others are added or erased.
    Worker& w = workers_.emplace_back();
    w.thread = std::thread([this, fd, id, &w] { serveConnection(fd, id, w); });
  }
}

void HttpTestServer::serveConnection(int fd, std::size_t id, Worker& self) {
  // One Reader serves the whole connection, because a read for one request may already hold bytes
  // of the next.
  Reader in(fd);
  for (;;) {
    if (stopping_) break;
    std::string head;
    if (!in.readUntil("\r\n\r\n", kMaxHeadBytes, head)) {
      // A peer that closes between requests gets no answer. Leftover bytes mean a head that was
      // cut off or too long, which is answered with 400.
      if (!in.empty()) sendBadRequest(fd);
      break;
    }
    RecordedRequest req;
    req.connection = id;
    std::string version;
    if (!parseHead(head, req, version)) {
      sendBadRequest(fd);
      break;
    }

    const std::string* expect = findHeader(req.headers, "Expect");
    // Such a client holds its body back until it sees this interim answer, so it must go out
    // before the body is read.
    if (expect && iequals(*expect, "100-continue")) {
      if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    const std::string* te = findHeader(req.headers, "Transfer-Encoding");
    const std::string* cl = findHeader(req.headers, "Content-Length");
    // Chunked encoding wins over Content-Length. With neither header the body stays empty, and
    // what follows is read as the next request.
    if (te && icontains(*te, "chunked")) {
      if (!readChunkedBody(in, req.body)) {
        sendBadRequest(fd);
        break;
      }
    } else if (cl) {
      const auto n = parseLength(*cl);
      if (!n || *n > kMaxBodyBytes) {
        sendBadRequest(fd);
        break;
      }
      // The peer closed in the middle of the body, so the connection ends and the request is not
      // recorded.
      if (!in.readExactly(*n, req.body)) break;
    }

    const std::string* conn = findHeader(req.headers, "Connection");
    // HTTP/1.1 keeps the connection open unless the client says close; the other versions close it
    // unless the client says keep-alive.
    bool keepAlive = version == "HTTP/1.1" ? !(conn && icontains(*conn, "close"))
                                           : (conn && icontains(*conn, "keep-alive"));
    {
      std::lock_guard lock(mu_);
      // Recorded before the responder runs, so the request can be seen even when the answer stalls
      // or is not sent at all.
      requests_.push_back(req);
    }

    CannedResponse res;
    try {
      // A lock of its own makes responder calls take turns while mu_ stays free, so a responder
      // may call requests() without a deadlock.
      std::lock_guard lock(responderMu_);
      // An exception that left this thread would end the process, so the handlers below turn it
      // into a 500 answer with its text.
      res = responder_(req);
    } catch (const std::exception& e) {
      res = CannedResponse{};
      res.status = 500;
      res.body = std::string("responder threw: ") + e.what();
    } catch (...) {
      res = CannedResponse{};
      res.status = 500;
      res.body = "responder threw";
    }

    if (res.closeWithoutAnswer) break;
    if (res.noAnswer) {
      waitUntilStopping();
      break;
    }
    // waitStopping returns true when the server stops during the delay, and then no answer is
    // sent.
    if (res.delayBeforeHead.count() > 0 && waitStopping(res.delayBeforeHead)) break;

    std::string body = res.body;
    HeaderList headers = res.headers;
    if (res.gzip) {
      try {
        // Compression comes before the length is computed below, so Content-Length counts the
        // compressed bytes.
        body = gzipCompress(body);
      } catch (const std::exception&) {
        break;
      }
      headers.emplace_back("Content-Encoding", "gzip");
    }
    const bool headOnly = req.method == "HEAD";
    // A responder that sets its own length or encoding keeps it, even when it does not fit the
    // body.
    const bool framed = findHeader(headers, "Content-Length") != nullptr ||
                        findHeader(headers, "Transfer-Encoding") != nullptr;
    // A stalled answer promises more bytes than it sends, so the client keeps waiting.
    const std::size_t declared = res.stallAfterHead && body.empty() ? 1 : body.size();
    if (res.neverEnd) {
      headers.emplace_back("Transfer-Encoding", "chunked");
    } else if (!framed) {
      headers.emplace_back("Content-Length", std::to_string(declared));
    }
    // A close chosen by the responder also ends the loop here. Otherwise the client is told when
    // the server is about to close.
    if (const std::string* c = findHeader(headers, "Connection"); c && icontains(*c, "close"))
      keepAlive = false;
    else if (!keepAlive)
      headers.emplace_back("Connection", "close");

    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " +
                      std::string(reasonPhrase(res.status)) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "\r\n";

    if (res.stallAfterHead) {
      // A body of 10 bytes is declared as 10 and sent as 5; an empty one is declared as 1 and
      // sends nothing. The connection is then held open until the server stops.
      if (!headOnly) out += body.substr(0, body.size() / 2);
      if (sendAll(fd, out)) waitUntilStopping();
      break;
    }
    if (res.neverEnd) {
      if (!sendAll(fd, out) || headOnly) break;
      // The default piece of 16384 bytes gets the size line "4000", its length in hex.
      const std::string piece = body.empty() ? std::string(16384, 'x') : body;
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      const std::string chunk = size + piece + "\r\n";
      // The closing zero-size chunk is not sent. The stream ends when a send fails or the server
      // stops.
      while (sendAll(fd, chunk)) {
        if (waitStopping(std::chrono::milliseconds(5))) break;
      }
      break;
    }
    // HEAD gets the same headers, including the length, but no body.
    if (!headOnly) out += body;
    if (!sendAll(fd, out) || !keepAlive) break;
  }
  std::lock_guard lock(mu_);
  // Removing and closing happen under mu_, so the destructor cannot shut down a number that has
  // already been closed and given to another socket.
  openFds_.erase(fd);
  ::close(fd);
  // Set last, since acceptLoop may join this thread and erase its Worker once it sees the flag.
  self.done = true;
}

}  // namespace testsupport
