#pragma once
// The framework entry: loads the configuration, links XDB, runs the REST entry on its own thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmor-rest/config.hpp"

namespace velmor_rest {

class Engine;

// The framework's request record, handed empty to the REST entry.
struct VelmorAsk {
  std::string ApiType;
  std::string AskName;
  std::string AccessToken;
  std::string UniqueId;
  std::string DocRoot;
  std::string Body;
  std::vector<Param> ServerParams;
};

using RestEntry = std::function<void(VelmorAsk&)>;

// The process-wide database, absent until linked.
extern std::unique_ptr<Engine> XDB;

// Returns when the REST thread has returned, or at once when "RestOn" is off.
void RunServicePoint(const RestEntry& restHandler);
void RestSvcStandBy(const RestEntry& routerHandler);
// Links and checks XDB; ends the process with status 100 on failure.
void MyLinkXDB();

}  // namespace velmor_rest
