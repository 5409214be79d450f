/*
 * Turns the connection string into a Dsn by cutting it into ever smaller pieces. ParseDsn splits
 * at the last "/" and hands the front to parseAddressPart, which passes a TCP address on to
 * splitHostPort; the tail gives the database name and, after "?", the text for parseOptions, which
 * decodes each value and gives it to applyOption. These steps write into one shared Dsn whose
 * defaults stand wherever the string is silent. The first Error ends the parse, and the
 * half-filled Dsn is dropped. DatabaseName is a separate shortcut that checks nothing.
 */
#include "velmor-rest/dsn.hpp"

#include "velmor-rest/etc/percent.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace velmor_rest {

using etc::Error;
using etc::Result;

namespace {

// Accepts ASCII letters, digits and "_", with no digit in front: "utf8mb4" passes, "8bit" and the
// empty string do not.
bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// Only these exact spellings count, so "yes" or "tRUE" gives nullopt. The "tls" option relies on
// that to go on to its word modes.
std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

// Folds ASCII capitals of the first argument only; the second must already be lower case or
// nothing with letters will match.
bool equalsLower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Durations such as "10s", "500ms", "1m30s", "1.5h" or "0"; rounded up to whole milliseconds so
// that a tiny limit stays a limit. Negative and unit-less values are refused.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view s) {
  // The one value accepted without a unit. "0.0" goes through the loop and fails there for its
  // missing unit.
  if (s == "0") return std::chrono::milliseconds{0};
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  struct Unit {
    std::string_view name;
    double nanos;
  };
  // Names are compared as whole byte strings. Microseconds have three spellings with the same
  // factor, two of them non-ASCII and written as raw bytes.
  static constexpr Unit kUnits[] = {
      {"ns", 1.0}, {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3},
      {"ms", 1e6}, {"s", 1e9},  {"m", 60e9},        {"h", 3600e9},
  };
  // Each round takes one number and its unit off the front and adds nanoseconds: "1m30s" gives
  // 60e9 + 30e9 = 90e9, returned as 90000 ms.
  double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    std::string_view number = s.substr(0, i);
    // A missing number, a lone "." or a second "." is refused, while "1." and ".5" pass. A leading
    // "-" also ends here, because it leaves the number empty.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) {
      return std::nullopt;
    }
    s.remove_prefix(i);
    // The unit runs up to the next digit or dot, so "ms" is never read as "m" followed by "s", and
    // the blank in "1 s" becomes part of an unknown unit.
    std::size_t j = 0;
    while (j < s.size() && !((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
    std::string_view unitName = s.substr(0, j);
    s.remove_prefix(j);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) return std::nullopt;
    double value = 0;
    double scale = 1;
    bool fraction = false;
    for (char c : number) {
      if (c == '.') {
        fraction = true;
        continue;
      }
      if (fraction) {
        // Each digit after the point weighs a tenth of the one before: "1.5" goes from 1 to 1 + 5
        // * 0.1.
        scale /= 10;
        value += (c - '0') * scale;
      } else {
        value = value * 10 + (c - '0');
      }
    }
    total += value * unit->nanos;
    // Beyond the range of a signed 64-bit count of nanoseconds.
    if (total > 9.2e18) return std::nullopt;
  }
  // The limit tested in the loop keeps this cast within 64 bits. For example "1500us" is 1.5 ms
  // and becomes 2.
  return std::chrono::milliseconds{static_cast<std::int64_t>(std::ceil(total / 1e6))};
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address keeps the default port.
std::optional<Error> splitHostPort(std::string_view addr, Dsn& out) {
  // Until a port is found the whole address is the host, and an empty port leaves the default in
  // out.port.
  std::string_view host = addr;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) {
      return Error{"invalid DSN: invalid host in the network address"};
    }
    // For "[::1]:3307" the bracket closes at index 4, so the host is "::1" and the rest is
    // ":3307". Only a colon may follow the bracket.
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Error{"invalid DSN: invalid host in the network address"};
      port = rest.substr(1);
      if (port.empty()) return Error{"invalid DSN: invalid port in the network address"};
    }
  } else {
    auto first = addr.find(':');
    // Exactly one colon means host and port, as in "db:3307". Several colons, as in "::1", mark a
    // bare IPv6 address, which stays whole.
    if (first != std::string_view::npos && first == addr.rfind(':')) {
      host = addr.substr(0, first);
      port = addr.substr(first + 1);
      if (port.empty()) return Error{"invalid DSN: invalid port in the network address"};
    }
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is not a digit, so the end must be compared
    // too, or "33x" would pass as 33. Signs are refused, and "70000" parses but exceeds the port
    // range.
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return Error{"invalid DSN: invalid port in the network address"};
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  // An empty host reaches the local machine, as the common form means.
  out.host = host.empty() ? std::string("127.0.0.1") : std::string(host);
  return std::nullopt;
}

std::optional<Error> parseAddressPart(std::string_view part, Dsn& out) {
  // The last "@" splits the user information off: the password may hold "@" and ":".
  std::string_view rest = part;
  auto at = part.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = part.substr(0, at);
    // The first colon ends the user name, so a name cannot hold one but a password can:
    // "app:p@ss:w" gives "app" and "p@ss:w". Neither is percent-decoded.
    auto colon = userInfo.find(':');
    if (colon == std::string_view::npos) {
      out.user = std::string(userInfo);
    } else {
      out.user = std::string(userInfo.substr(0, colon));
      out.password = std::string(userInfo.substr(colon + 1));
    }
    rest = part.substr(at + 1);
  }
  std::string_view net = rest;
  std::string_view addr;
  auto open = rest.find('(');
  if (open != std::string_view::npos) {
    // Finding "(" means rest is not empty, so back() has a character to read.
    if (rest.back() != ')') {
      return Error{"invalid DSN: unbalanced parentheses in the network address"};
    }
    net = rest.substr(0, open);
    // The 2 drops both parentheses: "tcp(db:3307)" has 12 characters with "(" at 3, leaving 12 - 3
    // - 2 = 7 for "db:3307".
    addr = rest.substr(open + 1, rest.size() - open - 2);
    if (addr.find_first_of("()") != std::string_view::npos) {
      return Error{"invalid DSN: unbalanced parentheses in the network address"};
    }
  } else if (rest.find(')') != std::string_view::npos) {
    return Error{"invalid DSN: unbalanced parentheses in the network address"};
  }
  // The network name is not echoed: in a malformed string it may be a piece of the password.
  if (net.empty() || net == "tcp") {
    // Without parentheses addr is empty, so "tcp" alone means the default host and port. A bare
    // "db:3307" is taken for a network name and refused below.
    return splitHostPort(addr, out);
  }
  if (net == "unix") {
    out.unixSocket = true;
    out.socketPath = addr.empty() ? std::string("/tmp/mysql.sock") : std::string(addr);
    return std::nullopt;
  }
  return Error{"invalid DSN: unknown network type"};
}

// Options the client recognises: those applied, and those accepted that mean nothing to it.
enum class OptionKind { kBool, kText, kDuration };
// Only kBool and kDuration values are checked; kText accepts whatever was given.
struct KnownOption {
  std::string_view name;
  OptionKind kind;
};
// An option must stand here, or have its own branch in applyOption, to be kept from becoming a
// session variable.
constexpr KnownOption kIgnoredOptions[] = {
    {"allowAllFiles", OptionKind::kBool},
    {"allowCleartextPasswords", OptionKind::kBool},
    {"allowFallbackToPlaintext", OptionKind::kBool},
    {"allowNativePasswords", OptionKind::kBool},
    {"allowOldPasswords", OptionKind::kBool},
    {"checkConnLiveness", OptionKind::kBool},
    {"columnsWithAlias", OptionKind::kBool},
    {"interpolateParams", OptionKind::kBool},
    {"multiStatements", OptionKind::kBool},
    {"parseTime", OptionKind::kBool},
    {"rejectReadOnly", OptionKind::kBool},
    {"loc", OptionKind::kText},
    {"serverPubKey", OptionKind::kText},
    {"connectionAttributes", OptionKind::kText},
    {"timeTruncate", OptionKind::kDuration},
};

// Names the key but leaves out the value, so option values do not reach error texts.
Error badValue(std::string_view key) {
  return Error{"invalid DSN: invalid value for parameter \"" + std::string(key) + "\""};
}

std::optional<Error> identifierList(std::string_view key, std::string_view value,
                                    std::vector<std::string>& out) {
  // A repeated option replaces the earlier list instead of extending it.
  out.clear();
  std::size_t from = 0;
  while (true) {
    auto comma = value.find(',', from);
    std::string_view name =
        value.substr(from, comma == std::string_view::npos ? value.npos : comma - from);
    // An empty piece is no identifier, so an empty value, "a,,b" and a trailing comma all fail.
    if (!isIdentifier(name)) return badValue(key);
    out.emplace_back(name);
    if (comma == std::string_view::npos) return std::nullopt;
    from = comma + 1;
  }
}

// Keys match by exact case, so "Timeout" falls through to the session variables. A repeated
// "collation", "tls" or "maxAllowedPacket" overwrites the earlier value.
std::optional<Error> applyOption(std::string_view key, const std::string& value, Dsn& out) {
  // Zero keeps the default: without a limit a silent server would hold the caller forever.
  auto duration = [&](std::chrono::milliseconds& field) -> std::optional<Error> {
    auto d = parseDuration(value);
    if (!d) return badValue(key);
    // Rounding up in parseDuration matters here: "1us" arrives as 1 ms and is applied rather than
    // taken for zero.
    if (d->count() > 0) field = *d;
    return std::nullopt;
  };
  if (key == "charset") return identifierList(key, value, out.charsets);
  if (key == "collation") {
    if (!isIdentifier(value)) return badValue(key);
    out.collation = value;
    return std::nullopt;
  }
  if (key == "timeout") return duration(out.connectTimeout);
  if (key == "readTimeout") return duration(out.readTimeout);
  if (key == "writeTimeout") return duration(out.writeTimeout);
  if (key == "tls") {
    // Boolean spellings come first, then the two words, which match in either letter case.
    if (auto b = parseBool(value)) {
      out.tls = *b ? TlsMode::kVerify : TlsMode::kOff;
    } else if (equalsLower(value, "skip-verify")) {
      out.tls = TlsMode::kSkipVerify;
    } else if (equalsLower(value, "preferred")) {
      out.tls = TlsMode::kPreferred;
    } else {
      return badValue(key);
    }
    return std::nullopt;
  }
  if (key == "clientFoundRows") {
    auto b = parseBool(value);
    if (!b) return badValue(key);
    out.clientFoundRows = *b;
    return std::nullopt;
  }
  if (key == "maxAllowedPacket") {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Overflow sets ec, and a suffix such as "4M" stops before the end; both are refused. "0" is
    // accepted and equals the field's default.
    if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
      return badValue(key);
    }
    out.maxAllowedPacket = n;
    return std::nullopt;
  }
  // A match leaves out untouched; returning here is what stops the option from reaching the
  // session variables.
  for (const KnownOption& known : kIgnoredOptions) {
    if (known.name != key) continue;
    if (known.kind == OptionKind::kBool && !parseBool(value)) return badValue(key);
    if (known.kind == OptionKind::kDuration && !parseDuration(value)) return badValue(key);
    return std::nullopt;
  }
  // Anything else becomes a session variable; only a plain name can be put in a statement.
  if (!isIdentifier(key)) return Error{"invalid DSN: a parameter name is not a plain identifier"};
  // Duplicates are kept, in the order of the string.
  out.sessionVars.push_back(SessionVar{std::string(key), value});
  return std::nullopt;
}

std::optional<Error> parseOptions(std::string_view text, Dsn& out) {
  std::size_t from = 0;
  // The loop ends at the break after the last pair. With "a=1&" from reaches text.size(), which
  // gives one more, empty pair that is skipped.
  while (from <= text.size()) {
    auto amp = text.find('&', from);
    std::string_view pair =
        text.substr(from, amp == std::string_view::npos ? text.npos : amp - from);
    // A pair without "=" carries no value and is skipped, as the common form does.
    auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      // Cutting at the first "=" lets a value hold more of them. The key stays undecoded, so a "%"
      // in it matches no option and fails as an identifier.
      std::string_view key = pair.substr(0, eq);
      // Decoding comes after the split, so "%26" puts a "&" into the value without ending the
      // pair.
      auto value = etc::PercentDecode(pair.substr(eq + 1), true);
      if (!value) return badValue(key);
      if (auto err = applyOption(key, *value, out)) return err;
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  return std::nullopt;
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view text) {
  Dsn out;
  // An empty string is valid and gives the defaults alone.
  if (text.empty()) return out;
  // The last "/" splits address and database: the password or the address may hold a "/".
  auto slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return Error{"invalid DSN: missing the slash separating the database name"};
  }
  // "/db" has nothing before the slash and keeps the default address and an empty user.
  if (slash > 0) {
    if (auto err = parseAddressPart(text.substr(0, slash), out)) return *err;
  }
  std::string_view tail = text.substr(slash + 1);
  auto question = tail.find('?');
  // Without "?" the position is npos and substr takes the whole tail. A "+" in the name stays a
  // plus here, unlike in option values.
  auto database = etc::PercentDecode(tail.substr(0, question), false);
  if (!database) return Error{"invalid DSN: invalid percent-encoding in the database name"};
  out.database = std::move(*database);
  if (question != std::string_view::npos) {
    if (auto err = parseOptions(tail.substr(question + 1), out)) return *err;
  }
  return out;
}

// Gives a name even for strings ParseDsn refuses. "a%20b" stays as written, where ParseDsn would
// store "a b".
std::string DatabaseName(std::string_view dsn) {
  auto slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view tail = dsn.substr(slash + 1);
  return std::string(tail.substr(0, tail.find('?')));
}

}  // namespace velmor_rest
