/*
 * Wraps handlers so that their answers carry cross-origin headers, and answers preflights itself.
 * Cors joins the configured lists once; the wrapped handlers share the result read-only, so
 * concurrent requests need no lock. An OPTIONS request ends here, other methods go on to the next
 * handler.
 */
#include "routers/server/cors.hpp"

#include <memory>

#include "routers/wire/answer.hpp"

namespace routers::server {
namespace {

// {"Origin", "Accept"} becomes "Origin,Accept"; an empty list becomes an empty string.
std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out.push_back(',');
    out += s;
  }
  return out;
}

struct CorsSettings {
  std::vector<std::string> origins;
  std::string methods;
  std::string headers;
};

// The first allowed origin that is "*" or the request's own; empty when none fits.
std::string allowedOrigin(const CorsSettings& s, std::string_view origin) {
  for (const std::string& o : s.origins) {
    // List order decides: a "*" placed before the request's own origin is returned as "*".
    if (o == "*" || o == origin) return o;
  }
  return {};
}

}  // namespace

Middleware Cors(CorsConfig config) {
  auto settings = std::make_shared<const CorsSettings>(
      CorsSettings{std::move(config.allowOrigins), joinComma(config.allowMethods),
                   joinComma(config.allowHeaders)});
  return [settings](Handler next) -> Handler {
    return [settings, next = std::move(next)](Context& ctx) -> std::optional<HandlerError> {
      Response& res = ctx.response;
      std::string origin = allowedOrigin(*settings, ctx.request.HeaderValue("Origin"));
      if (ctx.request.method != "OPTIONS") {
        // Sent even when the origin is not allowed, so that caches keep answers for different
        // origins apart.
        res.AddHeader("Vary", "Origin");
        if (!origin.empty()) res.SetHeader("Access-Control-Allow-Origin", std::move(origin));
        return next(ctx);
      }
      res.AddHeader("Vary", "Origin");
      res.AddHeader("Vary", "Access-Control-Request-Method");
      res.AddHeader("Vary", "Access-Control-Request-Headers");
      if (!origin.empty()) res.SetHeader("Access-Control-Allow-Origin", std::move(origin));
      res.SetHeader("Access-Control-Allow-Methods", settings->methods);
      // With no headers configured, the preflight answer leaves this header out.
      if (!settings->headers.empty()) {
        res.SetHeader("Access-Control-Allow-Headers", settings->headers);
      }
      return EmptyAnswer(ctx, 204);
    };
  };
}

}  // namespace routers::server
