/*
 * Produces the keys, sealed boxes and Base64 texts that a caller of the token route sends. Keys,
 * boxes and plaintexts are raw bytes held in std::string, and become text through Base64.
 * SealBase64 seals and then encodes; OpenBase64 goes the other way and returns nothing when either
 * decoding or opening fails. libsodium must be initialised before use, so the functions here reach
 * ready() first, OpenBase64 by way of FromBase64.
 */
#include "e2e/sealing.hpp"

#include <sodium.h>

#include "e2e/e2e_support.hpp"

namespace e2e {
namespace {

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void ready() {
  // A function-local static runs sodium_init once, on the first call. It returns 1 when the
  // library was already initialised, hence the test for >= 0.
  static const bool ok = sodium_init() >= 0;
  (void)ok;
}

}  // namespace

// Secret key first: 32 + 32 bytes make 64, which encode to 88 characters.
std::string BoxKeys::KeyPairBase64() const { return Base64(secretKey + publicKey); }
std::string BoxKeys::PublicKeyBase64() const { return Base64(publicKey); }

BoxKeys NewBoxKeys() {
  ready();
  BoxKeys keys;
  keys.publicKey.resize(crypto_box_PUBLICKEYBYTES);
  keys.secretKey.resize(crypto_box_SECRETKEYBYTES);
  crypto_box_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                     reinterpret_cast<unsigned char*>(keys.secretKey.data()));
  return keys;
}

std::string Base64(std::string_view bytes) {
  ready();
  // The length libsodium reports includes the terminating NUL: 3 bytes need 5, four characters and
  // the NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytesOf(bytes), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
  ready();
  // Decoded bytes never outnumber the characters, so this is large enough; len trims it below.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first bad character without failing, so end must
  // also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string SealBase64(std::string_view message, const BoxKeys& keys) {
  ready();
  // A sealed box is 48 bytes longer than its message: the 9 bytes of "client:17" give 57.
  std::string box(message.size() + crypto_box_SEALBYTES, '\0');
  crypto_box_seal(reinterpret_cast<unsigned char*>(box.data()), bytesOf(message), message.size(),
                  bytesOf(keys.publicKey));
  return Base64(box);
}

std::optional<std::string> OpenBase64(std::string_view text, const BoxKeys& keys) {
  auto box = FromBase64(text);
  // This must precede the subtraction below, which would wrap around for a shorter box. A box of
  // exactly 48 bytes holds an empty message.
  if (!box || box->size() < crypto_box_SEALBYTES) return std::nullopt;
  std::string plain(box->size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), bytesOf(*box),
                           box->size(), bytesOf(keys.publicKey), bytesOf(keys.secretKey)) != 0) {
    return std::nullopt;
  }
  return plain;
}

std::string CredentialsJson(std::string_view host, int port, std::string_view user,
                            std::string_view database, std::string_view password) {
  // Port is a bare number; the route refuses a quoted one.
  return "{\"Driver\":\"mysql\",\"Host\":" + JsonQuoted(host) +
         ",\"Port\":" + std::to_string(port) + ",\"Username\":" + JsonQuoted(user) +
         ",\"Database\":" + JsonQuoted(database) + ",\"Password\":" + JsonQuoted(password) + "}";
}

}  // namespace e2e
