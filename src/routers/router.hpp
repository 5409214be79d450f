#pragma once
// The route table and the REST entry that builds the server and serves.
#include <string>
#include <vector>

#include "routers/wire/context.hpp"
#include "velmor-rest/start.hpp"

namespace routers {

struct Route {
  std::vector<std::string> Method;
  std::string Path;
  ::routers::Handler Handler;
};

// Filled once, before serving, in table order; read-only afterwards.
const std::vector<Route>& Routes();
void AddRoute(Route route);

// Builds the server, its middleware and routes, and serves in plain or TLS mode until serving
// fails, which ends the process with status 1.
void RestRouterInit(velmor_rest::VelmorAsk& ask);

}  // namespace routers
