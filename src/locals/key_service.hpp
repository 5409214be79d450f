#pragma once
// This service's side of the pivot and key services: a gate token for the key service from the
// pivot service (cached in gAppApis), then one client's key pair from the key service.
#include <string>
#include <string_view>

#include "locals/app_apis.hpp"
#include "velmor-rest/etc/result.hpp"

namespace locals {

// The cached address and token of slot appType (0 or 1), or the pivot service's answer at
// pivotUrl + "/gate-token-get", which is then stored in the slot.
[[nodiscard]] velmor_rest::etc::Result<AppApi> GuestGateTokenGet(int appType,
                                                                 std::string_view pivotUrl,
                                                                 std::string_view ab64);

// The key-pair text exactly as the key service sent it. A refused key request empties slot 0's
// token, so that the next call asks the pivot service again.
[[nodiscard]] velmor_rest::etc::Result<std::string> GuestKeyPairGet(std::string_view clientId,
                                                                    std::string_view ssoConnString,
                                                                    std::string_view ssoAppBase64);

// The same with "SsoConnString" and "SsoAppBase64" read from the configuration on every call.
[[nodiscard]] velmor_rest::etc::Result<std::string> GuestKeyPairGet(std::string_view clientId);

}  // namespace locals
