/*
 * Turns item requests into filled items through one shared page step. The single-item and batch
 * entry points first settle the selector configuration and the platform name, then call
 * parsePageData, which decodes the address, has the page fetched and extracted, and lets
 * finishPageData add the derived fields. The text fetched here serves platform detection only;
 * extraction does its own fetch from the decoded address. The batch finally copies each item into
 * its answer type.
 */
#include "controllers/scraper/item.hpp"

#include <openssl/evp.h>

#include "controllers/scraper/address.hpp"
#include "controllers/scraper/detect.hpp"
#include "controllers/scraper/parser/pipeline.hpp"
#include "controllers/scraper/util/fetch.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/etc/util.hpp"
#include "velmor-rest/json/codec.hpp"

namespace controllers::scraper {
namespace {

namespace etc = velmor_rest::etc;

// Splits at every single blank and keeps empty parts: "a  b" with two blanks gives "a", "" and
// "b", and an empty text gives one empty part, so the result is never empty.
std::vector<std::string> splitBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    auto at = text.find(' ', from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  // High half first, so the byte 0x0a becomes "0a" and each byte keeps its leading zero.
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

void finishPageData(model::ItemInfo& item, const std::string& solutionType,
                    const std::string& address) {
  item.DomainName = HostAsWritten(address);
  item.SolutionName = solutionType;
  item.DomainURI = address;
  item.Cats = item.ItemCategory;
  // Without images the hashes and suggestions stay as the extraction left them.
  if (item.Images && !item.Images->empty()) {
    // The hash covers the item as it stands now: no hashes, no suggestions yet.
    auto compact = velmor_rest::json::WriteCompact(item);
    // Platform, address and Cats are already set in the hashed item, so moving an assignment
    // across the serialisation can change HashContent for an unchanged page.
    item.HashContent = Md5Hex(compact ? std::string_view(*compact) : std::string_view());
    item.HashUrl = Md5Hex(address);
    item.Suggest = splitBlanks(item.ItemName);
  }
}

model::ItemInfo parsePageData(const std::string& solutionType, const model::ItemUrlScrapReq& req) {
  std::string address = DecodeItemUrl(req.ItemUrl);
  model::ItemInfo item = parser::Parse(address, req.Config);
  finishPageData(item, solutionType, address);
  return item;
}

model::ItemInfo parse(model::ItemUrlScrapReq req) {
  // Errors are ignored: invalid JSON fills nothing, a wrong-kind member leaves only itself empty.
  model::MatchingConfig config;
  (void)velmor_rest::json::ReadWhole(req.ConfigData, config);
  // Replaces the caller's Config whole: a key missing from ConfigData ends at its default here,
  // whereas the batch route overlays ConfigData on Config.
  req.Config = config;
  auto page = util::Get(req.ItemUrl);
  // A failed fetch is searched as empty text, which matches no marker and yields the fallback
  // platform.
  auto detected = getSolutionType(page ? std::string_view(*page) : std::string_view());
  etc::StderrWrite("Solution name\n" + detected.platform + "\n");
  return parsePageData(detected.platform, req);
}

// Copies field by field, so a field added to both types reaches the batch answer only when it is
// added here too.
locals::Product toProductPage(const model::ItemInfo& item) {
  locals::Product p;
  p.SolutionName = item.SolutionName;
  p.Version = item.Version;
  p.Emails = item.Emails;
  p.DomainName = item.DomainName;
  p.DomainURI = item.DomainURI;
  p.ItemName = item.ItemName;
  p.ItemNick = item.ItemNick;
  p.ModelName = item.ModelName;
  p.ModelNo = item.ModelNo;
  p.BrandName = item.BrandName;
  p.Sku = item.Sku;
  p.ItemCategory = item.ItemCategory;
  p.Manufacturer = item.Manufacturer;
  p.Origin = item.Origin;
  p.Language = item.Language;
  p.Currency = item.Currency;
  p.SalesPrice = item.SalesPrice;
  p.DeliveryPrice = item.DeliveryPrice;
  p.MinimumQty = item.MinimumQty;
  p.UserCredit = item.UserCredit;
  p.Images = item.Images;
  p.ShortDesc = item.ShortDesc;
  p.OriginDesc = item.OriginDesc;
  p.TextDesc = item.TextDesc;
  p.Cats = item.Cats;
  p.Suggest = item.Suggest;
  p.HashUrl = item.HashUrl;
  p.HashContent = item.HashContent;
  if (item.Options) {
    p.Options.emplace();
    for (const auto& option : *item.Options) {
      // Choices starts as an empty list, so an option without choices comes out with an empty list
      // rather than an absent one; absent Options stay absent.
      locals::Option out{option.Name, std::vector<locals::Choice>{}};
      if (option.Choices) {
        for (const auto& choice : *option.Choices)
          out.Choices->push_back({choice.Name, choice.Price});
      }
      p.Options->push_back(std::move(out));
    }
  }
  return p;
}

locals::ProductPage ProductPageGet(model::ProductPageGetReq req) {
  // Keys present in ConfigData replace the matching selectors; the others keep Config's.
  (void)velmor_rest::json::ReadWhole(req.ConfigData, req.Config);
  locals::ProductPage answer;
  if (!req.Products) return answer;
  for (const auto& product : *req.Products) {
    auto page = util::Get(product.Uri);
    if (!page) {
      (void)etc::ErrLog(etc::FuncRun("03uoaiuor0", etc::CurrFuncName()), page.error());
    }
    // The platform is written back into the request copy, so once it is non-empty the later
    // products reuse it: with three products and no given type, the first page decides for all
    // three.
    if (req.SolutionType.empty()) {
      auto detected = getSolutionType(page ? std::string_view(*page) : std::string_view());
      req.SolutionType = detected.platform;
      req.ThemeType = detected.theme;
    }
    model::ItemUrlScrapReq one;
    one.ItemUrl = product.Uri;
    one.Config = req.Config;
    // Created with the first product, so an empty Products list leaves the member absent. A
    // product whose fetch failed still gets its entry, which keeps answers in step with the
    // request.
    if (!answer.ProductPage) answer.ProductPage.emplace();
    answer.ProductPage->push_back(toProductPage(parsePageData(req.SolutionType, one)));
  }
  return answer;
}

}  // namespace controllers::scraper
