#pragma once
// The seam for a multiplexed protocol chosen by ALPN ("h2"): the connection feeds the session the
// bytes it reads and sends back the bytes the session gives. Requests travel through the same
// Context and dispatch as HTTP/1.x ones.
#include <functional>
#include <string>
#include <string_view>

#include "routers/wire/context.hpp"
#include "velmor-rest/etc/result.hpp"

namespace routers::server {

// Runs one request through the pre-routing middleware, the router and the middleware, leaving
// the answer in ctx.response. It may block; it never throws past the connection that called it.
using Dispatch = std::function<void(Context&)>;

struct StreamSession {
  // Bytes the server sends first (its connection preface).
  std::string greeting;
  // Bytes from the peer in, bytes for the peer out; an error closes the connection. An empty
  // input means the peer closed its side.
  std::function<velmor_rest::etc::Result<std::string>(std::string_view input)> feed;

  // Optional, for sessions that answer from other threads. The connection waits for this
  // descriptor as well as for its socket; when it turns readable, the connection calls pending
  // and sends what it gives, again until it gives nothing. Both run only on the thread that
  // feeds the session, so the session needs no lock of its own.
  int wakeFd = -1;
  std::function<velmor_rest::etc::Result<std::string>()> pending;
  // Optional: true once the session will neither read nor write again (after a GOAWAY, say);
  // the connection closes after sending what it was given.
  std::function<bool()> finished;
};

// Builds the session of one connection; remoteAddr is the peer as "host:port".
using StreamSessionFactory =
    std::function<StreamSession(Dispatch dispatch, std::string remoteAddr)>;

}  // namespace routers::server
