#include "routers/server/detail/http_conn.hpp"

#include <sys/epoll.h>
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>

#include "routers/server/detail/transport.hpp"
#include "routers/server/log.hpp"
#include "routers/wire/status.hpp"
#include "routers/wire/target.hpp"

namespace routers::server::detail {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;

constexpr std::size_t kHeaderLimit = std::size_t{1} << 20;
constexpr std::size_t kReadSize = 64 << 10;
// A declared length reserves at most this much before the bytes arrive.
constexpr std::size_t kReserveCap = 64 << 10;

// A string body that grows with the bytes received instead of trusting Content-Length.
struct GrowingStringBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length)
        body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kReserveCap)));
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Parser = http::request_parser<GrowingStringBody>;

char* readBuffer() {
  thread_local std::unique_ptr<char[]> buf(new char[kReadSize]);
  return buf.get();
}

bool iequals(std::string_view a, std::string_view b) { return HeaderNameEqual(a, b); }

// "Sun, 06 Nov 1994 08:49:37 GMT", built once a second per thread.
std::string_view httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t last = -1;
  thread_local char text[40];
  thread_local std::size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    len = n > 0 ? static_cast<std::size_t>(n) : 0;
    last = now;
  }
  return {text, len};
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

// Line breaks in a value would end the header; they are sent as blanks.
void appendValue(std::string& out, std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

class HttpConn final : public LoopConn {
 public:
  HttpConn(UniqueFd fd, std::string remote, const ConnSettings& settings)
      : LoopConn(fd.get()),
        transport_(std::move(fd), settings.tls),
        remote_(std::move(remote)),
        settings_(settings) {}

  ~HttpConn() override {
    if (deadlineSet_) settings_.loop->ClearDeadline(*this);
  }

  bool OnReadable() override {
    if (!handshakeDone_ && !handshake()) return false;
    if (!handshakeDone_) return true;
    char* buf = readBuffer();
    for (;;) {
      long n = transport_.Read(buf, kReadSize);
      if (n == Transport::kWouldBlock) break;
      if (n == Transport::kFailed) return false;
      if (n == 0) return onEnd();
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      if (session_) {
        if (!feedSession(chunk) || !flushSession()) return false;
        continue;
      }
      if (!onBytes(chunk)) return false;
      // A short read drained the socket; the level-triggered wait reports anything newer.
      if (!transport_.secure() && static_cast<std::size_t>(n) < kReadSize) break;
    }
    if (session_) {
      // Woken by the session, or the socket is drained: send what its threads have finished.
      if (!flushSession()) return false;
      return !(session_->finished && session_->finished());
    }
    if (in_.empty() && in_.capacity() > 0) std::string().swap(in_);  // idle costs no buffer
    return true;
  }

 private:
  bool handshake() {
    std::string error;
    switch (transport_.Handshake(error)) {
      case Transport::Step::kWait:
        return true;
      case Transport::Step::kFailed:
        ServerNotice("TLS handshake error from " + remote_ + ": " + error);
        return false;
      case Transport::Step::kDone:
        break;
    }
    handshakeDone_ = true;
    if (transport_.Alpn() != "h2") return true;
    if (!settings_.h2) {
      ServerNotice("closing connection from " + remote_ + ": HTTP/2 is not served");
      return false;
    }
    Dispatch dispatch = settings_.dispatch;
    session_.emplace(settings_.h2(std::move(dispatch), remote_));
    if (session_->wakeFd >= 0 && !waitForSession()) return false;
    return session_->greeting.empty() || transport_.Write(session_->greeting);
  }

  // From now on the loop waits for an epoll set of this connection's own, holding the socket
  // and the session's wake descriptor, so that answers finished on other threads are sent
  // without waiting for the peer to send something.
  bool waitForSession() {
    waitSet_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (!waitSet_ || ::epoll_ctl(waitSet_.get(), EPOLL_CTL_ADD, transport_.fd(), &ev) != 0 ||
        ::epoll_ctl(waitSet_.get(), EPOLL_CTL_ADD, session_->wakeFd, &ev) != 0) {
      ServerNotice("closing connection from " + remote_ + ": epoll: " + std::strerror(errno));
      return false;
    }
    WaitOn(waitSet_.get());
    return true;
  }

  // Sends what the session has ready, until it has nothing more.
  bool flushSession() {
    if (!session_->pending) return true;
    for (;;) {
      auto out = session_->pending();
      if (!out) return false;
      if (out->empty()) return true;
      if (!transport_.Write(*out)) return false;
    }
  }

  bool feedSession(std::string_view input) {
    auto out = session_->feed(input);
    if (!out) return false;
    return out->empty() || transport_.Write(*out);
  }

  bool onEnd() {
    if (session_) {
      (void)feedSession({});
      return false;
    }
    // The peer went away inside a body: the request is served with the failure, as far as
    // anyone still listens.
    if (parser_ && headerSeen_ && !parser_->is_done()) (void)finishRequest("unexpected EOF");
    return false;
  }

  void startRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(settings_.bodyLimit);
    parser_->eager(true);
    headerSeen_ = false;
    headerBytes_ = 0;
    if (settings_.headerTimeout.count() > 0) {
      settings_.loop->SetDeadline(*this, ConnLoop::Clock::now() + settings_.headerTimeout);
      deadlineSet_ = true;
    }
  }

  // Parses what arrived and serves every request it completes; false closes the connection.
  bool onBytes(std::string_view chunk) {
    bool buffered = !in_.empty();
    if (buffered) in_.append(chunk);
    std::string_view avail = buffered ? std::string_view(in_) : chunk;
    while (!avail.empty()) {
      if (!parser_) startRequest();
      // The parser takes complete fields as they come, so it cannot see the whole header's
      // size: it is offered no more than what is left of the limit.
      bool inHeader = !parser_->is_header_done();
      std::size_t offer =
          inHeader ? std::min(avail.size(), kHeaderLimit - headerBytes_) : avail.size();
      beast::error_code ec;
      std::size_t used = 0;
      try {
        used = parser_->put(boost::asio::buffer(avail.data(), offer), ec);
      } catch (const std::length_error&) {
        // The parser keeps one field within 64 KiB.
        ec = http::error::header_limit;
      }
      used = std::min(used, offer);
      avail.remove_prefix(used);
      if (inHeader) headerBytes_ += used;
      if (ec == http::error::need_more) {
        if (inHeader && headerBytes_ + (offer - used) >= kHeaderLimit)
          ec = http::error::header_limit;
        if (ec == http::error::need_more) break;
      }
      if (ec == http::error::body_limit) {
        (void)finishRequest("http: request body too large");
        return false;
      }
      if (ec) {
        protocolError(ec == http::error::header_limit ? 431 : 400, {});
        return false;
      }
      if (!headerSeen_ && parser_->is_header_done() && !onHeader()) return false;
      if (parser_->is_done()) {
        if (!finishRequest(std::nullopt)) return false;
      } else if (used == 0) {
        break;  // nothing taken: wait for more input rather than offer the same bytes again
      }
    }
    if (buffered) {
      in_.erase(0, in_.size() - avail.size());
    } else {
      in_.assign(avail);
    }
    return true;
  }

  bool onHeader() {
    headerSeen_ = true;
    if (deadlineSet_) {
      settings_.loop->ClearDeadline(*this);
      deadlineSet_ = false;
    }
    const auto& msg = parser_->get();
    unsigned version = msg.version();  // the parser takes 1.0 and 1.1 only
    if (version >= 11 && msg.find(http::field::host) == msg.end()) {
      protocolError(400, "missing required Host header");
      return false;
    }
    auto expect = msg.find(http::field::expect);
    if (version >= 11 && !parser_->is_done() && expect != msg.end() &&
        iequals(expect->value(), "100-continue")) {
      return transport_.Write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
  }

  // Answers a request that cannot be served, then closes.
  void protocolError(int status, std::string_view detail) {
    std::string text = std::to_string(status) + " " + StatusText(status);
    if (!detail.empty()) text.append(": ").append(detail);
    std::string msg = StatusLine("HTTP/1.1", status);
    msg += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    msg += std::to_string(text.size());
    msg += "\r\nConnection: close\r\n\r\n";
    msg += text;
    if (transport_.Write(msg)) transport_.LingerClose();
  }

  // Serves the parsed request; false closes the connection.
  bool finishRequest(std::optional<std::string> bodyError) {
    auto& msg = parser_->get();
    Context ctx;
    Request& req = ctx.request;
    req.method.assign(msg.method_string());
    if (FillTarget(req, msg.target())) {
      protocolError(400, {});
      return false;
    }
    unsigned version = msg.version();
    req.proto = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& f : msg) {
      req.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
    }
    req.body = std::move(msg.body());
    req.remoteAddr = remote_;
    bool keep = !bodyError && msg.keep_alive();
    bool closeAfter = bodyError.has_value();
    req.bodyError = std::move(bodyError);
    parser_.reset();
    headerSeen_ = false;
    if (deadlineSet_) {
      settings_.loop->ClearDeadline(*this);
      deadlineSet_ = false;
    }

    try {
      settings_.dispatch(ctx);
    } catch (const std::exception& e) {
      ServerNotice("fault serving " + remote_ + ": " + e.what());
      return false;
    } catch (...) {
      ServerNotice("fault serving " + remote_ + ": unknown exception");
      return false;
    }
    const Response& res = ctx.response;
    if (!ValidStatus(res.status)) {
      ServerNotice("fault serving " + remote_ + ": invalid status code " +
                   std::to_string(res.status));
      return false;
    }
    if (iequals(res.HeaderValue("Connection"), "close")) keep = false;
    bool head = req.method == "HEAD";
    bool withBody = bodyAllowed(res.status);

    std::string out = StatusLine(version == 10 ? "HTTP/1.0" : "HTTP/1.1", res.status);
    bool hasDate = false;
    for (const Header& h : res.headers) {
      if (!validHeaderName(h.name) || iequals(h.name, "Content-Length") ||
          iequals(h.name, "Transfer-Encoding") || iequals(h.name, "Connection")) {
        continue;
      }
      if (iequals(h.name, "Date")) hasDate = true;
      out.append(h.name).append(": ");
      appendValue(out, h.value);
      out.append("\r\n");
    }
    if (!hasDate) out.append("Date: ").append(httpDate()).append("\r\n");
    if (withBody && !(head && res.body.empty())) {
      out.append("Content-Length: ").append(std::to_string(res.body.size())).append("\r\n");
    }
    if (!keep) {
      out.append("Connection: close\r\n");
    } else if (version == 10) {
      out.append("Connection: keep-alive\r\n");
    }
    out.append("\r\n");
    std::string_view body = (withBody && !head) ? std::string_view(res.body) : std::string_view();
    if (!transport_.Write(out, body)) return false;
    if (closeAfter) transport_.LingerClose();
    return keep;
  }

  Transport transport_;
  std::string remote_;
  const ConnSettings& settings_;
  bool handshakeDone_ = false;
  bool headerSeen_ = false;
  bool deadlineSet_ = false;
  std::size_t headerBytes_ = 0;  // header bytes of the current request the parser has taken
  std::string in_;               // bytes of a request not yet parsed
  std::optional<Parser> parser_;
  std::optional<StreamSession> session_;
  UniqueFd waitSet_;  // the socket and the session's wake descriptor, once there is a session
};

}  // namespace

std::unique_ptr<LoopConn> MakeHttpConn(UniqueFd fd, std::string remote,
                                       const ConnSettings& settings) {
  return std::make_unique<HttpConn>(std::move(fd), std::move(remote), settings);
}

}  // namespace routers::server::detail
