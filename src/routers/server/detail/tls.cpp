/*
 * Builds the server-side TLS context from a certificate file and a key file. LoadServerTls reads
 * both files, loads them through the Asio wrapper, then sets protocol limits, modes and the ALPN
 * callback on the raw OpenSSL handle. The finished context is returned as a counted reference, and
 * problems come back as error texts, not exceptions from the loading calls.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "routers/server/detail/transport.hpp"

namespace routers::server::detail {
namespace {

namespace ssl = boost::asio::ssl;
using velmor_rest::etc::Error;
using velmor_rest::etc::Result;

// ALPN wire form, in the server's order of preference.
constexpr unsigned char kAlpnProtos[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Called by OpenSSL during the handshake with the client's protocol list. A failed match may also
// fill chosen with a fallback entry, so the returned status decides, not the pointer.
int selectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kAlpnProtos, sizeof kAlpnProtos, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;  // no common protocol: go on without ALPN, as HTTP/1.1
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

Result<std::string> readFile(std::string_view name) {
  std::string path(name);
  // A failed stream open need not set errno, so it is cleared first and ENOENT stands in when it
  // stays 0.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Error{"open " + path + ": " + std::strerror(errno != 0 ? errno : ENOENT)};
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error{"read " + path + ": " + std::strerror(errno != 0 ? errno : EIO)};
  return text.str();
}

// Reports the earliest queued error and drops the rest, so that they can't be blamed on a later
// call.
std::string opensslText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

Result<SslCtxPtr> LoadServerTls(std::string_view certFile, std::string_view keyFile) {
  auto cert = readFile(certFile);
  if (!cert) return cert.error();
  auto key = readFile(keyFile);
  if (!key) return key.error();

  ssl::context ctx(ssl::context::tls_server);
  boost::system::error_code ec;
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                      ssl::context::single_dh_use,
                  ec);
  if (ec) return Error{"tls: " + ec.message()};
  ctx.use_certificate_chain(boost::asio::buffer(*cert), ec);
  if (ec) {
    return Error{"tls: certificate chain " + std::string(certFile) + ": " + ec.message()};
  }
  ctx.use_private_key(boost::asio::buffer(*key), ssl::context::pem, ec);
  if (ec) return Error{"tls: private key " + std::string(keyFile) + ": " + ec.message()};

  SSL_CTX* raw = ctx.native_handle();
  // Clears leftovers of the loading steps, so the text below comes from the key check alone.
  ERR_clear_error();
  if (SSL_CTX_check_private_key(raw) != 1) {
    return Error{"tls: private key does not match certificate: " + opensslText()};
  }
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Partial writes make SSL_write_ex succeed after sending only part of the data, which
  // Transport::Write handles by advancing; released buffers save memory on idle connections.
  SSL_CTX_set_mode(raw, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The id ties resumable sessions to this server; the size leaves out the terminating zero.
  static constexpr unsigned char kSessionContext[] = "velmor";
  SSL_CTX_set_session_id_context(raw, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_alpn_select_cb(raw, selectAlpn, nullptr);
  // The context outlives the wrapper that built it.
  SSL_CTX_up_ref(raw);
  return SslCtxPtr(raw);
}

}  // namespace routers::server::detail
