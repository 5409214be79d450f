#pragma once
// Reads and writes of one accepted connection, in the clear or through TLS. The socket stays
// non-blocking: reads give what is there, writes wait for the socket until all is sent.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "routers/server/detail/unique_fd.hpp"
#include "velmor-rest/etc/result.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace routers::server::detail {

struct SslCtxFree {
  void operator()(ssl_ctx_st* p) const noexcept;
};
struct SslFree {
  void operator()(ssl_st* p) const noexcept;
};
using SslCtxPtr = std::unique_ptr<ssl_ctx_st, SslCtxFree>;
using SslPtr = std::unique_ptr<ssl_st, SslFree>;

// A server context from a PEM certificate chain file and a PEM private key file: TLS 1.2 and
// 1.3 only, the library's default secure ciphers, ALPN choosing "h2" over "http/1.1".
[[nodiscard]] velmor_rest::etc::Result<SslCtxPtr> LoadServerTls(std::string_view certFile,
                                                                std::string_view keyFile);

class Transport {
 public:
  enum class Step { kDone, kWait, kFailed };
  static constexpr long kWouldBlock = -1;
  static constexpr long kFailed = -2;

  // In the clear when tls is null.
  Transport(UniqueFd fd, ssl_ctx_st* tls);

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] bool secure() const { return ssl_ != nullptr; }

  // Advances the TLS handshake with what has arrived; in the clear it is done at once. On
  // kFailed, error holds the reason.
  [[nodiscard]] Step Handshake(std::string& error);
  // The protocol ALPN chose; empty when none was.
  [[nodiscard]] std::string_view Alpn() const;

  // Bytes read (> 0), 0 when the peer closed, kWouldBlock when nothing more is there, kFailed.
  [[nodiscard]] long Read(char* buf, std::size_t size);
  // Sends a then b; false when the peer is gone.
  [[nodiscard]] bool Write(std::string_view a, std::string_view b = {});
  // Ends the write side, then drops what the peer still sends for a short while before the
  // socket closes, so that unread input does not reset the connection under the answer.
  void LingerClose();

 private:
  bool waitFor(short events);

  UniqueFd fd_;
  SslPtr ssl_;  // declared after fd_, so it is freed first
};

}  // namespace routers::server::detail
