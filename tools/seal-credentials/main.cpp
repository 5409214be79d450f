// seal-credentials: builds the body of POST /gate-token-get from database credentials and an
// optional application identity, sealed to the service's public key; or makes a key pair.
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "seal-credentials/options.hpp"
#include "seal-credentials/seal.hpp"

namespace {

using seal_credentials::Options;
using seal_credentials::PasswordSource;

// Besides being the exit status, this value makes fail() add the pointer to --help.
constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// Returns the status it was given, so that a caller can report and leave in one statement.
int fail(int status, const std::string& text) {
  std::cerr << "seal-credentials: " << text << "\n";
  if (status == kUsageError) std::cerr << "Try 'seal-credentials --help'.\n";
  return status;
}

// The first line, without its line end: a password file or a piped echo ends in one.
std::string firstLine(std::string text) {
  // The cut at the line feed comes first, since only then is a carriage return last: "pw\r\nmore"
  // becomes "pw\r" and then "pw". Spaces are kept as part of the password.
  if (auto eol = text.find('\n'); eol != std::string::npos) text.resize(eol);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// On false, why holds the reason when the password file cannot be opened.
bool readPassword(const Options& o, std::string& password, std::string& why) {
  switch (o.passwordFrom) {
    case PasswordSource::kArgument:
      password = o.password;
      return true;
    case PasswordSource::kStdin:
      // One line, so that a password typed at a terminal ends with the Enter key.
      std::getline(std::cin, password);
      // getline has already taken the line feed; this drops the carriage return that input with
      // CRLF line ends leaves behind.
      password = firstLine(std::move(password));
      return true;
    case PasswordSource::kFile: {
      std::ifstream in(o.passwordFile, std::ios::binary);
      if (!in) {
        why = "cannot read the password file " + o.passwordFile + ": " + std::strerror(errno);
        return false;
      }
      password = firstLine(std::string(std::istreambuf_iterator<char>(in), {}));
      return true;
    }
  }
  return false;
}

// The key is checked before the password is read, so a bad key fails before anyone has to type a
// password.
int seal(const Options& o) {
  auto publicKey = seal_credentials::PublicKeyFromText(o.key);
  if (!publicKey) return fail(kUsageError, publicKey.error().text);
  std::string password;
  std::string why;
  if (!readPassword(o, password, why)) return fail(kFailure, why);

  auto credentials = seal_credentials::CredentialsJson(
      {o.driver, o.host, o.port, o.user, o.database, std::move(password)});
  if (!credentials) return fail(kFailure, credentials.error().text);
  std::string before = seal_credentials::SealToBase64(*credentials, *publicKey);
  // Has to come after the sealing, which still reads this text. Unlike an ordinary fill,
  // sodium_memzero is not optimised away when the buffer is not read again.
  sodium_memzero(credentials->data(), credentials->size());

  std::string app;
  // Client id "shop" with sub id 7 seals "shop:7", and without a sub id just "shop". A sub id of 0
  // is still appended, because the test is for presence. Without an identity, app stays empty.
  if (o.identity) {
    std::string identity = o.clientId;
    if (o.subId) identity += ":" + std::to_string(*o.subId);
    app = seal_credentials::SealToBase64(identity, *publicKey);
  }
  // The client id goes in as plain text even when no identity was sealed.
  auto body = seal_credentials::BodyJson(o.clientId, before, app);
  if (!body) return fail(kFailure, body.error().text);
  std::cout << *body << "\n";
  // Flushing here lets a failed write, such as to a full disk, show in the exit status.
  return std::cout.flush() ? 0 : kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // libsodium must be initialised before its other functions are used. It returns 1 when that was
  // already done, so only a negative result is a failure.
  if (sodium_init() < 0) return fail(kFailure, "libsodium could not be initialised");
  std::vector<std::string> args(argv + 1, argv + argc);
  // No arguments at all is an error, so the usage goes to standard error with status 2; --help
  // prints the same text to standard output with status 0.
  if (args.empty()) {
    std::cerr << seal_credentials::UsageText();
    return kUsageError;
  }
  auto options = seal_credentials::ParseOptions(args);
  if (!options) return fail(kUsageError, options.error().text);
  switch (options->mode) {
    case seal_credentials::Mode::kHelp:
      std::cout << seal_credentials::UsageText();
      return 0;
    case seal_credentials::Mode::kKeygen: {
      auto pair = seal_credentials::NewKeyPairJson();
      if (!pair) return fail(kFailure, pair.error().text);
      std::cout << *pair << "\n";
      return std::cout.flush() ? 0 : kFailure;
    }
    case seal_credentials::Mode::kSeal:
      return seal(*options);
  }
  // Reached only if mode holds a value that no case names.
  return kFailure;
}
