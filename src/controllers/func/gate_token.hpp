#pragma once
// Issuing gate tokens from sealed credentials, and reading a token's record back.
#include <string>

#include "controllers/func/requests.hpp"

namespace controllers::func {

// What the token route learns about the requesting host from its headers and peer.
struct Requester {
  std::string RemoteIp;
  std::string FrontIp;
  std::string FrontHost;
  std::string Referer;
};

// A text answer on failure, a raw JSON answer with status 200 on success.
struct TokenAnswer {
  int status = 200;
  std::string body;
  bool json = false;
};

TokenAnswer IssueGateToken(const GateTokenGetReq& req, const Requester& requester);
TokenAnswer InspectGateToken(const std::string& gateToken);

// The connection string with the password replaced by four asterisks.
std::string HidePassword(const std::string& connString);

}  // namespace controllers::func
