#pragma once
// The contact e-mail addresses written anywhere in a page's text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace controllers::scraper::common {

// Every address-like run in the raw text (markup, scripts and attribute values included), each
// once, in order of first occurrence. Dropped: the exact `exclusions`, runs starting with "/"
// and runs ending in ".png", ".jpg" or ".js" (image and script paths such as "/img/a@2x.png").
// Absent when none is kept.
[[nodiscard]] std::optional<std::vector<std::string>> GetEmails(
    std::string_view body, const std::vector<std::string>& exclusions);

}  // namespace controllers::scraper::common
