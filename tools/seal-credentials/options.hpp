#pragma once
// The command line of seal-credentials.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-rest/etc/result.hpp"

namespace seal_credentials {

enum class Mode { kSeal, kKeygen, kHelp };
enum class PasswordSource { kArgument, kFile, kStdin };

struct Options {
  Mode mode = Mode::kSeal;
  std::string key;  // Base64 of a 32-byte public key or of a 64-byte key pair
  std::string driver = "mysql";
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string database;
  PasswordSource passwordFrom = PasswordSource::kArgument;
  std::string password;      // with kArgument
  std::string passwordFile;  // with kFile
  std::string clientId;
  std::optional<std::int64_t> subId;
  bool identity = true;  // seal "client id[:sub id]" into AppBase64 when a client id is given
};

// Reads the arguments after the program name. "--name value" and "--name=value" both work.
[[nodiscard]] velmor_rest::etc::Result<Options> ParseOptions(const std::vector<std::string>& args);

[[nodiscard]] std::string_view UsageText();

}  // namespace seal_credentials
