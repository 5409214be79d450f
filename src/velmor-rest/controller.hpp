#pragma once
// The per-request record binding a request to its client's database.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "velmor-rest/gate_token_base.hpp"
#include "velmor-rest/start.hpp"

namespace velmor_rest {

class Engine;

struct VelmorAnswer {
  std::string Body;
};

struct Context {
  VelmorAsk Ask;
  VelmorAnswer Answer;
  std::string ReturnTopic;
};

struct VelmorAccess {
  std::int64_t UserId = 0;
  std::string UserGuid;
  std::string UserName;
  std::string NickName;
  std::string DbType;
  std::string DbConnStr;
};

// Made new for each request and discarded with it; its engine closes its connections then.
struct Controller {
  Context Ctx;
  std::string actionName;
  std::string controllerName;
  std::map<std::string, std::string> ServerVars;
  std::map<std::string, std::string> GlobalVars;
  std::map<std::string, std::any> Data;
  VelmorAccess Access;
  std::string GateToken;
  std::string UpdateFieldList;
  GateTokenBase Gtb;
  std::shared_ptr<Engine> Db;
  std::any V;

  // Binds Gtb and Db from GateToken (or the fixed developer identity); 200 when bound.
  std::pair<int, std::string> Init();
  std::pair<int, std::string> GetYDB();
};

}  // namespace velmor_rest
