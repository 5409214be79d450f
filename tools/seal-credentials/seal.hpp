#pragma once
// Sealed boxes for the token route, made the way a caller makes them: libsodium's anonymous
// sealed boxes to the service's public key.
#include <cstdint>
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace seal_credentials {

struct Credentials {
  std::string driver;
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string database;
  std::string password;
};

// The public key from Base64 of a 32-byte public key or of a 64-byte key pair (secret key
// first, public key second).
[[nodiscard]] velmor_rest::etc::Result<std::string> PublicKeyFromText(std::string_view text);

// The JSON object the service reads from the credentials box.
[[nodiscard]] velmor_rest::etc::Result<std::string> CredentialsJson(const Credentials& c);

// Base64 of the message sealed to the 32-byte public key.
[[nodiscard]] std::string SealToBase64(std::string_view message, const std::string& publicKey);

// {"ClientId":...,"BeforeBase64":...,"AppBase64":...}
[[nodiscard]] velmor_rest::etc::Result<std::string> BodyJson(std::string_view clientId,
                                                             std::string_view beforeBase64,
                                                             std::string_view appBase64);

// A fresh key pair: {"KeyPair":<Base64 of secret key and public key>,"PublicKey":<Base64>}.
[[nodiscard]] velmor_rest::etc::Result<std::string> NewKeyPairJson();

}  // namespace seal_credentials
