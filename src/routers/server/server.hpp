#pragma once
// The HTTP server: pre-routing middleware, router, middleware around the routed handler, and
// plain or TLS serving. No transport types show here.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "routers/server/stream_session.hpp"
#include "routers/wire/context.hpp"
#include "velmor-rest/etc/result.hpp"

namespace routers::server {

struct ServerOptions {
  // Bodies over this size reach the middleware as a body reading failure.
  std::size_t bodyLimit = std::size_t{64} << 20;
  // Time a request's header may take from its first byte; zero for none.
  std::chrono::milliseconds headerTimeout{0};
  // Connections open at once; further ones wait in the listen queue. Zero for no limit.
  std::size_t maxConnections = 0;
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Middleware run before routing, in the order added. Set up before serving starts.
  void Pre(Middleware middleware);
  // Middleware run around the routed handler; the first added runs outermost.
  void Use(Middleware middleware);
  // Registers handler for method at the exact path.
  void Add(std::string_view method, std::string_view path, Handler handler);
  // Serves TLS connections whose ALPN chose "h2" through sessions from this factory. The server
  // starts with its own HTTP/2 session (same dispatch, same body limit); an empty factory
  // closes such connections.
  void SetH2SessionFactory(StreamSessionFactory factory);

  // Serves plain HTTP on addr ("host:port"; empty for every interface on a port the system
  // picks). Returns only when serving fails, with the failure, or after Shutdown, with none.
  [[nodiscard]] velmor_rest::etc::MaybeError ListenAndServe(std::string_view addr);
  // The same over TLS with a PEM certificate chain file and a PEM private key file; ALPN offers
  // "h2" and "http/1.1". Bad files fail before any listener opens.
  [[nodiscard]] velmor_rest::etc::MaybeError ListenAndServeTls(std::string_view addr,
                                                               std::string_view certFile,
                                                               std::string_view keyFile);

  // Blocks until serving has started or failed; gives the listener's address ("127.0.0.1:43210")
  // or the empty text when it failed.
  [[nodiscard]] std::string WaitListening();
  // Stops serving: closes the listener and every connection once its current request is done.
  // ListenAndServe then returns; it must have returned before the server is destroyed.
  void Shutdown();

  // One request through pre-routing middleware, router, middleware and error handler.
  void Dispatch(Context& ctx) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace routers::server
