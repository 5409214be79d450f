/*
 * Each handler takes its typed request record from the context, runs the matching scraper call and
 * writes the result as JSON. A record of the wrong type ends as a HandlerError, while a page the
 * platform route cannot fetch is answered with an ordinary 404.
 */
#include "controllers/scraper/handlers.hpp"

#include "controllers/scraper/detect.hpp"
#include "controllers/scraper/item.hpp"
#include "controllers/scraper/util/fetch.hpp"
#include "model/requests.hpp"
#include "routers/wire/answer.hpp"

namespace controllers::scraper {
namespace {

struct SolutionTypeAnswer {
  std::string SolutionType;
  std::string ThemeType;
};
BOOST_DESCRIBE_STRUCT(SolutionTypeAnswer, (), (SolutionType, ThemeType))

// The intake stores exactly the path's record type; anything else is a wiring fault.
template <class T>
const T* receiverOf(routers::Context& ctx) {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, and otherwise
  // points into ctx.receiver without copying.
  return std::any_cast<T>(&ctx.receiver);
}

routers::HandlerError missingReceiver() { return routers::HandlerError("missing request record"); }

}  // namespace

std::optional<routers::HandlerError> SolutionTypeGet(routers::Context& ctx) {
  const auto* req = receiverOf<model::SolutionTypeGetReq>(ctx);
  if (!req) return missingReceiver();
  auto page = util::Get(req->Url);
  if (!page) return routers::JsonValueAnswer(ctx, 404, page.error().text);
  auto detected = getSolutionType(*page);
  return routers::JsonValueAnswer(ctx, 200, SolutionTypeAnswer{detected.platform, detected.theme});
}

std::optional<routers::HandlerError> ItemUrlScrap(routers::Context& ctx) {
  const auto* req = receiverOf<model::ItemUrlScrapReq>(ctx);
  if (!req) return missingReceiver();
  auto body = velmor_rest::json::WriteIndented(parse(*req), "\t");
  return routers::RawJsonAnswer(ctx, 200, body ? std::string_view(*body) : std::string_view());
}

std::optional<routers::HandlerError> ProductPageGet(routers::Context& ctx) {
  const auto* req = receiverOf<model::ProductPageGetReq>(ctx);
  if (!req) return missingReceiver();
  // The argument type picks the batch overload from item.hpp, so this is not recursion; it works
  // on a copy and leaves the record in ctx unchanged.
  auto body = velmor_rest::json::WriteCompact(ProductPageGet(*req));
  return routers::RawJsonAnswer(ctx, 200, body ? std::string_view(*body) : std::string_view());
}

}  // namespace controllers::scraper
