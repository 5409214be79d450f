/*
 * Drives one HTTP/2 connection over a blocking TLS socket, with nghttp2 handling the frames and
 * OpenSSL the bytes. The constructor connects, negotiates "h2" and queues the client's settings;
 * after that, requests and resets are only queued until Flush writes them out. Reading feeds the
 * received bytes to nghttp2, whose callbacks fill in the per-stream records and the GOAWAY code,
 * and then flushes whatever the library wants to send back. There is no background thread, so
 * nothing moves unless the test calls a method that flushes or reads. Callers check error() first,
 * because Flush and Reset use the session without testing that it exists.
 */
#include "h2_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace routers::server::testing {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const noexcept { SSL_free(p); }
};
struct SessionFree {
  void operator()(nghttp2_session* p) const noexcept { nghttp2_session_del(p); }
};

// nghttp2's struct takes non-const pointers, hence the casts. With NGHTTP2_NV_FLAG_NONE the
// library copies name and value when the request is submitted, so both strings must live until
// that call returns and no longer.
nghttp2_nv field(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct H2Client::Impl {
  int fd = -1;
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  std::unique_ptr<nghttp2_session, SessionFree> session;

  // The session and the TLS object go before the socket they work on. SSL_set_fd does not hand
  // over the descriptor, so it is closed here; `ctx` is freed afterwards with the remaining
  // members.
  ~Impl() {
    session.reset();
    ssl.reset();
    if (fd >= 0) ::close(fd);
  }
};

// Any failure is stored in `error_` and ends the constructor early, leaving an object on which
// Request gives -1 and readOnce gives false.
H2Client::H2Client(int port) : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket() leaves -1 in `fd`, which makes connect fail too, so both end up in this
  // message.
  if (::connect(impl_->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    error_ = "connect failed";
    return;
  }
  // A server that stops answering fails the test instead of hanging it.
  timeval tv{120, 0};
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // No verify mode is set, and OpenSSL's default for clients lets the handshake finish with the
  // tests' self-signed certificate.
  impl_->ctx.reset(SSL_CTX_new(TLS_client_method()));
  // ALPN lists are length-prefixed: one byte holding 2, then "h2", 3 bytes in all.
  SSL_CTX_set_alpn_protos(impl_->ctx.get(), reinterpret_cast<const unsigned char*>("\x02h2"), 3);
  impl_->ssl.reset(SSL_new(impl_->ctx.get()));
  SSL_set_fd(impl_->ssl.get(), impl_->fd);
  if (SSL_connect(impl_->ssl.get()) != 1) {
    error_ = "TLS handshake failed";
    return;
  }
  const unsigned char* alpn = nullptr;
  unsigned alpnLen = 0;
  SSL_get0_alpn_selected(impl_->ssl.get(), &alpn, &alpnLen);
  // When the server picks no protocol the length is 0, so the view is empty and differs from "h2".
  if (std::string_view(reinterpret_cast<const char*>(alpn), alpnLen) != "h2") {
    error_ = "ALPN did not choose h2";
    return;
  }

  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_header_callback(
      cbs,
      [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
         void* user) -> int {
        auto& me = *static_cast<H2Client*>(user);
        std::string n(reinterpret_cast<const char*>(name), namelen);
        std::string v(reinterpret_cast<const char*>(value), valuelen);
        // Indexing creates the stream's record when its first header arrives.
        Stream& s = me.streams_[frame->hd.stream_id];
        if (n == ":status") {
          s.status = std::stoi(v);
        } else {
          s.headers.emplace_back(std::move(n), std::move(v));
        }
        return 0;
      });
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      cbs,
      [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
         void* user) -> int {
        // A body may arrive in many DATA frames, so each chunk is appended to what is already
        // there.
        static_cast<H2Client*>(user)->streams_[id].body.append(reinterpret_cast<const char*>(data),
                                                               len);
        return 0;
      });
  nghttp2_session_callbacks_set_on_stream_close_callback(
      cbs, [](nghttp2_session*, std::int32_t id, std::uint32_t code, void* user) -> int {
        // Runs for every way a stream can end. The code is 0 after a normal end, the server's code
        // after its reset, and CANCEL once the client's own Reset has been sent.
        Stream& s = static_cast<H2Client*>(user)->streams_[id];
        s.closed = true;
        s.errorCode = code;
        return 0;
      });
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      cbs, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
        if (frame->hd.type == NGHTTP2_GOAWAY) {
          static_cast<H2Client*>(user)->goaway_ = frame->goaway.error_code;
        }
        return 0;
      });
  // The library would refuse to send a header block over 64 KiB, which tests of the server's
  // limit need.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // 4 << 20 is 4,194,304 bytes, ample for a test that sends about 1.2 million bytes of header
  // values.
  nghttp2_option_set_max_send_header_block_length(option, std::size_t{4} << 20);
  nghttp2_session* session = nullptr;
  // `this` becomes the `user` pointer of every callback, so the object must stay at this address.
  // The session keeps its own copy of the callbacks and options, which is why both can be deleted
  // right after.
  nghttp2_session_client_new2(&session, cbs, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cbs);
  impl_->session.reset(session);
  // HTTP/2 requires a SETTINGS frame at the start even when it changes nothing. An empty one keeps
  // the default flow-control windows of 65,535 bytes.
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  if (!Flush()) error_ = "cannot send the preface";
}

H2Client::~H2Client() = default;

// Only queues the request; it is sent by the next Flush, WaitClosed or ReadToEnd. With `end` false
// the body is ignored, because only a header block is submitted.
std::int32_t H2Client::Request(std::string_view method, std::string_view path, std::string body,
                               const std::vector<std::pair<std::string, std::string>>& fields,
                               bool end) {
  if (!error_.empty()) return -1;
  std::vector<std::pair<std::string, std::string>> all = {{":method", std::string(method)},
                                                          {":path", std::string(path)},
                                                          {":scheme", "https"},
                                                          {":authority", "127.0.0.1"}};
  // Pseudo-headers must come before ordinary fields in HTTP/2, so the caller's fields are added at
  // the end.
  all.insert(all.end(), fields.begin(), fields.end());
  std::vector<nghttp2_nv> nva;
  for (const auto& [n, v] : all) nva.push_back(field(n, v));
  if (!end) {
    // Stream id -1 asks nghttp2 to open a new stream. Without the END_STREAM flag the server goes
    // on waiting for a body.
    return nghttp2_submit_headers(impl_->session.get(), NGHTTP2_FLAG_NONE, -1, nullptr, nva.data(),
                                  nva.size(), nullptr);
  }
  // With no data provider, the header block itself ends the request.
  if (body.empty()) {
    return nghttp2_submit_request(impl_->session.get(), nullptr, nva.data(), nva.size(), nullptr,
                                  nullptr);
  }
  nghttp2_data_provider provider{};
  provider.read_callback = [](nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                              std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                              void* user) -> ssize_t {
    auto& upload = static_cast<H2Client*>(user)->uploads_[id];
    // `upload.second` is the offset of the first unsent byte. For a 20,000-byte body and room for
    // 16,384, the first call copies 16,384 and the second the remaining 3,616, at which point EOF
    // is flagged.
    std::size_t n = std::min(length, upload.first.size() - upload.second);
    std::memcpy(buf, upload.first.data() + upload.second, n);
    upload.second += n;
    if (upload.second == upload.first.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  };
  std::int32_t id = nghttp2_submit_request(impl_->session.get(), nullptr, nva.data(), nva.size(),
                                           &provider, nullptr);
  // Storing the body after the submit is in time, because the read callback runs only while Flush
  // collects frames. No Flush may come between the two.
  if (id > 0) uploads_[id] = {std::move(body), 0};
  return id;
}

void H2Client::Reset(std::int32_t id) {
  nghttp2_submit_rst_stream(impl_->session.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
}

// Writes out queued frames until nghttp2 has none to give, which is also the case when flow
// control holds the rest back. Each chunk belongs to the library and is valid only until the next
// call, so it is written at once.
bool H2Client::Flush() {
  for (;;) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(impl_->session.get(), &data);
    if (n < 0) return false;
    if (n == 0) return true;
    if (SSL_write(impl_->ssl.get(), data, static_cast<int>(n)) != static_cast<int>(n)) {
      return false;
    }
  }
}

bool H2Client::readOnce() {
  if (ended_ || !error_.empty()) return false;
  char buf[65536];
  int n = SSL_read(impl_->ssl.get(), buf, sizeof buf);
  // An orderly close, a TLS error and the receive timeout all land here and count as the end;
  // `ended_` then keeps later calls from reading again.
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  if (nghttp2_session_mem_recv(impl_->session.get(), reinterpret_cast<std::uint8_t*>(buf),
                               static_cast<std::size_t>(n)) < 0) {
    ended_ = true;
    return false;
  }
  // Window updates and acknowledgements go out as soon as they are due.
  return Flush();
}

// The first Flush matters, since the request being waited for may still be only queued. Frames of
// other streams that arrive meanwhile are recorded too, so a later wait for one of them can return
// without reading.
bool H2Client::WaitClosed(std::int32_t id) {
  if (!Flush()) return false;
  while (!streams_[id].closed) {
    if (!readOnce()) return false;
  }
  return true;
}

// The result of the first Flush is ignored: the server may have stopped accepting data while its
// last frames, such as a GOAWAY, can still be read.
void H2Client::ReadToEnd() {
  (void)Flush();
  while (readOnce()) {
  }
}

}  // namespace routers::server::testing
