/*
 * Fetches a client's key pair in two hops: the pivot service gives an address and a gate token,
 * which are then used to ask the key service. Both are kept in gAppApis between calls, so while a
 * token is cached only the second hop is made. Failures go back to the caller and nothing is
 * retried here.
 */
#include "locals/key_service.hpp"

#include "locals/http_client.hpp"
#include "locals/key_service_records.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/etc/util.hpp"
#include "velmor-rest/json/codec.hpp"

namespace locals {

using velmor_rest::etc::ConsoleWrite;
using velmor_rest::etc::CurrFuncName;
using velmor_rest::etc::ErrLog;
using velmor_rest::etc::Error;
using velmor_rest::etc::FuncRun;
using velmor_rest::etc::Result;

Result<AppApi> GuestGateTokenGet(int appType, std::string_view pivotUrl, std::string_view ab64) {
  if (!AppApis::ValidSlot(appType)) {
    return Error{"appType must be 0 or 1, got " + std::to_string(appType)};
  }
  // A filled slot answers whatever pivotUrl and ab64 are, as neither is compared. The lock is
  // released between this read and the later Set, so two callers that find the slot empty may both
  // ask the pivot service, and the later Set wins.
  AppApi cached = gAppApis.Get(appType);
  if (!cached.GateToken.empty()) {
    ConsoleWrite("GateToken already is in the ARRAY\n");
    return cached;
  }

  const std::string url = std::string(pivotUrl) + "/gate-token-get";
  auto js = velmor_rest::json::WriteCompact(PivotReq{"Main", std::string(ab64)});
  if (!js)
    return ErrLog(FuncRun("45425fd34sd-The HTTP request " + url, CurrFuncName()), js.error());
  HttpAnswer answer = HttpResponseSimplePost("POST", url, *js);
  if (answer.error) {
    return ErrLog(FuncRun("45425fd34sd-The HTTP request " + url, CurrFuncName()), answer.error);
  }
  // A refusal or an unreadable answer returns before Set, leaving the slot as it was.
  if (answer.status != 200) {
    return Error{FuncRun("87ty344ra3-Request Fail " + answer.body, CurrFuncName())};
  }
  PivotAnswer pivot;
  if (auto err = velmor_rest::json::ReadWhole(answer.body, pivot)) {
    return ErrLog(FuncRun("45425fd34sd-Json Format " + url, CurrFuncName()), err);
  }
  // Stored even with an empty token: the slot then stays unfilled and the next call asks again.
  AppApi fresh{std::move(pivot.ApiUrl), std::move(pivot.GateToken)};
  gAppApis.Set(appType, fresh);
  return fresh;
}

Result<std::string> GuestKeyPairGet(std::string_view clientId, std::string_view ssoConnString,
                                    std::string_view ssoAppBase64) {
  auto api = GuestGateTokenGet(0, ssoConnString, ssoAppBase64);
  if (!api) return ErrLog(FuncRun("23rfsr3qrase", CurrFuncName()), api.error());

  const std::string url = api->ApiUrl + "/key-pair-get";
  auto js = velmor_rest::json::WriteCompact(KeyPairReq{std::string(clientId)});
  if (!js)
    return ErrLog(FuncRun("1eadwrq34dxc-The HTTP request " + url, CurrFuncName()), js.error());
  HttpAnswer answer = HttpResponseWithGt("POST", url, *js, api->GateToken);
  // A failed exchange (status 909) keeps the cached token; only an answer other than 200 empties
  // it below.
  if (answer.error) {
    return ErrLog(FuncRun("1eadwrq34dxc-The HTTP request " + url, CurrFuncName()), answer.error);
  }
  if (answer.status != 200) {
    gAppApis.ClearToken(0);
    return Error{FuncRun("09665gsre3-Request Fail " + answer.body, CurrFuncName())};
  }
  KeyPairAnswer keys;
  if (auto err = velmor_rest::json::ReadWhole(answer.body, keys)) {
    return ErrLog(FuncRun("9074tf32de", CurrFuncName()), err);
  }
  // The explicit move is needed because a member of a local object is not moved from automatically
  // on return.
  return std::move(keys.KeyPair);
}

}  // namespace locals
