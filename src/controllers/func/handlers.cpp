/*
 * Connects the two token routes to the token functions. Each handler checks that the context holds
 * its request record, gathers what it needs from the headers, and passes the resulting TokenAnswer
 * to answer(), which picks raw JSON or plain text by its json flag.
 */
#include "controllers/func/handlers.hpp"

#include "controllers/func/gate_token.hpp"
#include "routers/wire/answer.hpp"
#include "routers/wire/client_address.hpp"

namespace controllers::func {
namespace {

std::optional<routers::HandlerError> answer(routers::Context& ctx, const TokenAnswer& a) {
  return a.json ? routers::RawJsonAnswer(ctx, a.status, a.body)
                : routers::TextAnswer(ctx, a.status, a.body);
}

}  // namespace

std::optional<routers::HandlerError> GateTokenGet(routers::Context& ctx) {
  // The pointer form of any_cast gives null on a wrong or empty receiver instead of throwing, so
  // that case becomes a HandlerError.
  const auto* req = std::any_cast<GateTokenGetReq>(&ctx.receiver);
  if (!req) return routers::HandlerError("missing request record");
  Requester requester;
  requester.RemoteIp = std::string(ctx.request.HeaderValue("RemoteIp"));
  requester.FrontIp = routers::ClientAddress(ctx.request);
  requester.FrontHost = std::string(ctx.request.HeaderValue("FrontendHost"));
  requester.Referer = std::string(ctx.request.HeaderValue("Referer"));
  return answer(ctx, IssueGateToken(*req, requester));
}

std::optional<routers::HandlerError> GateTokenTest(routers::Context& ctx) {
  // Only the record's type is checked, as it has no fields; the token itself comes from a header.
  if (!std::any_cast<GateTokenTestReq>(&ctx.receiver)) {
    return routers::HandlerError("missing request record");
  }
  return answer(ctx, InspectGateToken(std::string(ctx.request.HeaderValue("GateToken"))));
}

}  // namespace controllers::func
