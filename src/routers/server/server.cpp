/*
 * Joins middleware, router and connection loop into a running server. Setup calls fill the
 * middleware lists and the router; the first listen call freezes them into one handler chain. The
 * connection settings lead each request to Dispatch, which runs that chain and hands a remaining
 * error to the error handler. WaitListening and Shutdown may come from other threads and share
 * their state with serve under a mutex, whereas setup takes no lock and has to be finished before
 * serving.
 */
#include "routers/server/server.hpp"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <vector>

#include "routers/server/detail/conn_loop.hpp"
#include "routers/server/detail/http_conn.hpp"
#include "routers/server/detail/listen.hpp"
#include "routers/server/detail/transport.hpp"
#include "routers/server/error_handler.hpp"
#include "routers/server/h2/session.hpp"
#include "routers/server/router.hpp"
#include "routers/wire/target.hpp"
#include "velmor-rest/etc/log.hpp"

namespace routers::server {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::MaybeError;

constexpr std::string_view kBanner =
    "  _   __    __         \n"
    " | | / /__ / /_ _  ___  ____\n"
    " | |/ / -_) /  ' \\/ _ \\/ __/\n"
    " |___/\\__/_/_/_/_/\\___/_/   http server v1.0.0\n"
    " exact routes, blocking handlers, HTTP/1.1, HTTP/2 and TLS\n";

std::string green(const std::string& text) {
  if (!velmor_rest::etc::ConsoleIsTerminal()) return text;
  return "\x1b[32m" + text + "\x1b[0m";
}

Handler applyMiddleware(Handler h, const std::vector<Middleware>& chain) {
  // Walks backwards so that the first entry ends up outermost: a chain of A, B gives A(B(h)).
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace

struct Server::Impl {
  ServerOptions options;
  std::vector<Middleware> pre;
  std::vector<Middleware> use;
  Router router;
  StreamSessionFactory h2;

  // Built once when serving starts: middleware and routes no longer change then.
  bool frozen = false;
  Handler chain;

  std::mutex mutex;  // guards the serving state below
  std::condition_variable changed;
  bool listeningKnown = false;
  std::string listeningAddr;
  detail::ConnLoop* loop = nullptr;
  bool shutdown = false;

  // Pre-routing middleware around routing, which runs the routed handler inside the middleware.
  Handler build(bool wrapRoutes) {
    if (wrapRoutes) {
      router.WrapAll([this](const Handler& h) { return applyMiddleware(h, use); });
    }
    // With wrapRoutes the router's handlers already contain the middleware and run directly.
    // Without it they are wrapped for this one request and the router stays unchanged, which lets
    // Dispatch work before serving starts.
    Handler route = [this, wrapRoutes](Context& ctx) -> std::optional<HandlerError> {
      const Handler& found = router.Find(ctx.request.method, RoutingPath(ctx.request));
      if (wrapRoutes) return found(ctx);
      return applyMiddleware(found, use)(ctx);
    };
    return applyMiddleware(std::move(route), pre);
  }

  // The flag keeps a second listen call from wrapping the routes again. Once it is set, later Pre
  // and Use calls no longer affect requests.
  void freeze() {
    if (frozen) return;
    chain = build(true);
    frozen = true;
  }

  // An empty address counts as known too: each path that fails before serving must announce it, or
  // WaitListening would block forever.
  void announce(std::string addr) {
    std::lock_guard lock(mutex);
    listeningKnown = true;
    listeningAddr = std::move(addr);
    changed.notify_all();
  }

  MaybeError serve(const Server& server, detail::ListenSocket listener, ssl_ctx_st* tls) {
    detail::ConnSettings settings;
    settings.dispatch = [&server](Context& ctx) { server.Dispatch(ctx); };
    settings.bodyLimit = options.bodyLimit;
    settings.headerTimeout = options.headerTimeout;
    settings.tls = tls;
    settings.h2 = h2;
    std::string addr = listener.addr;
    // The connection factory refers to settings by reference, so settings is declared first and
    // outlives the loop.
    detail::ConnLoop loopObj(
        std::move(listener.fd), addr,
        [&settings](detail::UniqueFd fd, std::string remote) {
          return detail::MakeHttpConn(std::move(fd), std::move(remote), settings);
        },
        options.maxConnections);
    // The loop's address exists only after construction. Since the factory holds a reference,
    // connections built from here on see it.
    settings.loop = &loopObj;
    bool stopped = false;
    {
      // Testing the flag and publishing the loop under one lock leaves no gap: a Shutdown before
      // this is seen in the flag, and one after it finds the loop to stop.
      std::lock_guard lock(mutex);
      stopped = shutdown;
      if (!stopped) loop = &loopObj;
    }
    // Called outside the block above because announce locks the same mutex, which is not
    // recursive.
    announce(addr);
    if (stopped) return std::nullopt;
    MaybeError result = loopObj.Run();
    // Shutdown calls Stop while holding this mutex, so clearing the pointer under it ensures that
    // the loop is not used after serve destroys it.
    std::lock_guard lock(mutex);
    loop = nullptr;
    return result;
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  h2::Limits limits;
  limits.bodyLimit = options.bodyLimit;
  impl_->h2 = h2::SessionFactory(limits);
}

Server::~Server() { Shutdown(); }

void Server::Pre(Middleware middleware) { impl_->pre.push_back(std::move(middleware)); }

void Server::Use(Middleware middleware) { impl_->use.push_back(std::move(middleware)); }

void Server::Add(std::string_view method, std::string_view path, Handler handler) {
  impl_->router.Add(method, path, std::move(handler));
}

void Server::SetH2SessionFactory(StreamSessionFactory factory) { impl_->h2 = std::move(factory); }

void Server::Dispatch(Context& ctx) const {
  // Before the freeze the whole chain is built anew for each request; afterwards the stored one is
  // used.
  std::optional<HandlerError> err = impl_->frozen ? impl_->chain(ctx) : impl_->build(false)(ctx);
  if (err) HandleError(*err, ctx);
}

MaybeError Server::ListenAndServe(std::string_view addr) {
  // Writes to a peer that is gone must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->freeze();
  velmor_rest::etc::ConsoleWrite(kBanner);
  auto listener = detail::Listen(addr);
  if (!listener) {
    impl_->announce("");
    return listener.error();
  }
  velmor_rest::etc::ConsoleWrite("⇨ http server started on " + green(listener->addr) + "\n");
  return impl_->serve(*this, std::move(*listener), nullptr);
}

MaybeError Server::ListenAndServeTls(std::string_view addr, std::string_view certFile,
                                     std::string_view keyFile) {
  std::signal(SIGPIPE, SIG_IGN);
  impl_->freeze();
  if (certFile.empty() || keyFile.empty()) {
    impl_->announce("");
    return Error{"invalid tls configuration"};
  }
  auto tls = detail::LoadServerTls(certFile, keyFile);
  if (!tls) {
    impl_->announce("");
    return tls.error();
  }
  velmor_rest::etc::ConsoleWrite(kBanner);
  auto listener = detail::Listen(addr);
  if (!listener) {
    impl_->announce("");
    return listener.error();
  }
  velmor_rest::etc::ConsoleWrite("⇨ https server started on " + green(listener->addr) + "\n");
  // The local tls keeps ownership and serve gets only a raw pointer, so tls has to live until
  // serve returns.
  return impl_->serve(*this, std::move(*listener), tls->get());
}

std::string Server::WaitListening() {
  std::unique_lock lock(impl_->mutex);
  // The predicate covers an announcement made before the wait began as well as spurious wake-ups.
  impl_->changed.wait(lock, [this] { return impl_->listeningKnown; });
  return impl_->listeningAddr;
}

void Server::Shutdown() {
  std::lock_guard lock(impl_->mutex);
  // The flag is never reset, so a later listen call on this server announces its address and
  // returns without running the loop.
  impl_->shutdown = true;
  if (impl_->loop != nullptr) impl_->loop->Stop();
}

}  // namespace routers::server
