// A minimal service on the server: CORS, the finish logger and POST /hello. Serves plain HTTP on
// argv[1] (empty for any interface), or TLS when a certificate and key file follow. Ends with
// the fatal record and status 1 when serving fails. Used by the process tests and benchmarks.
#include <string>

#include "routers/server/cors.hpp"
#include "routers/server/log.hpp"
#include "routers/server/request_logger.hpp"
#include "routers/server/server.hpp"
#include "routers/wire/answer.hpp"

int main(int argc, char** argv) {
  using namespace routers;
  using namespace routers::server;
  std::string addr = argc > 1 ? argv[1] : "";
  bool quiet = argc > 2 && std::string(argv[2]) == "quiet";
  Server server;
  server.Use(Cors(CorsConfig{{"*"},
                             {"GET", "HEAD", "PUT", "PATCH", "POST", "DELETE"},
                             {"Origin", "Content-Type", "Accept"}}));
  if (!quiet) server.Use(RequestLogger());
  server.Add("POST", "/hello", [](Context& c) { return TextAnswer(c, 200, "hello"); });
  server.Add("GET", "/hello", [](Context& c) { return TextAnswer(c, 200, "hello"); });
  auto err =
      argc > 3 ? server.ListenAndServeTls(addr, argv[2], argv[3]) : server.ListenAndServe(addr);
  ServerFatal(err ? err->text : "server stopped");
}
