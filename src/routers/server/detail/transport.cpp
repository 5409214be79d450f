/*
 * Moves bytes over one non-blocking socket, either directly or through OpenSSL; a null ssl_
 * selects the direct path in each method. A TLS connection goes through Handshake first, repeated
 * until it is done, after which Alpn tells the chosen protocol. Waiting is split: a missing input
 * goes back to the caller as "try again later", while a full send buffer is waited out here with
 * poll. LingerClose ends the sending side and drains what the client still sends.
 */
#include "routers/server/detail/transport.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace routers::server::detail {
namespace {

// Enough for a client that is still sending a body over the limit to read its answer before the
// close: with less, a loaded client could meet a reset while its answer sat unread (seen with a
// 1 MiB upload against a small limit).
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = std::size_t{4} << 20;
// Small answers go out as one TLS record.
constexpr std::size_t kJoinBelow = 16 << 10;

// Prefers the OpenSSL queue, then errno. Both belong to the last TLS call only if the caller
// cleared them before making it.
std::string sslErrorText(int code) {
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
  }
  if (code == SSL_ERROR_SYSCALL) return errno != 0 ? std::strerror(errno) : "EOF";
  if (code == SSL_ERROR_ZERO_RETURN) return "EOF";
  return "TLS error " + std::to_string(code);
}

}  // namespace

void SslCtxFree::operator()(ssl_ctx_st* p) const noexcept { SSL_CTX_free(p); }
void SslFree::operator()(ssl_st* p) const noexcept { SSL_free(p); }

// SSL_set_fd leaves ownership of the descriptor with fd_; the TLS object only uses it.
Transport::Transport(UniqueFd fd, ssl_ctx_st* tls) : fd_(std::move(fd)) {
  if (tls == nullptr) return;
  ssl_.reset(SSL_new(tls));
  if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.get()) != 1) throw std::bad_alloc();
  SSL_set_accept_state(ssl_.get());
}

// Blocks the calling thread without a time limit, restarting after signals. An error flag counts
// as failure only if the wanted event is absent; otherwise the next read or write reports the
// error itself.
bool Transport::waitFor(short events) {
  pollfd p{fd_.get(), events, 0};
  for (;;) {
    int n = ::poll(&p, 1, -1);
    if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0 || (p.revents & events) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

// On kWait the caller must call again once the socket is readable. The error text is set only with
// kFailed.
Transport::Step Transport::Handshake(std::string& error) {
  if (!ssl_) return Step::kDone;
  for (;;) {
    // SSL_get_error looks at the thread's error queue as well, so an old entry would turn a plain
    // "wait" into a failure.
    ERR_clear_error();
    errno = 0;
    int rc = SSL_do_handshake(ssl_.get());
    if (rc == 1) return Step::kDone;
    int code = SSL_get_error(ssl_.get(), rc);
    if (code == SSL_ERROR_WANT_READ) return Step::kWait;
    if (code == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) continue;
    error = sslErrorText(code);
    return Step::kFailed;
  }
}

std::string_view Transport::Alpn() const {
  if (!ssl_) return {};
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl_.get(), &data, &len);
  return data == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(data), len);
}

// Returns the byte count, 0 at the end of the stream, kWouldBlock when nothing has arrived yet, or
// kFailed.
long Transport::Read(char* buf, std::size_t size) {
  if (!ssl_) {
    for (;;) {
      ssize_t n = ::recv(fd_.get(), buf, size, 0);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
      return kFailed;
    }
  }
  for (;;) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    if (SSL_read_ex(ssl_.get(), buf, size, &got) == 1) return static_cast<long>(got);
    int code = SSL_get_error(ssl_.get(), 0);
    switch (code) {
      case SSL_ERROR_WANT_READ:
        return kWouldBlock;
      // A TLS read may have to send protocol data first; that is waited out here, because the
      // caller only waits for input.
      case SSL_ERROR_WANT_WRITE:
        if (waitFor(POLLOUT)) continue;
        return kFailed;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        return errno == 0 ? 0 : kFailed;  // a close without close_notify reads as the end
      default:
        ERR_clear_error();
        return kFailed;
    }
  }
}

// Sends a and then b, and returns true only once all of both has been handed over. After false,
// part of the data may already be out, so the stream can't be reused for another message.
bool Transport::Write(std::string_view a, std::string_view b) {
  if (!ssl_) {
    iovec iov[2] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()}};
    int first = 0;
    while (first < 2) {
      if (iov[first].iov_len == 0) {
        ++first;
        continue;
      }
      msghdr msg{};
      msg.msg_iov = &iov[first];
      msg.msg_iovlen = static_cast<std::size_t>(2 - first);
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the process.
      ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT)) continue;
        return false;
      }
      auto left = static_cast<std::size_t>(n);
      // Skips what was sent. With parts of 100 and 50 bytes and 120 sent, the first is used up, 20
      // remain, and the second continues at offset 20 with 30 bytes left.
      while (first < 2 && left >= iov[first].iov_len) {
        left -= iov[first].iov_len;
        iov[first].iov_len = 0;
        ++first;
      }
      if (first < 2) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    return true;
  }
  std::string joined;
  // A 200-byte head and a 5000-byte body are copied into one 5200-byte write; from 16 KiB on, the
  // parts are sent separately without the copy.
  if (!b.empty() && a.size() + b.size() < kJoinBelow) {
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b);
    a = joined;
    b = {};
  }
  for (std::string_view part : {a, b}) {
    while (!part.empty()) {
      ERR_clear_error();
      errno = 0;
      std::size_t put = 0;
      if (SSL_write_ex(ssl_.get(), part.data(), part.size(), &put) == 1) {
        part.remove_prefix(put);
        continue;
      }
      int code = SSL_get_error(ssl_.get(), 0);
      if (code == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) continue;
      if (code == SSL_ERROR_WANT_READ && waitFor(POLLIN)) continue;
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

// Closing a socket with unread input makes TCP send a reset, which can destroy an answer the
// client hasn't read. So only the sending side is shut, and input is thrown away until the client
// closes, the time runs out or the byte limit is reached.
void Transport::LingerClose() {
  if (ssl_) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
  if (::shutdown(fd_.get(), SHUT_WR) != 0) return;
  auto end = std::chrono::steady_clock::now() + kLingerTime;
  std::size_t dropped = 0;
  char buf[4096];
  while (dropped < kLingerBytes) {
    // Recomputed on each round, so a client that keeps trickling bytes can't extend the total
    // time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd_.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Reads the raw socket even under TLS, as the bytes are only counted and dropped.
    ssize_t got = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

}  // namespace routers::server::detail
