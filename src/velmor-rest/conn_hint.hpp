#pragma once
// The part of a connection string that may be shown.
#include <optional>
#include <string>
#include <string_view>

namespace velmor_rest {

// The text after "@tcp" (address, database and options) when "@tcp" occurs exactly once;
// otherwise nothing, since with more occurrences the parts may hold pieces of the credentials.
inline std::optional<std::string> ConnHint(std::string_view connString) {
  constexpr std::string_view kMarker = "@tcp";
  auto at = connString.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  if (connString.find(kMarker, at + kMarker.size()) != std::string_view::npos) return std::nullopt;
  return std::string(connString.substr(at + kMarker.size()));
}

}  // namespace velmor_rest
