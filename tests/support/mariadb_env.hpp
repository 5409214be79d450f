#pragma once
// The tests' private MariaDB server: where ctest's "mariadb" fixture put it (the directory in
// VELMOR_TEST_MARIADB_DIR), and servers of a test's own for stopping and starting again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testsupport {

inline constexpr std::string_view kMariadbUser = "velmor";
inline constexpr std::string_view kMariadbPassword = "Velm0r-Test-Pw";
// Holds the four permission tables and their rows; the other database holds no table.
inline constexpr std::string_view kMariadbDatabase = "velmor_test";
inline constexpr std::string_view kMariadbEmptyDatabase = "velmor_empty";

struct MariadbEnv {
  std::string dir;  // the server's directory (data, port, logs)
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user{kMariadbUser};
  std::string password{kMariadbPassword};
  std::string database{kMariadbDatabase};

  // "user:password@tcp(127.0.0.1:port)/database" followed by options (such as "?timeout=2s").
  std::string ConnString(std::string_view db = kMariadbDatabase,
                         std::string_view options = "") const {
    return user + ":" + password + "@tcp(" + host + ":" + std::to_string(port) + ")/" +
           std::string(db) + std::string(options);
  }
};

namespace mariadb_detail {

inline std::optional<std::string> readFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

inline std::optional<MariadbEnv> envOfDir(const std::string& dir) {
  auto portText = readFirstLine(std::filesystem::path(dir) / "port");
  if (!portText) return std::nullopt;
  MariadbEnv env;
  env.dir = dir;
  env.port = std::atoi(portText->c_str());
  if (env.port <= 0) return std::nullopt;
  return env;
}

inline std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace mariadb_detail

// The fixture's server; absent outside ctest's fixture (use GTEST_SKIP then).
inline std::optional<MariadbEnv> MariadbFromEnv() {
  const char* dir = std::getenv("VELMOR_TEST_MARIADB_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return mariadb_detail::envOfDir(dir);
}

// A port on 127.0.0.1 that nobody listens on: bound once, then released.
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A server of the test's own, copied from the fixture's seeded template, in a directory under
// the fixture's (so that the fixture's stop also ends it should the test die). Halt and Resume
// stop it and start it again on the same port with the same data.
class PrivateMariadb {
 public:
  static std::unique_ptr<PrivateMariadb> Start(const MariadbEnv& shared) {
    auto script = mariadb_detail::readFirstLine(std::filesystem::path(shared.dir) / "script");
    if (!script) return nullptr;
    std::string pattern = shared.dir + "/private-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
    std::unique_ptr<PrivateMariadb> server(new PrivateMariadb(*script, pattern));
    std::string cmd =
        "VELMOR_MARIADB_TEMPLATE=" + mariadb_detail::shellQuoted(shared.dir + "/template") +
        " bash " + mariadb_detail::shellQuoted(*script) + " start " +
        mariadb_detail::shellQuoted(pattern) + " " + mariadb_detail::shellQuoted(pattern + "/port");
    if (std::system(cmd.c_str()) != 0) return nullptr;
    auto env = mariadb_detail::envOfDir(pattern);
    if (!env) return nullptr;
    server->env_ = *env;
    return server;
  }

  ~PrivateMariadb() {
    run("stop");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateMariadb(const PrivateMariadb&) = delete;
  PrivateMariadb& operator=(const PrivateMariadb&) = delete;

  const MariadbEnv& env() const { return env_; }
  bool Halt() { return run("halt"); }
  bool Resume() { return run("resume"); }

 private:
  PrivateMariadb(std::string script, std::string dir)
      : script_(std::move(script)), dir_(std::move(dir)) {}

  bool run(std::string_view command) {
    std::string cmd = "bash " + mariadb_detail::shellQuoted(script_) + " " + std::string(command) +
                      " " + mariadb_detail::shellQuoted(dir_);
    return std::system(cmd.c_str()) == 0;
  }

  std::string script_;
  std::string dir_;
  MariadbEnv env_;
};

}  // namespace testsupport
