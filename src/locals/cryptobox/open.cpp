/*
 * Splits a 64-byte key pair into its halves and opens sealed boxes through libsodium. Opening
 * tests both key lengths first and throws on a wrong one; a box that is too short or a library
 * that did not start gives -1 and no plaintext. The halves come out secret first but go in public
 * first, and since both are 32 bytes the length tests cannot notice a swap.
 */
#include "locals/cryptobox/open.hpp"

#include <mutex>

#include <fmt/format.h>
#include <sodium.h>

namespace locals::cryptobox {
namespace {

// The library asks to be initialised once before use; its own call is idempotent but not cheap
// enough to repeat on every box.
bool sodiumReady() {
  static std::once_flag once;
  static bool ready = false;
  // sodium_init gives 0 on first success, 1 when already initialised and -1 on failure; a failure
  // is kept for the life of the process.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::size_t CryptoBoxPublicKeyBytes() { return crypto_box_publickeybytes(); }
std::size_t CryptoBoxSecretKeyBytes() { return crypto_box_secretkeybytes(); }
std::size_t CryptoBoxSealBytes() { return crypto_box_sealbytes(); }

velmor_rest::etc::Result<SecretPublicKey> CryptoBoxGetSecretPublicKeyFrom(
    std::string_view keypair) {
  if (keypair.size() != 64) return velmor_rest::etc::Error{"keypair length must be 64"};
  return SecretPublicKey{std::string(keypair.substr(0, 32)), std::string(keypair.substr(32, 32))};
}

SealOpenResult CryptoBoxSealOpen(std::string_view cipher, std::string_view publicKey,
                                 std::string_view secretKey) {
  const std::size_t publicBytes = CryptoBoxPublicKeyBytes();
  if (publicKey.size() != publicBytes) {
    throw BufferSizeError(fmt::format("Incorrect {} buffer size, expected ({}), got ({}).",
                                      "public key", publicBytes, publicKey.size()));
  }
  const std::size_t secretBytes = CryptoBoxSecretKeyBytes();
  if (secretKey.size() != secretBytes) {
    throw BufferSizeError(fmt::format("Incorrect {} buffer size, expected ({}), got ({}).",
                                      "secret key", secretBytes, secretKey.size()));
  }
  const std::size_t sealBytes = CryptoBoxSealBytes();
  // With a seal overhead of 48 bytes, a 60-byte box leaves 12 bytes of text; a sealed empty
  // message, exactly 48 bytes, also ends here.
  if (cipher.size() <= sealBytes) return {};
  if (!sodiumReady()) return {};

  SealOpenResult out;
  out.plaintext.resize(cipher.size() - sealBytes);
  // On failure plaintext keeps its full size, so result must be tested first.
  out.result =
      crypto_box_seal_open(reinterpret_cast<unsigned char*>(out.plaintext.data()), bytesOf(cipher),
                           cipher.size(), bytesOf(publicKey), bytesOf(secretKey));
  return out;
}

}  // namespace locals::cryptobox
