#pragma once
// Connections speaking HTTP/1.x, in the clear or over TLS; a TLS connection whose ALPN chose
// "h2" is handed to a stream session instead.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "routers/server/detail/conn_loop.hpp"
#include "routers/server/detail/unique_fd.hpp"
#include "routers/server/stream_session.hpp"

struct ssl_ctx_st;

namespace routers::server::detail {

struct ConnSettings {
  Dispatch dispatch;
  std::size_t bodyLimit = 0;
  std::chrono::milliseconds headerTimeout{0};
  ConnLoop* loop = nullptr;   // for header deadlines
  ssl_ctx_st* tls = nullptr;  // null in the clear
  StreamSessionFactory h2;    // empty: "h2" connections are closed
};

// The connection of one accepted socket; settings outlive it.
[[nodiscard]] std::unique_ptr<LoopConn> MakeHttpConn(UniqueFd fd, std::string remote,
                                                     const ConnSettings& settings);

}  // namespace routers::server::detail
