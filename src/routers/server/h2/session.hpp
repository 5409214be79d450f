#pragma once
// HTTP/2 connections served by an nghttp2 server session behind the StreamSession seam. Each
// request stream runs on a pool thread of its own, so a slow handler holds up no other stream; only
// the connection's thread touches the nghttp2 session, and finished answers come back to it
// through a queue and a wake descriptor.
#include <cstddef>
#include <cstdint>

#include "routers/server/stream_session.hpp"

namespace routers::server::h2 {

struct Limits {
  // Bodies over this size reach the middleware as a body reading failure, as over HTTP/1.1.
  std::size_t bodyLimit = std::size_t{64} << 20;
  // A request header block over this size (as HPACK counts it) is answered 431.
  std::size_t headerLimit = std::size_t{1} << 20;
  // Streams open at once (SETTINGS_MAX_CONCURRENT_STREAMS), and handlers running at once,
  // counting those of streams the client has reset.
  std::uint32_t maxStreams = 100;
  // Stream resets from the client within one second past which the connection is closed with
  // GOAWAY (ENHANCE_YOUR_CALM): the defence against rapid-reset floods.
  std::size_t maxResetsPerSecond = 200;
};

[[nodiscard]] StreamSessionFactory SessionFactory(Limits limits);

}  // namespace routers::server::h2
