// The item address rules: query-component decoding, the page step's decoding of the item
// address, and the host as written in an address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "controllers/scraper/address.hpp"

namespace {

namespace scraper = controllers::scraper;

// An empty host passes both checks, since an empty string is found at position 0 and holds no
// separator.
void checkHost(std::string_view address) {
  std::string host = scraper::HostAsWritten(address);
  fuzz::Check(address.find(host) != std::string_view::npos, "the host is written in the address",
              host);
  fuzz::Check(host.find_first_of("/?#@") == std::string::npos,
              "the host holds no path, query, fragment or user information", host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  if (auto decoded = scraper::QueryUnescape(in)) {
    // For example, "%41" shrinks from three bytes to one, while "+" stays one byte.
    fuzz::Check(decoded->size() <= in.size(), "decoding never lengthens a text");
    if (in.find_first_of("%+") == std::string_view::npos) {
      fuzz::Check(*decoded == in, "a text without escapes decodes to itself");
    }
  } else {
    // The rule runs one way: an input with "%" may still decode, but a failure without one is a
    // finding.
    fuzz::Check(in.find('%') != std::string_view::npos, "only a bad escape fails decoding");
  }
  std::string item = scraper::DecodeItemUrl(in);
  checkHost(in);
  // Decoding can turn "%2F" into a real slash, so the host rules are tested again on the decoded
  // form.
  checkHost(item);
  return 0;
}
