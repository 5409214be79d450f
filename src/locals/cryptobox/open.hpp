#pragma once
// Opening anonymous sealed boxes with a 64-byte key pair (secret key first, public key second).
// Stateless: any thread may call these at any time without a lock.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace locals::cryptobox {

// Raised by CryptoBoxSealOpen for a key of the wrong length: a fault of the caller, not of the box.
class BufferSizeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The library's sizes, asked anew on every call.
std::size_t CryptoBoxPublicKeyBytes();
std::size_t CryptoBoxSecretKeyBytes();
std::size_t CryptoBoxSealBytes();

struct SecretPublicKey {
  std::string secretKey;
  std::string publicKey;
};

// Bytes 0-31 are the secret key, bytes 32-63 the public key; any other length fails with
// "keypair length must be 64".
[[nodiscard]] velmor_rest::etc::Result<SecretPublicKey> CryptoBoxGetSecretPublicKeyFrom(
    std::string_view keypair);

struct SealOpenResult {
  std::string plaintext;  // valid only when result is 0
  std::int64_t result = -1;
};

// Opens cipher with the two keys and gives the library's result: 0 when the box opened.
// Throws BufferSizeError when a key has the wrong length (the public key is tested first).
// A cipher of at most the seal overhead gives -1 and an empty plaintext without asking the
// library to open it.
[[nodiscard]] SealOpenResult CryptoBoxSealOpen(std::string_view cipher, std::string_view publicKey,
                                               std::string_view secretKey);

}  // namespace locals::cryptobox
