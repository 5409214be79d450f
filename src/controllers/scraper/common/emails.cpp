#include "controllers/scraper/common/emails.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace controllers::scraper::common {
namespace {

// Byte classes of the address pattern, ASCII only: other bytes (UTF-8 or not) match nothing.
constexpr std::uint8_t kLocal = 1;   // before the "@"
constexpr std::uint8_t kDomain = 2;  // after it: a-z, 0-9, "." and "-"
constexpr std::uint8_t kLower = 4;   // a-z, the last label

constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLocal | kDomain | kLower;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLocal;
  for (int c = '0'; c <= '9'; ++c) t[c] = kLocal | kDomain;
  for (unsigned char c : std::string_view(".-")) t[c] = kLocal | kDomain;
  for (unsigned char c : std::string_view("!#$%&*+/=?^_`{|}~")) t[c] = kLocal;
  return t;
}();

bool is(char c, std::uint8_t cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }

bool dropped(std::string_view match, const std::vector<std::string>& exclusions) {
  if (std::find(exclusions.begin(), exclusions.end(), match) != exclusions.end()) return true;
  return match.starts_with('/') || match.ends_with(".png") || match.ends_with(".jpg") ||
         match.ends_with(".js");
}

}  // namespace

std::vector<std::string_view> EmailRuns(std::string_view body) {
  std::vector<std::string_view> runs;
  const char* const begin = body.data();
  const std::size_t size = body.size();
  std::size_t floor = 0;  // end of the previous run: the next one starts here at the earliest
  std::size_t at = 0;
  while (at < size) {
    const void* hit = std::memchr(begin + at, '@', size - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - begin);
    // No local-part byte is an "@", so the local part is the whole run of them before this
    // one, and a leftmost search starts at its first byte.
    std::size_t from = at;
    while (from > floor && is(begin[from - 1], kLocal)) --from;
    // The domain run holds every byte the rest can match; the greedy first part gives back
    // bytes only up to the last "." (not its first byte) that a letter follows.
    std::size_t runEnd = at + 1;
    while (runEnd < size && is(begin[runEnd], kDomain)) ++runEnd;
    std::size_t dot = runEnd;
    if (from < at) {
      for (std::size_t i = runEnd - 1; i > at + 1; --i) {
        if (begin[i] == '.' && i + 1 < runEnd && is(begin[i + 1], kLower)) {
          dot = i;
          break;
        }
      }
    }
    if (dot == runEnd) {
      ++at;
      continue;
    }
    std::size_t end = dot + 1;
    while (end < runEnd && is(begin[end], kLower)) ++end;
    runs.emplace_back(begin + from, end - from);
    floor = end;
    at = end;
  }
  return runs;
}

std::optional<std::vector<std::string>> GetEmails(std::string_view body,
                                                  const std::vector<std::string>& exclusions) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;  // views into body
  for (std::string_view found : EmailRuns(body)) {
    if (dropped(found, exclusions) || !seen.insert(found).second) continue;
    kept.emplace_back(found);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace controllers::scraper::common
