#pragma once
// The request intake: the only pre-routing middleware. It logs every request, keeps its body,
// runs the gate, and decodes the body into the path's request record under "receiver".
#include <string>
#include <string_view>

#include "models/table/dbt_log_access.hpp"
#include "routers/wire/context.hpp"

namespace routers {

[[nodiscard]] Middleware Intake();

// True for "/" + table + one of "-pick", "-act", "-page".
bool HasPickActPage(std::string_view uri, std::string_view table);

models::table::DbtLogAccess AccessRecord(const Request& req);

}  // namespace routers
