/*
 * Decides whether a request may go on. GateStep puts the request's token into a fresh controller,
 * and Init must answer 200 before CheckAppPerm runs, because the permission query uses the
 * database and subject id held by that controller. A refusal carries the status and text to answer
 * with.
 */
#include "routers/gate.hpp"

#include "velmor-rest/db.hpp"
#include "velmor-rest/etc/log.hpp"

namespace routers {
namespace {

// The placeholders bind in order: subject id, then path. Each matching join path gives its own
// row.
constexpr std::string_view kPermissionQuery =
    "SELECT mx.id "
    "FROM pro_member_app AS mx "
    "INNER JOIN pro_app_perm AS prm ON mx.app_perm_id = prm.id "
    "INNER JOIN pro_app_perm_bd AS bdy ON prm.id = bdy.app_perm_id "
    "INNER JOIN pro_app_api AS api ON api.id = bdy.app_api_id "
    "WHERE mx.sso_sub_id = ? AND api.api_uri = ?";

}  // namespace

velmor_rest::etc::MaybeError CheckAppPerm(velmor_rest::Controller& controller,
                                          std::string_view uri) {
  namespace etc = velmor_rest::etc;
  if (controller.Gtb.SsoSubId == 0) return std::nullopt;
  auto rows = velmor_rest::CountRows(*controller.Db, kPermissionQuery,
                                     {controller.Gtb.SsoSubId, std::string(uri)});
  // A query that fails refuses the request, just as a missing grant does.
  if (!rows) return etc::LogErr("3f0oijhbfre", "Query issue. ", rows.error());
  // Zero rows and two or more rows are both refused.
  if (*rows == 1) return std::nullopt;
  return etc::LogErr("34445ef34r", "App Api Record Issue ", etc::Error{});
}

std::optional<Refusal> GateStep(const Request& req, std::string_view path) {
  // The controller, with its engine and connections, is released when the gate returns.
  velmor_rest::Controller controller;
  controller.GateToken = std::string(req.HeaderValue("GateToken"));
  auto [status, text] = controller.Init();
  if (status != 200) return Refusal{status, std::move(text)};
  if (auto err = CheckAppPerm(controller, path)) {
    return Refusal{508, "App Permission Denied: " + err->text};
  }
  return std::nullopt;
}

}  // namespace routers
