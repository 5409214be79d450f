/*
 * Runs sealed boxes made directly with libsodium through CryptoBoxSealOpen and checks the three
 * ways it can end. It gives result 0 with the plaintext, -1 when a box does not open, or an
 * exception when a key has the wrong length. The helpers make key pairs and boxes as byte strings,
 * so a test can alter, cut or mix them before opening. The last tests cover splitting a 64-byte
 * key pair and use the halves to open a box. The suite starts libsodium once, before its first
 * test.
 */
#include "locals/cryptobox/open.hpp"

#include <sodium.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace locals::cryptobox {
namespace {

// Both strings are given their full length up front because libsodium writes raw bytes into them
// and cannot grow them.
struct KeyPair {
  std::string publicKey = std::string(crypto_box_PUBLICKEYBYTES, '\0');
  std::string secretKey = std::string(crypto_box_SECRETKEYBYTES, '\0');
};

// Needs a modifiable string. The pointer is good for s.size() bytes and only until the string is
// resized or destroyed.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Uses EXPECT rather than ASSERT because a failing ASSERT returns without a value, which does not
// compile in a function that returns one.
KeyPair newKeyPair() {
  KeyPair kp;
  EXPECT_EQ(crypto_box_keypair(bytes(kp.publicKey), bytes(kp.secretKey)), 0);
  return kp;
}

// Takes copies because bytes() cannot bind to a const string or a temporary. The box is the
// message plus the sealing overhead, so 10 bytes become 10 + 48 = 58. Sealing draws a fresh
// one-time key, so two boxes of the same message differ.
std::string seal(std::string message, std::string publicKey) {
  std::string box(message.size() + crypto_box_SEALBYTES, '\0');
  EXPECT_EQ(crypto_box_seal(bytes(box), bytes(message), message.size(), bytes(publicKey)), 0);
  return box;
}

class CryptoBoxTest : public ::testing::Test {
 protected:
  // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure, so
  // any value from 0 up is success.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(CryptoBoxTest, SizesComeFromTheLibrary) {
  EXPECT_EQ(CryptoBoxPublicKeyBytes(), 32u);
  EXPECT_EQ(CryptoBoxSecretKeyBytes(), 32u);
  // 48 is the 32-byte one-time public key plus the 16-byte authentication tag.
  EXPECT_EQ(CryptoBoxSealBytes(), 48u);
}

TEST_F(CryptoBoxTest, OpensABoxSealedToTheKeyPair) {
  KeyPair kp = newKeyPair();
  const std::string message = "0123456789";
  std::string box = seal(message, kp.publicKey);
  ASSERT_EQ(box.size(), 58u);

  SealOpenResult got = CryptoBoxSealOpen(box, kp.publicKey, kp.secretKey);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.plaintext, message);
}

TEST_F(CryptoBoxTest, OpensBinaryPlaintextWithZeroBytes) {
  KeyPair kp = newKeyPair();
  // The length is passed because a constructor taking only the pointer would stop at the leading
  // zero byte and give an empty string. The 12 bytes are the 11 written characters and the
  // literal's own terminating zero.
  const std::string message("\0\xff\0{\"a\":1}\0", 12);
  SealOpenResult got = CryptoBoxSealOpen(seal(message, kp.publicKey), kp.publicKey, kp.secretKey);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.plaintext, message);
}

TEST_F(CryptoBoxTest, AnyChangedByteFailsToOpen) {
  KeyPair kp = newKeyPair();
  const std::string box = seal("0123456789", kp.publicKey);
  // Covers each of the 58 positions: the one-time public key in the first 32 bytes, the tag in the
  // next 16 and the encrypted message in the last 10. Each round alters a fresh copy, so exactly
  // one bit differs from the valid box.
  for (std::size_t i = 0; i < box.size(); ++i) {
    SCOPED_TRACE(i);
    std::string altered = box;
    altered[i] = static_cast<char>(altered[i] ^ 0x01);
    EXPECT_NE(CryptoBoxSealOpen(altered, kp.publicKey, kp.secretKey).result, 0);
  }
}

TEST_F(CryptoBoxTest, WrongKeysOrTruncationFailToOpen) {
  KeyPair kp = newKeyPair();
  KeyPair other = newKeyPair();
  const std::string box = seal("0123456789", kp.publicKey);
  struct Case {
    const char* name;
    std::string cipher;
    std::string publicKey;
    std::string secretKey;
  };
  // The public key matters as well as the secret one, since the nonce is derived from it. That is
  // why a wrong public key fails even beside the right secret key.
  const Case cases[] = {
      {"another key pair", box, other.publicKey, other.secretKey},
      {"right public key, wrong secret key", box, kp.publicKey, other.secretKey},
      {"wrong public key, right secret key", box, other.publicKey, kp.secretKey},
      {"sealed to another public key", seal("0123456789", other.publicKey), kp.publicKey,
       kp.secretKey},
      {"last byte cut", box.substr(0, box.size() - 1), kp.publicKey, kp.secretKey},
      {"extra byte appended", box + "x", kp.publicKey, kp.secretKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CryptoBoxSealOpen(c.cipher, c.publicKey, c.secretKey).result, -1);
  }
}

TEST_F(CryptoBoxTest, CipherNoLongerThanTheOverheadGivesMinusOne) {
  KeyPair kp = newKeyPair();
  // A valid seal of the empty message is exactly 48 bytes and still is not opened.
  const std::string emptySeal = seal("", kp.publicKey);
  ASSERT_EQ(emptySeal.size(), 48u);
  struct Case {
    const char* name;
    std::string cipher;
  };
  // Lengths 0 and 47 fall short of the overhead, and 48 meets it with 48 - 48 = 0 message bytes
  // left.
  const Case cases[] = {
      {"empty", ""},
      {"47 bytes", emptySeal.substr(0, 47)},
      {"48-byte seal of the empty message", emptySeal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealOpenResult got = CryptoBoxSealOpen(c.cipher, kp.publicKey, kp.secretKey);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.plaintext, "");
  }
}

TEST_F(CryptoBoxTest, WrongKeyLengthIsACallerError) {
  KeyPair kp = newKeyPair();
  const std::string box = seal("0123456789", kp.publicKey);
  struct Case {
    std::size_t publicLen;
    std::size_t secretLen;
    const char* message;
  };
  // The rows where both lengths are wrong, 31 with 33 and 0 with 0, expect the public key's
  // message, which fixes the order of the two checks.
  const Case cases[] = {
      {31, 32, "Incorrect public key buffer size, expected (32), got (31)."},
      {32, 33, "Incorrect secret key buffer size, expected (32), got (33)."},
      {31, 33, "Incorrect public key buffer size, expected (32), got (31)."},
      {0, 0, "Incorrect public key buffer size, expected (32), got (0)."},
      {32, 0, "Incorrect secret key buffer size, expected (32), got (0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The added byte makes 33 available, so substr can cut a key to any length from 0 to 33.
    std::string publicKey = (kp.publicKey + "x").substr(0, c.publicLen);
    std::string secretKey = (kp.secretKey + "x").substr(0, c.secretLen);
    // Checked before the cipher length, so even an empty cipher raises it.
    for (const std::string& cipher : {box, std::string()}) {
      try {
        (void)CryptoBoxSealOpen(cipher, publicKey, secretKey);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        // The handler catches the standard base class, and the cast then proves that the thrown
        // object is the more specific type.
        EXPECT_NE(dynamic_cast<const BufferSizeError*>(&e), nullptr);
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST_F(CryptoBoxTest, SplitsAKeyPairSecretFirst) {
  std::string keypair;
  // Each byte equals its own position, so swapped or shifted halves would show. The secret half
  // must be 0 to 31 and the public half 32 to 63.
  for (int i = 0; i < 64; ++i) keypair.push_back(static_cast<char>(i));
  auto got = CryptoBoxGetSecretPublicKeyFrom(keypair);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->secretKey, keypair.substr(0, 32));
  EXPECT_EQ(got->publicKey, keypair.substr(32, 32));
}

TEST_F(CryptoBoxTest, SplitKeysOpenBoxesSealedToTheirPublicKey) {
  KeyPair kp = newKeyPair();
  // The secret key has to come first in the joined string. The other way round, the halves would
  // be swapped and the box would not open.
  auto keys = CryptoBoxGetSecretPublicKeyFrom(kp.secretKey + kp.publicKey);
  ASSERT_TRUE(keys) << keys.error().text;
  SealOpenResult got =
      CryptoBoxSealOpen(seal("{\"Host\":\"h\"}", kp.publicKey), keys->publicKey, keys->secretKey);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.plaintext, "{\"Host\":\"h\"}");
}

TEST_F(CryptoBoxTest, KeyPairOfAnotherLengthIsRejected) {
  // 32 is a single key, 63 and 65 lie on either side of the accepted length, and 128 is two whole
  // pairs.
  for (std::size_t len : {0u, 32u, 63u, 65u, 128u}) {
    SCOPED_TRACE(len);
    auto got = CryptoBoxGetSecretPublicKeyFrom(std::string(len, 'k'));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "keypair length must be 64");
  }
}

}  // namespace
}  // namespace locals::cryptobox
