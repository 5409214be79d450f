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

// Every address-like run before filtering, as views into `body`, in order: what a greedy,
// leftmost-first, non-overlapping search of [a-zA-Z0-9.!#$%&*+\-/=?^_`{|}~]+@[a-z0-9.\-]+\.[a-z]+
// finds, without running a regex over the whole page.
[[nodiscard]] std::vector<std::string_view> EmailRuns(std::string_view body);

}  // namespace controllers::scraper::common
