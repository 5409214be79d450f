#pragma once
// The scraping route handlers: each turns its request record into a call and the result into
// an answer.
#include "routers/wire/context.hpp"

namespace controllers::scraper {

std::optional<routers::HandlerError> SolutionTypeGet(routers::Context& ctx);
std::optional<routers::HandlerError> ItemUrlScrap(routers::Context& ctx);
std::optional<routers::HandlerError> ProductPageGet(routers::Context& ctx);

}  // namespace controllers::scraper
