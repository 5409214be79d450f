/*
 * Parses the arguments of seal-credentials into Options, or gives the first error found.
 * ParseOptions walks the list once, splitting "--name=value" and otherwise taking the next
 * argument as the value, and notes in Seen what was given. Only after the loop does it check what
 * depends on several options: required ones, a single password source, and how client id, sub id
 * and identity go together. --help leaves the loop at once and so skips those checks, and --keygen
 * returns ahead of them.
 */
#include "seal-credentials/options.hpp"

#include <charconv>
#include <limits>

namespace seal_credentials {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::Result;

// The parser does not read this text, so a change to an option in ParseOptions has to be repeated
// here by hand.
constexpr std::string_view kUsage =
    "Usage:\n"
    "  seal-credentials --key KEY --host HOST --port PORT --user USER --database NAME\n"
    "                   (--password TEXT | --password-file FILE | --password-stdin)\n"
    "                   [--client-id ID [--sub-id N] [--no-identity]] [--driver NAME]\n"
    "  seal-credentials --keygen\n"
    "\n"
    "Prints the JSON body of POST /gate-token-get: {\"ClientId\":...,\"BeforeBase64\":...,\n"
    "\"AppBase64\":...}. BeforeBase64 is a sealed box of the database credentials, AppBase64 a\n"
    "sealed box of the application identity \"ID\" or \"ID:N\" (empty without --client-id or\n"
    "with --no-identity). Both are sealed to the service's public key.\n"
    "\n"
    "  --key KEY          Base64 of the 32-byte public key, or of the 64-byte key pair\n"
    "                     (secret key first) as the key service hands it out\n"
    "  --password-file F  the first line of F is the password (keeps it out of shell history)\n"
    "  --password-stdin   the password is read from standard input, up to a line end\n"
    "  --client-id ID     the client id the key pair belongs to\n"
    "  --sub-id N         the application's sub id, a signed whole number\n"
    "  --no-identity      send the client id without sealing an identity\n"
    "  --driver NAME      the credentials' driver field (default mysql)\n"
    "  --keygen           print a fresh key pair as {\"KeyPair\":...,\"PublicKey\":...}; the\n"
    "                     KeyPair text is what the LocalKeyPair setting takes\n";

// Takes the number only if the whole text is used up: "80x" stops at the x and is refused, as are
// "+80" and " 80", since from_chars accepts neither a plus sign nor leading space. A number too
// big for 64 bits comes back as an error code, and 65536 for a port parses but fails the high
// bound.
Result<std::int64_t> wholeNumber(std::string_view text, std::string_view option, std::int64_t low,
                                 std::int64_t high, std::string_view what) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return Error{std::string(option) + " must be " + std::string(what) + ", got \"" +
                 std::string(text) + "\""};
  }
  return value;
}

// Presence is kept apart from the values because an empty value is accepted: "--user=" counts as
// given. Passwords are counted, since three options share that role and both none and more than
// one are errors. Giving --password twice also makes 2, whereas a repeated --host simply replaces
// the first.
struct Seen {
  bool key = false, host = false, port = false, user = false, database = false;
  int passwords = 0;
  bool clientId = false;
};

}  // namespace

std::string_view UsageText() { return kUsage; }

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options out;
  Seen seen;
  bool keygen = false;
  bool noIdentity = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // The first "=" splits, so "--password=a=b" gives "a=b". The value is copied out before resize
    // cuts it off the name.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // Refuses forms such as "--keygen=yes" for options that are plain switches.
    auto flag = [&]() -> Result<bool> {
      if (inlineValue) return Error{name + " takes no value"};
      return true;
    };
    // Moves i past the value it takes, so it may be called only once for each option; a second
    // call would swallow another argument. The next argument is taken even when it starts with
    // "--".
    auto value = [&]() -> Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return Error{name + " needs a value"};
      return args[++i];
    };

    // Arguments before this one have already been checked, so an earlier mistake is reported
    // instead of the help.
    if (name == "--help" || name == "-h") {
      out.mode = Mode::kHelp;
      return out;
    }
    // Switches are dealt with before value() runs, which would otherwise take the following option
    // as their value.
    if (name == "--keygen" || name == "--no-identity" || name == "--password-stdin") {
      auto ok = flag();
      if (!ok) return ok.error();
      if (name == "--keygen") keygen = true;
      if (name == "--no-identity") noIdentity = true;
      if (name == "--password-stdin") {
        out.passwordFrom = PasswordSource::kStdin;
        ++seen.passwords;
      }
      continue;
    }
    // The value is fetched before the name is recognised, so an unknown option at the very end is
    // reported as needing a value.
    auto v = value();
    if (!v) return v.error();
    if (name == "--key") {
      out.key = *v;
      seen.key = true;
    } else if (name == "--driver") {
      out.driver = *v;
    } else if (name == "--host") {
      out.host = *v;
      seen.host = true;
    } else if (name == "--port") {
      auto port = wholeNumber(*v, name, 0, 65535, "a whole number from 0 to 65535");
      if (!port) return port.error();
      out.port = *port;
      seen.port = true;
    } else if (name == "--user") {
      out.user = *v;
      seen.user = true;
    } else if (name == "--database") {
      out.database = *v;
      seen.database = true;
    } else if (name == "--password") {
      // If several password options are given, the last one sets passwordFrom, but the count check
      // below refuses that before the result is returned.
      out.passwordFrom = PasswordSource::kArgument;
      out.password = *v;
      ++seen.passwords;
    } else if (name == "--password-file") {
      out.passwordFrom = PasswordSource::kFile;
      out.passwordFile = *v;
      ++seen.passwords;
    } else if (name == "--client-id") {
      out.clientId = *v;
      seen.clientId = true;
    } else if (name == "--sub-id") {
      // The bounds are the full 64-bit range, so only text that is not a number or does not fit is
      // refused.
      auto sub = wholeNumber(*v, name, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), "a signed whole number");
      if (!sub) return sub.error();
      out.subId = *sub;
    } else {
      return Error{"unknown option " + name};
    }
  }

  if (keygen) {
    // Counts raw arguments, so even a second --keygen is refused.
    if (args.size() != 1) return Error{"--keygen takes no other option"};
    out.mode = Mode::kKeygen;
    return out;
  }
  // The order here decides which missing option is named first: with neither --key nor --host, the
  // error speaks of --key.
  const std::pair<bool, std::string_view> required[] = {
      {seen.key, "--key"},   {seen.host, "--host"},         {seen.port, "--port"},
      {seen.user, "--user"}, {seen.database, "--database"},
  };
  for (const auto& [present, option] : required) {
    if (!present) return Error{std::string(option) + " is required"};
  }
  if (seen.passwords == 0) {
    return Error{"one of --password, --password-file and --password-stdin is required"};
  }
  if (seen.passwords > 1) {
    return Error{"give only one of --password, --password-file and --password-stdin"};
  }
  // The service splits the identity at ":" and drops every double quote.
  if (out.clientId.find_first_of(":\"") != std::string::npos) {
    return Error{"--client-id must not hold ':' or '\"'"};
  }
  if (out.subId && !seen.clientId) return Error{"--sub-id needs --client-id"};
  // Without this check the sub id would be dropped unnoticed, since it is sent only as part of the
  // identity.
  if (noIdentity && out.subId) return Error{"--sub-id cannot go with --no-identity"};
  // A client id alone asks for an identity; with --no-identity the id is kept but nothing is
  // sealed for it. --no-identity without a client id is accepted and changes nothing.
  out.identity = seen.clientId && !noIdentity;
  return out;
}

}  // namespace seal_credentials
