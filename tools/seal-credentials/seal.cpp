/*
 * Builds the sealed boxes and JSON texts for a token request, and makes fresh key pairs. A key
 * text is first reduced to its raw public key, which SealToBase64 then uses to seal a message such
 * as the output of CredentialsJson; the resulting Base64 strings go into BodyJson. Nothing is
 * shared between calls, but libsodium expects sodium_init to have run before its functions are
 * used.
 */
#include "seal-credentials/seal.hpp"

#include <sodium.h>

#include "velmor-rest/etc/base64.hpp"
#include "velmor-rest/json/codec.hpp"

namespace seal_credentials {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::Result;

// The records as the service reads them; keys are the member names.
struct CredentialsRecord {
  std::string Driver;
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;
  std::string Database;
  std::string Password;
};
BOOST_DESCRIBE_STRUCT(CredentialsRecord, (), (Driver, Host, Port, Username, Database, Password))

struct GateTokenGetBody {
  std::string ClientId;
  std::string BeforeBase64;
  std::string AppBase64;
};
BOOST_DESCRIBE_STRUCT(GateTokenGetBody, (), (ClientId, BeforeBase64, AppBase64))

struct KeyPairRecord {
  std::string KeyPair;
  std::string PublicKey;
};
BOOST_DESCRIBE_STRUCT(KeyPairRecord, (), (KeyPair, PublicKey))

std::string asText(const unsigned char* bytes, std::size_t n) {
  // The explicit length matters because raw key bytes may include zeros, which would end a C
  // string early.
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

Result<std::string> PublicKeyFromText(std::string_view text) {
  auto bytes = velmor_rest::etc::Base64StdDecode(text);
  if (!bytes) return Error{"the key is not Base64: " + bytes.error().text};
  if (bytes->size() == crypto_box_PUBLICKEYBYTES) return *bytes;
  if (bytes->size() == crypto_box_SECRETKEYBYTES + crypto_box_PUBLICKEYBYTES) {
    // With a 64-byte pair, bytes 0 to 31 are the secret key, so this keeps bytes 32 to 63.
    return bytes->substr(crypto_box_SECRETKEYBYTES);
  }
  return Error{"the key must be Base64 of a 32-byte public key or a 64-byte key pair, got " +
               std::to_string(bytes->size()) + " bytes"};
}

Result<std::string> CredentialsJson(const Credentials& c) {
  return velmor_rest::json::WriteCompact(
      CredentialsRecord{c.driver, c.host, c.port, c.user, c.database, c.password});
}

// publicKey must hold 32 raw bytes, as PublicKeyFromText returns; libsodium gets only a pointer
// and cannot check the length.
std::string SealToBase64(std::string_view message, const std::string& publicKey) {
  // A sealed box is 48 bytes longer than its message, so 10 bytes become 58 and an empty message
  // still gives 48.
  std::string box(message.size() + crypto_box_SEALBYTES, '\0');
  crypto_box_seal(reinterpret_cast<unsigned char*>(box.data()),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                  reinterpret_cast<const unsigned char*>(publicKey.data()));
  return velmor_rest::etc::Base64StdEncode(box);
}

Result<std::string> BodyJson(std::string_view clientId, std::string_view beforeBase64,
                             std::string_view appBase64) {
  return velmor_rest::json::WriteCompact(
      GateTokenGetBody{std::string(clientId), std::string(beforeBase64), std::string(appBase64)});
}

Result<std::string> NewKeyPairJson() {
  unsigned char pk[crypto_box_PUBLICKEYBYTES];
  unsigned char sk[crypto_box_SECRETKEYBYTES];
  if (crypto_box_keypair(pk, sk) != 0) return Error{"crypto_box_keypair failed"};
  // Secret key first, public key second: PublicKeyFromText relies on this order when it is given a
  // pair.
  KeyPairRecord record{
      velmor_rest::etc::Base64StdEncode(asText(sk, sizeof sk) + asText(pk, sizeof pk)),
      velmor_rest::etc::Base64StdEncode(asText(pk, sizeof pk))};
  // Must follow the encoding above, which reads sk; unlike a plain memset, this call is not
  // optimized away.
  sodium_memzero(sk, sizeof sk);
  return velmor_rest::json::WriteCompact(record);
}

}  // namespace seal_credentials
