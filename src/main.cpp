// The start sequence: open the token store, run the service point, close the store.
#include <curl/curl.h>

#include "routers/router.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/mdb.hpp"
#include "velmor-rest/start.hpp"

int main() {
  // Before any thread exists: libcurl's global state is set up once here.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (auto err = velmor_rest::OpenMdb()) {
    (void)velmor_rest::etc::LogErr("lsdfjlajfladfj", "MDB in-memory store open failed", err);
  }
  velmor_rest::RunServicePoint(routers::RestRouterInit);
  velmor_rest::CloseMdb();
  return 0;
}
