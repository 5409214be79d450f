#pragma once
// The MySQL connection string "user:pass@tcp(host:port)/dbname?options", parsed by our own code
// and turned into the settings the client applies.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-rest/etc/result.hpp"

namespace velmor_rest {

enum class TlsMode {
  kOff,
  kVerify,      // "true": TLS required, server certificate checked
  kSkipVerify,  // "skip-verify": TLS required, certificate not checked
  kPreferred,   // "preferred": TLS when the server offers it
};

// An option the client does not know, set as a session system variable after connecting.
struct SessionVar {
  std::string name;   // a plain identifier
  std::string value;  // percent-decoded; quoted and escaped when the statement is built
};

struct Dsn {
  std::string user;
  std::string password;
  bool unixSocket = false;
  std::string host = "127.0.0.1";  // without IPv6 brackets
  std::uint16_t port = 3306;
  std::string socketPath;  // for the "unix" network
  std::string database;    // percent-decoded; empty selects none
  // First one the client knows is used; empty keeps the client's utf8mb4.
  std::vector<std::string> charsets;
  std::string collation;
  // Always positive: a zero in the string keeps these defaults.
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds readTimeout{30'000};
  std::chrono::milliseconds writeTimeout{30'000};
  TlsMode tls = TlsMode::kOff;
  bool clientFoundRows = false;
  std::uint64_t maxAllowedPacket = 0;  // 0 keeps the client's default
  std::vector<SessionVar> sessionVars;
};

// Error texts never hold the password nor any other piece of the address part, which may hold
// fragments of it when the string is malformed.
[[nodiscard]] etc::Result<Dsn> ParseDsn(std::string_view text);

// The text after the last "/" up to "?" or the end, undecoded; empty without a "/".
std::string DatabaseName(std::string_view dsn);

}  // namespace velmor_rest
