#pragma once
// Shop-platform detection: which platform built a page, and the WordPress theme it uses.
#include <string>
#include <string_view>

#include "model/item_info.hpp"

namespace controllers::scraper {

struct SolutionDetection {
  model::SolutionType platform;  // one of the eight SolutionType values
  std::string theme;             // "generic" when the page names no theme
};

// Searches the raw page text, markup included. Never fails.
SolutionDetection getSolutionType(std::string_view body);

}  // namespace controllers::scraper
