// A page and a selector, as a site's configuration meets a fetched page: the text up to the
// first line feed is the selector, the rest the page. Runs the page-wide and selector-driven
// extractors over one parsed document and checks the shapes their results promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "controllers/scraper/common/document.hpp"
#include "controllers/scraper/common/emails.hpp"
#include "controllers/scraper/common/language.hpp"
#include "controllers/scraper/parser/meta.hpp"
#include "controllers/scraper/parser/selectors.hpp"

namespace {

namespace common = controllers::scraper::common;
namespace parser = controllers::scraper::parser;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void checkSelection(const common::Document& doc, std::string_view selector) {
  std::vector<common::Element> found = doc.Select(selector);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t j = i + 1; j < found.size(); ++j) {
      fuzz::Check(!(found[i] == found[j]), "a selection holds each element once");
    }
    std::string text = found[i].Text();
    std::string appended = "x";
    found[i].AppendText(appended);
    fuzz::Check(appended == "x" + text, "AppendText appends Text");
    (void)found[i].Attr("src");
    (void)found[i].Attr("");
  }
}

void checkCategories(const std::vector<std::string>& cats) {
  std::set<std::string_view> seen;
  for (const std::string& c : cats) {
    fuzz::Check(!c.empty(), "a category is never empty");
    fuzz::Check(!isBlank(c.front()) && !isBlank(c.back()), "a category is trimmed", c);
    fuzz::Check(seen.insert(c).second, "a category appears once", c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  std::size_t cut = in.find('\n');
  std::string_view selector = cut == std::string_view::npos ? in : in.substr(0, cut);
  std::string_view page = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);

  // Root() is not checked: Modest builds no tree at all for a page that ends inside an end tag
  // after nothing but blanks ("</t/"); see fuzz/crashes/.
  const common::Document doc(page);
  (void)doc.Root();
  checkSelection(doc, selector);
  (void)doc.ElementsByTag("meta");

  std::string desc = parser::getDesc(doc, selector);
  fuzz::Check(desc == parser::getDesc(page, selector),
              "a description reads the same from the page text and from its parsed document");
  (void)parser::getPrice(doc, selector);

  if (auto images = parser::getImages(doc, selector)) {
    fuzz::Check(!images->empty(), "images are absent rather than an empty list");
  }
  if (auto options = parser::getOptions(doc, selector)) {
    fuzz::Check(!options->empty(), "options are absent rather than an empty list");
    for (const model::Option& o : *options) {
      fuzz::Check(
          o.Name.empty() && o.Choices && o.Choices->size() == 1 && o.Choices->front().Price == 0,
          "a selected option has one choice at price 0");
    }
  }
  checkCategories(parser::getCategories(doc, selector));

  (void)parser::getMetaTags(doc);
  fuzz::Check(common::GetLanguage(doc) == common::GetLanguage(page),
              "the language reads the same from the page text and from its parsed document");
  if (auto emails = common::GetEmails(page, {"support@chat-widget.example"})) {
    fuzz::Check(!emails->empty(), "e-mails are absent rather than an empty list");
  }
  return 0;
}
