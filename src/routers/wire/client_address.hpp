#pragma once
// The address of the client behind a request, as proxies report it.
#include <string>

#include "routers/wire/context.hpp"

namespace routers {

// The first X-Forwarded-For element (split at ", "), else X-Real-IP, else the peer's host; empty
// when the peer address cannot be split into host and port.
std::string ClientAddress(const Request& req);

}  // namespace routers
