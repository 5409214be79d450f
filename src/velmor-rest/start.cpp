#include "velmor-rest/start.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "velmor-rest/conn_hint.hpp"
#include "velmor-rest/db.hpp"
#include "velmor-rest/etc/fatal.hpp"
#include "velmor-rest/etc/log.hpp"

namespace velmor_rest {

std::unique_ptr<Engine> XDB;

namespace {

// Counts running service threads; the main thread waits until it is back at zero.
class WaitCounter {
 public:
  void add(int n) {
    std::lock_guard lock(mutex_);
    count_ += n;
    if (count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace

void RestSvcStandBy(const RestEntry& routerHandler) {
  VelmorAsk ask;
  routerHandler(ask);
}

void RunServicePoint(const RestEntry& restHandler) {
  WaitCounter wait;
  std::thread restThread;
  etc::AokLog("Velmor Clustered Framework Started !");
  GetXConfig();
  if (ConfigFlag("XDBOn")) MyLinkXDB();
  // "IsQryFromQDB", "KafkaOn" and "gRpcOn" are recognised and have no effect.
  if (ConfigFlag("RestOn")) {
    // Raised before the thread starts, so the wait below cannot miss it.
    wait.add(1);
    restThread = std::thread([&wait, restHandler] {
      RestSvcStandBy(restHandler);
      wait.add(-1);
    });
  }
  wait.wait();
  // The counter is the synchronisation; joining only keeps the thread from outliving `wait`.
  if (restThread.joinable()) restThread.join();
}

void MyLinkXDB() {
  const std::string& dbType = ConfigValue("DbType");
  std::string connStr = ConfigValue("XDBConnString") + ConfigValue("DBOptionString");

  etc::MaybeError openErr;
  auto engine = OpenEngine(dbType, connStr);
  if (engine) {
    XDB = std::move(*engine);
  } else {
    openErr = engine.error();
  }

  auto hint = ConnHint(connStr);
  if (!hint) {
    // Nothing of the string is shown: with more "@tcp" the parts may hold credentials.
    etc::MyErr("", openErr, true);
    return;
  }
  const std::string& connHint = *hint;
  if (openErr) etc::MyErr(connHint, openErr, true);

  SetEngineLimits(*XDB);
  if (auto err = Probe(*XDB)) {
    etc::MyErr("ASDFAERAFE-DATABASE DISCONNECTED", err, true);
  }
  etc::OkLog("XDB CONNECTED :" + connHint);
}

}  // namespace velmor_rest
