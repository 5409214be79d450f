#pragma once
// The command line of scrape-item.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace scrape_item {

struct Args {
  std::string url;                        // --url, as a caller would send ItemUrl
  std::optional<std::string> configText;  // --config
  std::optional<std::string> configFile;  // --config-file
  std::optional<std::string> pageFile;    // --page
  std::optional<std::string> solution;    // --solution
  bool help = false;                      // --help: nothing else is looked at
};

// The usage text, ending in a line break.
std::string_view Usage();

// Reads the arguments after the program name. Options take their value as the next argument or
// after "=" ("--url=X"); each may be given once; --url is required; --config and --config-file
// exclude each other. The error text says what is wrong, without the usage.
[[nodiscard]] velmor_rest::etc::Result<Args> ParseArgs(std::span<const std::string_view> argv);

}  // namespace scrape_item
