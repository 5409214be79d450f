#include "controllers/scraper/common/emails.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

namespace controllers::scraper::common {
namespace {

const RE2& emailPattern() {
  // The pattern is ASCII, so Latin-1 matching finds the same runs in any bytes, valid UTF-8 or
  // not, without decoding.
  static const RE2 re(R"re([a-zA-Z0-9.!#$%&*+\-/=?^_`{|}~]+@[a-z0-9.\-]+\.[a-z]+)re", [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
  }());
  return re;
}

bool dropped(std::string_view match, const std::vector<std::string>& exclusions) {
  if (std::find(exclusions.begin(), exclusions.end(), match) != exclusions.end()) return true;
  return match.starts_with('/') || match.ends_with(".png") || match.ends_with(".jpg") ||
         match.ends_with(".js");
}

}  // namespace

std::optional<std::vector<std::string>> GetEmails(std::string_view body,
                                                  const std::vector<std::string>& exclusions) {
  const RE2& re = emailPattern();
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;  // views into body
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece match;
  while (re.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) {
    std::string_view found(match.data(), match.size());
    // Matches are never empty, so the search always moves on.
    input.remove_prefix(static_cast<std::size_t>(match.data() + match.size() - input.data()));
    if (dropped(found, exclusions) || !seen.insert(found).second) continue;
    kept.emplace_back(found);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace controllers::scraper::common
