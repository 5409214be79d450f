/*
 * Holds the route table and runs the server on it. The table is filled during static
 * initialisation; RestRouterInit later reads the limits from the configuration, assembles the
 * server with its middleware and routes, and serves until that ends. The settings are read once at
 * that point, so the configuration has to be loaded before the call.
 */
#include "routers/router.hpp"

#include <charconv>

#include "controllers/func/handlers.hpp"
#include "controllers/scraper/handlers.hpp"
#include "controllers/scraper/parser/pipeline.hpp"
#include "controllers/scraper/util/fetch.hpp"
#include "routers/intake.hpp"
#include "routers/server/cors.hpp"
#include "routers/server/log.hpp"
#include "routers/server/request_logger.hpp"
#include "routers/server/server.hpp"
#include "velmor-rest/config.hpp"
#include "velmor-rest/etc/log.hpp"

namespace routers {
namespace {

// Built on the first call, so AddRoute finds a constructed table even when it is called from a
// static initialiser.
std::vector<Route>& routeTable() {
  static std::vector<Route> routes;
  return routes;
}

// The table, in registration order.
const bool kRoutesAdded = [] {
  AddRoute({{"POST"}, "/product-page-get", controllers::scraper::ProductPageGet});
  AddRoute({{"POST"}, "/solution-type-get", controllers::scraper::SolutionTypeGet});
  AddRoute({{"POST"}, "/item-url-scrap", controllers::scraper::ItemUrlScrap});
  AddRoute({{"POST"}, "/gate-token-test", controllers::func::GateTokenTest});
  AddRoute({{"POST"}, "/gate-token-get", controllers::func::GateTokenGet});
  return true;
}();

// A whole-number setting; fallback when missing or not a number.
std::size_t sizeSetting(std::string_view key, std::size_t fallback) {
  const std::string& text = velmor_rest::ConfigValue(key);
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "30" gives 30, while "30s", "-1" and an overflowing
  // value give the fallback.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

// Limits and lists the scraping modules take from the configuration.
void applyScrapingSettings() {
  controllers::scraper::util::FetchLimits limits;
  limits.timeoutSeconds = static_cast<long>(
      sizeSetting("FetchTimeoutSeconds", static_cast<std::size_t>(limits.timeoutSeconds)));
  limits.maxBodyBytes = sizeSetting("FetchMaxBodyBytes", limits.maxBodyBytes);
  controllers::scraper::util::SetFetchLimits(limits);

  // Without the key the setter is not called; a key with an empty value sets an empty list.
  if (velmor_rest::XConfig.contains("EmailExclusions")) {
    std::vector<std::string> exclusions;
    std::string_view list = velmor_rest::ConfigValue("EmailExclusions");
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view entry = list.substr(0, comma);
      if (!entry.empty()) exclusions.emplace_back(entry);
      // The last entry has no comma after it. Leaving here matters because npos + 1 wraps to 0,
      // which would remove nothing and loop forever. "a,,b" gives "a" and "b", the blank entry
      // being skipped.
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    controllers::scraper::parser::SetEmailExclusions(std::move(exclusions));
  }
}

}  // namespace

const std::vector<Route>& Routes() { return routeTable(); }

void AddRoute(Route route) { routeTable().push_back(std::move(route)); }

void RestRouterInit(velmor_rest::VelmorAsk& /*ask*/) {
  (void)kRoutesAdded;
  applyScrapingSettings();
  server::ServerOptions options;
  options.bodyLimit = sizeSetting("RequestBodyLimit", options.bodyLimit);
  // With 0, connections get no header deadline, since HttpConn sets one only for a positive
  // timeout.
  options.headerTimeout = std::chrono::seconds(sizeSetting("HeaderReadTimeoutSeconds", 0));
  // ConnLoop reads 0 as no limit on open connections.
  options.maxConnections = sizeSetting("MaxOpenConnections", 0);
  server::Server srv(options);

  server::CorsConfig cors;
  cors.allowHeaders = {"Origin", "Content-Type", "Accept"};
  srv.Use(server::Cors(cors));
  srv.Pre(Intake());
  srv.Use(server::RequestLogger());
  for (const Route& route : Routes()) {
    for (const std::string& method : route.Method) srv.Add(method, route.Path, route.Handler);
  }

  velmor_rest::etc::MaybeError err;
  // Only the exact text "Yes" selects TLS; other values serve plain HTTP.
  if (velmor_rest::ConfigValue("SslMode") == "Yes") {
    velmor_rest::etc::OkLog("SSL(HTTPS) Mode Started !!");
    err = srv.ListenAndServeTls(velmor_rest::ConfigValue("SslConnect"),
                                velmor_rest::ConfigValue("SslFullChain"),
                                velmor_rest::ConfigValue("SslPrivate"));
  } else {
    velmor_rest::etc::OkLog("PLAIN(HTTP) Mode Started !!");
    err = srv.ListenAndServe(velmor_rest::ConfigValue("RestConnect"));
  }
  // Reached only once serving has ended, with or without an error.
  server::ServerFatal(err ? err->text : std::string("server stopped"));
}

}  // namespace routers
