#include "controllers/scraper/detect.hpp"

#include <re2/re2.h>

namespace controllers::scraper {
namespace {

struct Marker {
  std::string_view text;
  std::string_view platform;
};

// Checked in this order; the first one found decides.
constexpr Marker kMarkers[] = {
    {"window.CAFE24", model::SolutionTypeCafe24},
    {"zvkshop", model::SolutionTypeZorvik},
    {"/wp-content/", model::SolutionTypeWooCommerce},
    {"고도몰5", model::SolutionTypeGodo},
    {"cdn.shopify.com", model::SolutionTypeShopify},
    {"magento", model::SolutionTypeMagento},
    {"it_id=", model::SolutionTypeYoung},
};

static_assert(kMarkers[3].text.size() == 10, "the source file must be read as UTF-8");

const RE2& themePattern() {
  // Latin-1 makes "." match any byte but a line break, so pages kept in other encodings (bytes
  // that are not UTF-8) still match; on UTF-8 text the match is the same, since "/" never occurs
  // inside a multi-byte character.
  static const RE2 re(R"(wp-content\/themes\/(.+?)\/)", RE2::Latin1);
  return re;
}

}  // namespace

SolutionDetection getSolutionType(std::string_view body) {
  SolutionDetection out{std::string(model::SolutionTypeOthers), "generic"};
  for (const Marker& m : kMarkers) {
    if (body.find(m.text) != std::string_view::npos) {
      out.platform = std::string(m.platform);
      break;
    }
  }
  re2::StringPiece theme;
  if (RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), themePattern(), &theme))
    out.theme = std::string(theme.data(), theme.size());
  return out;
}

}  // namespace controllers::scraper
