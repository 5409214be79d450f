// The codec on the hot path: decoding a scraping request body, and writing a full item compact
// (hashing input, batch answers) and tab-indented (the item answer).
#include <benchmark/benchmark.h>

#include <string>

#include "model/item_info.hpp"
#include "model/requests.hpp"
#include "velmor-rest/json/codec.hpp"

namespace {

// The adjacent raw literals join into one string with no line breaks between them. ConfigData
// carries JSON text inside a JSON string, so its quotes arrive as backslash escapes that the
// decoder has to undo, while Config holds similar selectors as a plain nested object.
const std::string kScrapBody =
    R"({"ItemUrl":"https://shop.example.com/product/detail.html?product_no=12345&cate_no=42",)"
    R"("Regexs":"","ConfigData":"{\"name\":\"div.infoArea h2\",\"price\":\"#span_product_price_text\",)"
    R"(\"images\":\"div.keyImg img\",\"category\":\"div.path li a\",\"options\":\"select.ProductOption0 option\"}",)"
    R"("Config":{"name":"div.infoArea h2","regex":"","images":"div.keyImg img",)"
    R"("price":"#span_product_price_text","category":"div.path li a","short_desc":"div.summary",)"
    R"("origin_desc":"div.origin","text_desc":"div.detail","options":"select.ProductOption0 option"},)"
    R"("Reindex":true})";

// Builds the same item on each call, so the compact and indented writers are measured on equal
// data. The benchmarks call it before their timed loops, which keeps this construction out of the
// results.
model::ItemInfo FullItem() {
  model::ItemInfo item;
  item.SolutionName = "CAFE24";
  item.Version = "2";
  item.Emails = std::vector<std::string>{"help@shop.example.com", "sales@shop.example.com"};
  item.DomainName = "shop.example.com";
  item.DomainURI = "https://shop.example.com/product/detail.html?product_no=12345&cate_no=42";
  item.ItemName = "Linen shirt <limited> & washed";
  item.Sku = "LS-12345";
  item.ItemCategory = std::vector<std::string>{"Men", "Shirts", "Linen"};
  item.Language = "ko";
  item.Currency = "KRW";
  item.SalesPrice = 39900;
  item.DeliveryPrice = 2500;
  item.MinimumQty = 1;
  item.UserCredit = 0.5f;
  std::vector<model::Option> options;
  for (const char* name : {"Colour", "Size"}) {
    model::Option o;
    o.Name = name;
    // Each choice is a name and a price. 1500.5 has an exact binary value, so the number writer
    // meets a fraction next to whole prices without rounding noise.
    o.Choices = std::vector<model::Choice>{{"White", 0}, {"Navy", 1000}, {"Sand", 1500.5f}};
    options.push_back(o);
  }
  item.Options = options;
  std::vector<std::string> images;
  for (int i = 0; i < 8; ++i) {
    images.push_back("https://cdn.example.com/web/product/big/2024/" + std::to_string(i) + ".jpg");
  }
  item.Images = images;
  item.ShortDesc = "Washed linen shirt with a relaxed fit.";
  item.OriginDesc = std::string(1500, 'o');
  // Line feed, tab and quotes must be escaped in JSON, the hex escapes add two three-byte UTF-8
  // sequences, and the 800 letters after them are a long run that needs no escaping. The space
  // after the last hex escape ends it; a hex digit there would be read as part of the escape.
  item.TextDesc =
      "Line one\nLine two\t\"quoted\" \xEC\x84\xA4\xEB\xAA\x85 " + std::string(800, 't');
  item.HashUrl = "0cc175b9c0f1b6a831c399e269772661";
  item.HashContent = "92eb5ffee6ae2fec3ad71c777531578f";
  item.Suggest = std::vector<std::string>{"linen", "shirt", "linen shirt", "washed linen"};
  item.Cats = std::vector<std::string>{"men", "shirts"};
  return item;
}

void BM_DecodeItemUrlScrapReq(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh request per iteration keeps strings from an earlier decode from being reused; its
    // construction and destruction are timed too.
    model::ItemUrlScrapReq req;
    auto err = velmor_rest::json::DecodeStream(kScrapBody, req);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(req);
  }
  // Throughput counts input bytes: passes times the body length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScrapBody.size()));
}
BENCHMARK(BM_DecodeItemUrlScrapReq);

void BM_EncodeItemInfoCompact(benchmark::State& state) {
  const model::ItemInfo item = FullItem();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = velmor_rest::json::WriteCompact(item);
    // Output length is known only after writing, so it is summed per pass; a failed write adds 0.
    bytes += out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeItemInfoCompact);

void BM_EncodeItemInfoIndented(benchmark::State& state) {
  const model::ItemInfo item = FullItem();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = velmor_rest::json::WriteIndented(item, "\t");
    // The sum includes tabs and line breaks, so compare this benchmark with the compact one by
    // time per pass rather than by bytes per second.
    bytes += out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeItemInfoIndented);

// An item read back from its own compact form (the heaviest record the service reads).
void BM_DecodeItemInfo(benchmark::State& state) {
  auto text = velmor_rest::json::WriteCompact(FullItem());
  if (!text) {
    state.SkipWithError(text.error().text.c_str());
    // Leaves before the loop, which dereferences text and needs a successful write.
    return;
  }
  for (auto _ : state) {
    model::ItemInfo item;
    auto err = velmor_rest::json::ReadWhole(*text, item);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(item);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_DecodeItemInfo);

}  // namespace

BENCHMARK_MAIN();
