/*
 * Copies the root element's lang value into an owned string; the text overload parses a temporary
 * Document and delegates.
 */
#include "controllers/scraper/common/language.hpp"

namespace controllers::scraper::common {

std::string GetLanguage(std::string_view body) {
  Document doc(body);
  return GetLanguage(doc);
}

std::string GetLanguage(const Document& doc) {
  std::optional<Element> root = doc.Root();
  if (!root) return {};
  return std::string(root->Attr("lang").value_or(std::string_view()));
}

}  // namespace controllers::scraper::common
