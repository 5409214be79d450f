/*
 * Turns the command line into an Args in one pass, or into the first error met. Each argument is
 * looked up in kOptions, whose member pointers tell ParseArgs which optional to fill, so another
 * text option needs a field, a row and a line in Usage. Rules about several options together wait
 * until the loop ends, which lets options come in any order.
 */
#include "scrape-item/args.hpp"

#include <array>

namespace scrape_item {
namespace {

using velmor_rest::etc::Error;

struct Option {
  std::string_view name;
  std::optional<std::string> Args::*field;  // null for --url, which is a plain text
};

// The size must match the rows: a spare element would have an empty name and a null field, and an
// empty argument would then match it as --url.
constexpr std::array<Option, 5> kOptions{{
    {"--url", nullptr},
    {"--config", &Args::configText},
    {"--config-file", &Args::configFile},
    {"--page", &Args::pageFile},
    {"--solution", &Args::solution},
}};

}  // namespace

std::string_view Usage() {
  return "usage: scrape-item --url ITEM_URL [--config JSON_TEXT | --config-file FILE]\n"
         "                   [--page FILE] [--solution TYPE]\n"
         "\n"
         "Prints the body that \"/item-url-scrap\" answers for ITEM_URL: the scraped item as\n"
         "tab-indented JSON on standard output. Fetch lines (\"url: ...\") and the detected\n"
         "platform go to standard error.\n"
         "\n"
         "  --url ITEM_URL        the page address, percent-encoded as a caller sends it\n"
         "  --config JSON_TEXT    the site's selectors as a JSON text (the request's ConfigData)\n"
         "  --config-file FILE    the same, read from FILE\n"
         "  --page FILE           every fetch of a non-empty address gives FILE's bytes;\n"
         "                        nothing goes to the network\n"
         "  --solution TYPE       take TYPE as the platform type instead of detecting it\n"
         "\n"
         "Exit status: 0 answered, 1 the item could not be written, 2 bad arguments.\n";
}

velmor_rest::etc::Result<Args> ParseArgs(std::span<const std::string_view> argv) {
  Args args;
  bool urlSeen = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    // Looked for only where an option name is expected: "--page --help" takes "--help" as the file
    // name. A mistake in an earlier argument is reported before a later --help is reached.
    if (arg == "--help" || arg == "-h") {
      args.help = true;
      return args;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) return Error{"unknown argument \"" + std::string(arg) + "\""};
    if (!value) {
      if (i + 1 >= argv.size()) return Error{std::string(name) + " needs a value"};
      // Stepping i keeps the loop from reading the value as an option.
      value = argv[++i];
    }
    // A plain string cannot tell an empty address from none, hence urlSeen; for the other options
    // the optional itself records that they were given.
    if (option->field == nullptr) {
      if (urlSeen) return Error{"--url given twice"};
      urlSeen = true;
      args.url = std::string(*value);
      continue;
    }
    std::optional<std::string>& slot = args.*(option->field);
    if (slot) return Error{std::string(name) + " given twice"};
    slot = std::string(*value);
  }
  if (!urlSeen) return Error{"--url is required"};
  if (args.configText && args.configFile) {
    return Error{"--config and --config-file exclude each other"};
  }
  return args;
}

}  // namespace scrape_item
