#pragma once
// Page fetch: one HTTP GET through the process-wide client, the body as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace controllers::scraper::util {

// Bounds on one fetch. Zero in either field means no bound.
struct FetchLimits {
  long timeoutSeconds = 60;                  // whole exchange, redirects included
  std::uint64_t maxBodyBytes = 64ull << 20;  // body after unpacking
};

// Meant to be called once at start-up; safe to call at any time, later fetches use the new values.
void SetFetchLimits(const FetchLimits& limits);
FetchLimits GetFetchLimits();

// Where the "url: " console line of every fetch goes. The service keeps it on standard output; a
// tool whose standard output carries its answer moves it to standard error or drops it.
enum class UrlLineSink { Stdout, Stderr, Off };
void SetUrlLineSink(UrlLineSink sink);

// While a page is set, every fetch of a non-empty address gives a copy of it and nothing goes to
// the network; an empty address still fails. For offline runs of the page step over a saved
// page; nullopt restores real fetches. Safe to call at any time.
void SetPageOverride(std::optional<std::string> page);

// Fetches the page at `url` and gives its body byte for byte, whatever the status code.
// Redirects are followed (at most 10), gzip answers are unpacked, a proxy is taken from the
// environment, and connections are kept for reuse by later fetches on any thread.
// Writes the console line "url: " + url before the exchange. Thread-safe.
[[nodiscard]] velmor_rest::etc::Result<std::string> Get(std::string_view url);

}  // namespace controllers::scraper::util
