// Tag stripping of description texts. Stripping only removes: what is left is the input with
// pieces taken out, in its order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "controllers/scraper/parser/strip.hpp"

namespace {

bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  std::string out = controllers::scraper::parser::stripTags(in);
  fuzz::Check(isSubsequence(out, in), "stripped text is the input with pieces removed", out);
  if (in.find('<') == std::string_view::npos) {
    fuzz::Check(out == in, "a text without \"<\" stays as it is");
  }
  return 0;
}
