/*
 * Prepares a request before its handler runs: it logs who is calling, passes the gate, decodes the
 * body into the record type of the path and then calls the next handler. Each stage can answer in
 * place of the handler: the gate with its own status, a path without a record type with 709, a
 * body that cannot be read or decoded with 800. The gate comes before decoding, so a refused
 * request's body is not parsed.
 */
#include "routers/intake.hpp"

#include <functional>

#include "controllers/func/requests.hpp"
#include "model/requests.hpp"
#include "routers/gate.hpp"
#include "routers/wire/answer.hpp"
#include "routers/wire/client_address.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/etc/util.hpp"
#include "velmor-rest/json/codec.hpp"

namespace routers {
namespace {

namespace etc = velmor_rest::etc;

// Decodes the body into a fresh record of type T and stores it under "receiver".
template <class T>
etc::MaybeError decodeInto(Context& ctx) {
  T record;
  etc::MaybeError err = velmor_rest::json::DecodeStream(ctx.request.body, record);
  // Stored even when decoding fails, so the returned error must be checked before the record is
  // used.
  ctx.receiver = std::move(record);
  return err;
}

using Decoder = etc::MaybeError (*)(Context&);

// The record of each route path.
Decoder decoderFor(std::string_view path) {
  if (path == "/gate-token-get") return &decodeInto<controllers::func::GateTokenGetReq>;
  if (path == "/gate-token-test") return &decodeInto<controllers::func::GateTokenTestReq>;
  if (path == "/item-url-scrap") return &decodeInto<model::ItemUrlScrapReq>;
  if (path == "/solution-type-get") return &decodeInto<model::SolutionTypeGetReq>;
  if (path == "/product-page-get") return &decodeInto<model::ProductPageGetReq>;
  return nullptr;
}

}  // namespace

bool HasPickActPage(std::string_view uri, std::string_view table) {
  // The leading slash guarantees that position 1 is valid, and a uri shorter than the table name
  // simply compares unequal. With table "ab", "/ab-pick" leaves the suffix "-pick" and passes,
  // while "/abc-pick" leaves "c-pick" and fails.
  if (!uri.starts_with('/') || uri.substr(1, table.size()) != table) return false;
  std::string_view suffix = uri.substr(1 + table.size());
  return suffix == "-pick" || suffix == "-act" || suffix == "-page";
}

models::table::DbtLogAccess AccessRecord(const Request& req) {
  models::table::DbtLogAccess access;
  access.CreatedOn = etc::GetNowUnix();
  access.Url = req.path;
  access.FrontIp = ClientAddress(req);
  access.FrontHost = std::string(req.HeaderValue("FrontendHost"));
  access.RemoteIp = std::string(req.HeaderValue("RemoteIp"));
  access.Referer = std::string(req.HeaderValue("Referer"));
  return access;
}

Middleware Intake() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Context& ctx) -> std::optional<HandlerError> {
      const std::string path = ctx.request.path;
      models::table::DbtLogAccess access = AccessRecord(ctx.request);
      etc::OkLog(".");
      etc::OkLog("Start >> " + access.Url + " FROM (" + access.FrontIp + ") " + access.FrontHost +
                 " <- " + access.RemoteIp);
      etc::MaybeError readErr;
      // A read failure is only remembered here, so that a refusal by the gate is answered first.
      if (ctx.request.bodyError) {
        readErr = etc::Error{*ctx.request.bodyError};
      } else {
        etc::OkLog("Requested Json: " + ctx.request.body);
      }

      if (path != "/gate-token-get") {
        if (auto refusal = GateStep(ctx.request, path)) {
          return TextAnswer(ctx, refusal->status, refusal->text);
        }
      }

      etc::MaybeError err;
      if (Decoder decode = decoderFor(path)) {
        // A body that could not be read whole is not decoded from its remainder.
        err = readErr ? readErr : decode(ctx);
      } else if (HasPickActPage(path, "dummydummy")) {
        // These paths have no record type: nothing is decoded and the receiver is not set here.
        err = readErr;
      } else {
        std::string text = "Request Function Not Found in Middleware for " + path;
        etc::LogStr("ewgvdafewwa", text);
        return TextAnswer(ctx, 709, text);
      }
      if (err) {
        return TextAnswer(ctx, 800, etc::JsonFormatErr("wevzxdfarfawe", path) + " " + err->text);
      }
      return next(ctx);
    };
  };
}

}  // namespace routers
