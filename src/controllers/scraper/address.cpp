/*
 * Decodes an item address and cuts the host out of an address by plain text search, without
 * validating it. Failure shows as an empty text or nullopt.
 */
#include "controllers/scraper/address.hpp"

#include "velmor-rest/etc/percent.hpp"

namespace controllers::scraper {
namespace {

bool isSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> QueryUnescape(std::string_view text) {
  return velmor_rest::etc::PercentDecode(text, true);
}

std::string DecodeItemUrl(std::string_view itemUrl) {
  std::string replaced;
  replaced.reserve(itemUrl.size());
  for (std::size_t i = 0; i < itemUrl.size(); ++i) {
    // "a%20b" becomes "a+b" and then "a b". Decoding happens once: "a%2520b" ends as "a%20b".
    if (itemUrl.substr(i, 3) == "%20") {
      replaced.push_back('+');
      i += 2;
    } else {
      replaced.push_back(itemUrl[i]);
    }
  }
  auto decoded = QueryUnescape(replaced);
  return decoded ? std::move(*decoded) : std::string();
}

std::string HostAsWritten(std::string_view address) {
  std::string_view rest = address;
  // The fragment goes first, so that a colon, "?" or "//" inside it cannot be taken for address
  // structure.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // An optional scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i > 0) rest.remove_prefix(i + 1);
      break;
    }
    if (!isSchemeChar(c, i == 0)) break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return std::string(authority);
}

}  // namespace controllers::scraper
