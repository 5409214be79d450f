#pragma once
// The caller's side of the token route, made with libsodium directly: key pairs, sealed boxes
// and their Base64 texts.
#include <optional>
#include <string>
#include <string_view>

namespace e2e {

struct BoxKeys {
  std::string publicKey;  // 32 bytes
  std::string secretKey;  // 32 bytes

  // The key service's form: Base64 of the secret key followed by the public key.
  [[nodiscard]] std::string KeyPairBase64() const;
  [[nodiscard]] std::string PublicKeyBase64() const;
};

[[nodiscard]] BoxKeys NewBoxKeys();
[[nodiscard]] std::string Base64(std::string_view bytes);
[[nodiscard]] std::optional<std::string> FromBase64(std::string_view text);
// Base64 of message sealed to keys' public key.
[[nodiscard]] std::string SealBase64(std::string_view message, const BoxKeys& keys);
// The plaintext of a Base64 sealed box, or nothing when it does not open with keys.
[[nodiscard]] std::optional<std::string> OpenBase64(std::string_view text, const BoxKeys& keys);

// The credentials object the token route reads from its box.
[[nodiscard]] std::string CredentialsJson(std::string_view host, int port, std::string_view user,
                                          std::string_view database, std::string_view password);

}  // namespace e2e
