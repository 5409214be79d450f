// The MySQL connection string parser. Its refusals end up in logs and answers, so they may name
// only an option key, never the password nor anything else of the address part. The fuzzer
// splits each string the documented way on its own (address before the last "/", user
// information before the last "@" of it, password after the first ":" there) and holds the
// parser to that split.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "velmor-rest/dsn.hpp"

namespace {

struct Split {
  std::string_view user;
  std::optional<std::string_view> password;
  std::string_view options;  // after the "?" of the database part
};

std::optional<Split> split(std::string_view text) {
  auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Split s;
  std::string_view address = text.substr(0, slash);
  std::string_view tail = text.substr(slash + 1);
  if (auto q = tail.find('?'); q != std::string_view::npos) s.options = tail.substr(q + 1);
  auto at = address.rfind('@');
  if (at == std::string_view::npos) return s;
  std::string_view userInfo = address.substr(0, at);
  auto colon = userInfo.find(':');
  s.user = userInfo.substr(0, colon);
  if (colon != std::string_view::npos) s.password = userInfo.substr(colon + 1);
  return s;
}

// The fixed refusal texts; the one with a parameter name quotes a key of the options.
constexpr std::string_view kFixed[] = {
    "invalid DSN: missing the slash separating the database name",
    "invalid DSN: unbalanced parentheses in the network address",
    "invalid DSN: invalid host in the network address",
    "invalid DSN: invalid port in the network address",
    "invalid DSN: unknown network type",
    "invalid DSN: invalid percent-encoding in the database name",
    "invalid DSN: a parameter name is not a plain identifier",
};
constexpr std::string_view kBadValue = "invalid DSN: invalid value for parameter \"";

void checkRefusal(const std::string& error, const std::optional<Split>& s) {
  for (std::string_view fixed : kFixed) {
    if (error == fixed) return;
  }
  fuzz::Check(
      error.starts_with(kBadValue) && error.ends_with("\"") && error.size() >= kBadValue.size() + 1,
      "a refusal is one of the known texts", error);
  std::string_view key(error.data() + kBadValue.size(), error.size() - kBadValue.size() - 1);
  fuzz::Check(s.has_value(), "a string without a slash has no options to name", error);
  fuzz::Check(s->options.find(key) != std::string_view::npos,
              "a refusal names only a key written in the options", error);
}

// A password that shows in a refusal is a leak unless the fixed words or the options hold the
// same bytes anyway. checkRefusal has already held a parameter refusal to the fixed words around
// a key written in the options, so such a refusal is built of nothing secret even where a
// password happens to spell part of it.
void checkNoPassword(const std::string& error, const Split& s) {
  if (!s.password || s.password->empty()) return;
  std::string_view pw = *s.password;
  if (error.find(pw) == std::string::npos) return;
  bool explained = s.options.find(pw) != std::string_view::npos ||
                   kBadValue.find(pw) != std::string_view::npos || error.starts_with(kBadValue);
  for (std::string_view fixed : kFixed) explained = explained || fixed.find(pw) != fixed.npos;
  fuzz::Check(explained, "a refusal never shows the password", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  std::optional<Split> s = split(text);
  auto dsn = velmor_rest::ParseDsn(text);
  if (!dsn) {
    checkRefusal(dsn.error().text, s);
    if (s) checkNoPassword(dsn.error().text, *s);
  } else if (!text.empty()) {
    fuzz::Check(s.has_value(), "an accepted non-empty string has a slash");
    fuzz::Check(dsn->user == s->user, "the user is what stands before the first colon", dsn->user);
    fuzz::Check(dsn->password == s->password.value_or(""),
                "the password is what stands between the first colon and the last at-sign",
                dsn->password);
    fuzz::Check(dsn->port != 0, "an accepted port is never 0");
    fuzz::Check(dsn->connectTimeout.count() > 0 && dsn->readTimeout.count() > 0 &&
                    dsn->writeTimeout.count() > 0,
                "time limits stay positive");
  }
  (void)velmor_rest::DatabaseName(text);
  return 0;
}
