// The page step over saved pages: extraction (ParsePage) plus the address fields and the hashes
// the page step adds, on one core, with no network. Two ways to run it:
//
//   extract_bench [Google Benchmark flags]
//       the whole step over the corpus, and a breakdown: parsing, selectors, element text and
//       tag stripping, meta tags and language, e-mail regex, JSON-LD, hashing, detection.
//       The corpus is VELMOR_CORPUS_DIR (a folder of pages with configs.jsonl) or the one beside
//       the source tree.
//   extract_bench --dir PAGES --configs CONFIGS.jsonl [--iters N] [--warmup W] [--dump FILE]
//       the peers' protocol: times N passes of the whole step and prints one line
//       "pages= seconds= pages_per_s= mb_per_s=", so that this program can join the peers' table.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/scraper/address.hpp"
#include "controllers/scraper/common/document.hpp"
#include "controllers/scraper/common/emails.hpp"
#include "controllers/scraper/common/language.hpp"
#include "controllers/scraper/detect.hpp"
#include "controllers/scraper/item.hpp"
#include "controllers/scraper/parser/meta.hpp"
#include "controllers/scraper/parser/pipeline.hpp"
#include "controllers/scraper/parser/strip.hpp"
#include "controllers/scraper/util/fetch.hpp"
#include "controllers/scraper/wordpress/product.hpp"
#include "model/item_info.hpp"
#include "model/requests.hpp"
#include "velmor-rest/json/codec.hpp"

namespace {

namespace scraper = controllers::scraper;
namespace json = velmor_rest::json;

// One line of configs.jsonl.
struct CorpusEntry {
  std::string file;
  std::string url;  // optional: feeds only the host, address and address hash
  model::MatchingConfig config;
};
BOOST_DESCRIBE_STRUCT(CorpusEntry, (), (file, url, config))

struct Page {
  std::string name;
  std::string bytes;
  std::string url;
  model::MatchingConfig config;
};

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Page> loadPages(const std::string& dir, const std::string& configs) {
  std::vector<Page> pages;
  auto lines = readFile(configs);
  if (!lines) {
    std::fprintf(stderr, "extract_bench: cannot read %s\n", configs.c_str());
    return pages;
  }
  std::istringstream in(*lines);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    CorpusEntry entry;
    if (auto err = json::ReadWhole(line, entry)) {
      std::fprintf(stderr, "extract_bench: bad line in %s: %s\n", configs.c_str(),
                   err->text.c_str());
      continue;
    }
    auto bytes = readFile(dir + "/" + entry.file);
    if (!bytes) {
      std::fprintf(stderr, "extract_bench: cannot read %s/%s\n", dir.c_str(), entry.file.c_str());
      continue;
    }
    pages.push_back({entry.file, std::move(*bytes), entry.url, entry.config});
  }
  return pages;
}

std::size_t totalBytes(const std::vector<Page>& pages) {
  std::size_t n = 0;
  for (const Page& p : pages) n += p.bytes.size();
  return n;
}

// What the page step adds to the extracted item; detection is not part of it (the batch route
// detects once per request), so SolutionName stays empty.
void finishItem(model::ItemInfo& item, std::string_view itemUrl) {
  scraper::finishPageData(item, "", scraper::DecodeItemUrl(itemUrl));
}

model::ItemInfo pageStep(const Page& page) {
  model::ItemInfo item = scraper::parser::ParsePage(page.bytes, page.config);
  finishItem(item, page.url);
  return item;
}

// The steps above must give what the service's own page step gives; checked once per page on
// an untimed pass, with the saved page standing in for the network.
bool sameAsServicePageStep(const std::vector<Page>& pages) {
  scraper::util::SetUrlLineSink(scraper::util::UrlLineSink::Off);
  bool same = true;
  for (const Page& page : pages) {
    if (page.url.empty()) continue;  // the service would fetch nothing for an empty address
    scraper::util::SetPageOverride(page.bytes);
    model::ItemUrlScrapReq req;
    req.ItemUrl = page.url;
    req.Config = page.config;
    auto service = json::WriteCompact(scraper::parsePageData("", req));
    auto ours = json::WriteCompact(pageStep(page));
    if (!service || !ours || *service != *ours) {
      std::fprintf(stderr, "extract_bench: %s: the timed step differs from the page step\n",
                   page.name.c_str());
      same = false;
    }
  }
  scraper::util::SetPageOverride(std::nullopt);
  return same;
}

// ---------------------------------------------------------------- peers' protocol

int runPeerProtocol(int argc, char** argv) {
  std::string dir, configs, dump;
  long iters = 1, warmup = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--dir") {
      dir = value();
    } else if (arg == "--configs") {
      configs = value();
    } else if (arg == "--iters") {
      iters = std::atol(value());
    } else if (arg == "--warmup") {
      warmup = std::atol(value());
    } else if (arg == "--dump") {
      dump = value();
    } else {
      std::fprintf(stderr,
                   "usage: extract_bench --dir PAGES --configs CONFIGS.jsonl [--iters N] "
                   "[--warmup W] [--dump FILE]\n");
      return 2;
    }
  }
  std::vector<Page> pages = loadPages(dir, configs);
  if (pages.empty() || iters < 1) {
    std::fprintf(stderr, "extract_bench: no pages to run\n");
    return 1;
  }
  if (!sameAsServicePageStep(pages)) return 1;
  if (!dump.empty()) {
    std::ofstream out(dump, std::ios::binary);
    for (const Page& page : pages) {
      auto compact = json::WriteCompact(pageStep(page));
      std::string text = compact ? *compact : std::string();
      out << page.name << ' ' << scraper::Md5Hex(text) << ' ' << text << '\n';
    }
  }
  for (long w = 0; w < warmup; ++w) {
    for (const Page& page : pages) benchmark::DoNotOptimize(pageStep(page));
  }
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < iters; ++n) {
    for (const Page& page : pages) benchmark::DoNotOptimize(pageStep(page));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double count = static_cast<double>(pages.size()) * static_cast<double>(iters);
  const double bytes = static_cast<double>(totalBytes(pages)) * static_cast<double>(iters);
  std::printf("pages=%.0f seconds=%.3f pages_per_s=%.1f mb_per_s=%.2f\n", count, seconds,
              count / seconds, bytes / seconds / 1e6);
  return 0;
}

// ---------------------------------------------------------------- Google Benchmark

const std::vector<Page>& corpus() {
  static const std::vector<Page> pages = [] {
    const char* env = std::getenv("VELMOR_CORPUS_DIR");
    std::string dir = env && *env ? env : VELMOR_CORPUS_PAGES_DIR;
    return loadPages(dir, dir + "/configs.jsonl");
  }();
  return pages;
}

struct Parsed {
  const Page* page;
  scraper::common::Document doc;
};

// Every corpus page parsed once, for the steps that query a parsed document.
const std::vector<Parsed>& parsedCorpus() {
  static const std::vector<Parsed> docs = [] {
    std::vector<Parsed> out;
    for (const Page& page : corpus())
      out.push_back({&page, scraper::common::Document(std::string_view(page.bytes))});
    return out;
  }();
  return docs;
}

// The selectors the pipeline queries for one page, categories split at commas as it splits them.
std::vector<std::string_view> selectorsOf(const model::MatchingConfig& c) {
  std::vector<std::string_view> out{c.Name,       c.Price,    c.Images, c.ShortDesc,
                                    c.OriginDesc, c.TextDesc, c.Options};
  std::string_view rest = c.Category;
  while (true) {
    auto comma = rest.find(',');
    out.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Counts one corpus pass per iteration, in pages and in page bytes.
void perPass(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(totalBytes(corpus())));
}

bool noCorpus(benchmark::State& state) {
  if (!corpus().empty()) return false;
  state.SkipWithError("no corpus: set VELMOR_CORPUS_DIR to a folder with configs.jsonl");
  return true;
}

void BM_PageStep(benchmark::State& state) {
  if (noCorpus(state)) return;
  for (auto _ : state) {
    for (const Page& page : corpus()) benchmark::DoNotOptimize(pageStep(page));
  }
  perPass(state);
}
BENCHMARK(BM_PageStep)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  if (noCorpus(state)) return;
  for (auto _ : state) {
    for (const Page& page : corpus()) {
      scraper::common::Document doc{std::string_view(page.bytes)};
      benchmark::DoNotOptimize(doc);
    }
  }
  perPass(state);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The fixed part of parsing: a parser and a tree made and released for an empty page, once per
// corpus page.
void BM_ParserSetup(benchmark::State& state) {
  if (noCorpus(state)) return;
  for (auto _ : state) {
    for (std::size_t i = 0; i < corpus().size(); ++i) {
      scraper::common::Document doc{std::string_view()};
      benchmark::DoNotOptimize(doc);
    }
  }
  perPass(state);
}
BENCHMARK(BM_ParserSetup)->Unit(benchmark::kMillisecond);

void BM_Selectors(benchmark::State& state) {
  if (noCorpus(state)) return;
  const auto& docs = parsedCorpus();
  for (auto _ : state) {
    for (const Parsed& p : docs) {
      for (std::string_view selector : selectorsOf(p.page->config))
        benchmark::DoNotOptimize(p.doc.Select(selector));
    }
  }
  perPass(state);
}
BENCHMARK(BM_Selectors)->Unit(benchmark::kMillisecond);

// Element text of the selections the pipeline reads as text, and tag stripping of the three
// descriptions; the selections are made beforehand.
void BM_TextAndStrip(benchmark::State& state) {
  if (noCorpus(state)) return;
  struct Selected {
    std::vector<scraper::common::Element> elements;
    bool stripped;
  };
  std::vector<std::vector<Selected>> perPage;
  for (const Parsed& p : parsedCorpus()) {
    const model::MatchingConfig& c = p.page->config;
    std::vector<Selected> sel;
    for (std::string_view s : {std::string_view(c.OriginDesc), std::string_view(c.ShortDesc),
                               std::string_view(c.TextDesc)})
      sel.push_back({p.doc.Select(s), true});
    for (std::string_view s : selectorsOf(c)) sel.push_back({p.doc.Select(s), false});
    perPage.push_back(std::move(sel));
  }
  for (auto _ : state) {
    for (const auto& page : perPage) {
      for (const Selected& s : page) {
        std::string text;
        for (const auto& e : s.elements) e.AppendText(text);
        if (s.stripped) text = scraper::parser::stripTags(text);
        benchmark::DoNotOptimize(text);
      }
    }
  }
  perPass(state);
}
BENCHMARK(BM_TextAndStrip)->Unit(benchmark::kMillisecond);

void BM_MetaAndLanguage(benchmark::State& state) {
  if (noCorpus(state)) return;
  for (auto _ : state) {
    for (const Parsed& p : parsedCorpus()) {
      benchmark::DoNotOptimize(scraper::parser::getMetaTags(p.doc));
      benchmark::DoNotOptimize(scraper::common::GetLanguage(p.doc));
    }
  }
  perPass(state);
}
BENCHMARK(BM_MetaAndLanguage)->Unit(benchmark::kMillisecond);

void BM_Emails(benchmark::State& state) {
  if (noCorpus(state)) return;
  const auto& exclusions = scraper::parser::EmailExclusions();
  for (auto _ : state) {
    for (const Page& page : corpus())
      benchmark::DoNotOptimize(scraper::common::GetEmails(page.bytes, exclusions));
  }
  perPass(state);
}
BENCHMARK(BM_Emails)->Unit(benchmark::kMillisecond);

void BM_JsonLd(benchmark::State& state) {
  if (noCorpus(state)) return;
  for (auto _ : state) {
    for (const Page& page : corpus()) {
      auto product = scraper::wordpress::getProduct(page.bytes);
      benchmark::DoNotOptimize(scraper::wordpress::SkuText(product));
    }
  }
  perPass(state);
}
BENCHMARK(BM_JsonLd)->Unit(benchmark::kMillisecond);

// The page step's own part: address decoding, host, compact JSON and the two MD5s.
void BM_Hashing(benchmark::State& state) {
  if (noCorpus(state)) return;
  std::vector<std::pair<model::ItemInfo, const Page*>> items;
  for (const Page& page : corpus())
    items.emplace_back(scraper::parser::ParsePage(page.bytes, page.config), &page);
  for (auto _ : state) {
    for (const auto& [extracted, page] : items) {
      model::ItemInfo item = extracted;
      finishItem(item, page->url);
      benchmark::DoNotOptimize(item);
    }
  }
  perPass(state);
}
BENCHMARK(BM_Hashing)->Unit(benchmark::kMillisecond);

// Not part of the page step: the item route detects the platform on every request.
void BM_Detect(benchmark::State& state) {
  if (noCorpus(state)) return;
  for (auto _ : state) {
    for (const Page& page : corpus())
      benchmark::DoNotOptimize(scraper::getSolutionType(page.bytes));
  }
  perPass(state);
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--dir") return runPeerProtocol(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
