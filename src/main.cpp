// The start sequence: open the token store, run the service point, close the store.
#include "routers/router.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/mdb.hpp"
#include "velmor-rest/start.hpp"

int main() {
  if (auto err = velmor_rest::OpenMdb()) {
    (void)velmor_rest::etc::LogErr("lsdfjlajfladfj", "MDB in-memory store open failed", err);
  }
  velmor_rest::RunServicePoint(routers::RestRouterInit);
  velmor_rest::CloseMdb();
  return 0;
}
