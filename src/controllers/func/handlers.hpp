#pragma once
// The token route handlers.
#include "routers/wire/context.hpp"

namespace controllers::func {

std::optional<routers::HandlerError> GateTokenGet(routers::Context& ctx);
std::optional<routers::HandlerError> GateTokenTest(routers::Context& ctx);

}  // namespace controllers::func
