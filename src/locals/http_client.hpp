#pragma once
// The two outbound exchanges with the pivot and key services. Any answer, whatever its status,
// is a completed exchange: callers judge the status themselves.
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace locals {

struct HttpAnswer {
  std::string body;
  int status = 0;
  velmor_rest::etc::MaybeError error;  // absent when an answer arrived
};

// POSTs jsBytes as "application/json"; the method is accepted and ignored. Failures give status 0
// and no body. Bounded by a generous overall limit so a stalled peer cannot hold the caller.
[[nodiscard]] HttpAnswer HttpResponseSimplePost(std::string_view method, std::string_view apiurl,
                                                std::string_view jsBytes);

// Sends jsBytes with the given method and the headers "RemoteIp", "Referer" and "GateToken",
// within 20 seconds overall. A request that cannot be built, or whose answer head does not
// arrive in time, gives status 909 and no body; a body cut short after the head gives the bytes
// read so far with the answer's status and no error.
[[nodiscard]] HttpAnswer HttpResponseWithGt(std::string_view method, std::string_view apiurl,
                                            std::string_view jsBytes, std::string_view gateToken);

}  // namespace locals
