// scrape-item: prints the body that "/item-url-scrap" answers for one page address, from the
// network or from a saved page. See Usage() for the command line.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/scraper/item.hpp"
#include "controllers/scraper/util/fetch.hpp"
#include "model/item_info.hpp"
#include "model/requests.hpp"
#include "scrape-item/args.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/json/codec.hpp"

namespace {

namespace etc = velmor_rest::etc;
namespace scraper = controllers::scraper;

constexpr int kBadArguments = 2;
constexpr int kNotWritten = 1;

int badArguments(std::string_view why) {
  etc::StderrWrite("scrape-item: " + std::string(why) + "\n\n" + std::string(scrape_item::Usage()));
  return kBadArguments;
}

// The whole file as bytes, or the reason it cannot be read.
etc::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return etc::Error{"cannot read " + path + ": " + std::strerror(errno)};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return etc::Error{"cannot read " + path + ": " + std::strerror(errno)};
  return bytes.str();
}

// The item route's work with the platform type given instead of detected: the configuration is
// decoded from ConfigData alone, as the route decodes it, then the page step runs.
model::ItemInfo parseWithSolution(model::ItemUrlScrapReq req, const std::string& solution) {
  model::MatchingConfig config;
  (void)velmor_rest::json::ReadWhole(req.ConfigData, config);
  req.Config = config;
  return scraper::parsePageData(solution, req);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> list(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto args = scrape_item::ParseArgs(list);
  if (!args) return badArguments(args.error().text);
  if (args->help) {
    etc::ConsoleWrite(scrape_item::Usage());
    return 0;
  }

  model::ItemUrlScrapReq req;
  req.ItemUrl = args->url;
  if (args->configText) req.ConfigData = *args->configText;
  if (args->configFile) {
    auto text = readFile(*args->configFile);
    if (!text) return badArguments(text.error().text);
    req.ConfigData = std::move(*text);
  }
  if (args->pageFile) {
    auto page = readFile(*args->pageFile);
    if (!page) return badArguments(page.error().text);
    scraper::util::SetPageOverride(std::move(*page));
  }
  // Standard output carries the answer alone.
  scraper::util::SetUrlLineSink(scraper::util::UrlLineSink::Stderr);

  model::ItemInfo item =
      args->solution ? parseWithSolution(std::move(req), *args->solution) : scraper::parse(req);
  auto body = velmor_rest::json::WriteIndented(item, "\t");
  if (!body) {
    etc::StderrWrite("scrape-item: the item cannot be written: " + body.error().text + "\n");
    return kNotWritten;
  }
  etc::ConsoleWrite(*body);
  return 0;
}
