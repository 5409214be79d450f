/*
 * Reads product fields out of a parsed page by selecting elements and taking their text or
 * attributes. The overloads that take page text parse it into a temporary Document and hand over
 * to the Document versions, so the rules live in one place. Prices go through one shared pattern,
 * while categories reuse getDesc for each selector and then pass through a split and trim stage.
 * Results own their strings, so they outlive the page and the Document.
 */
#include "controllers/scraper/parser/selectors.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

namespace controllers::scraper::parser {
namespace {

using common::Document;
using common::Element;

// The first number-like run. Read literally: the bracket after the point is a class of digits,
// "{", "2" and "}", so a fraction may carry braces and any number of digits.
const RE2& pricePattern() {
  // Built once, on first use, and shared by later calls. A digit must come before any comma or
  // point, so "$1,299.50 each" matches as "1,299.50" and ".99" as "99".
  static const RE2 re(R"re([-]?\d[\d,]*[\.]?[\d{2}]*)re", [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // ASCII pattern: any bytes will do
    options.set_log_errors(false);
    return options;
  }());
  return re;
}

// Length of the Unicode white-space character (ASCII blanks, NEL, NBSP, the Zs spaces, line and
// paragraph separators) that starts `s`, or 0.
std::size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  // The remaining cases read bytes 1 and 2, so shorter input has to leave here.
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
    unsigned char d = b(2);
    return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends `s`, or 0.
std::size_t trailingSpace(std::string_view s) {
  // Tries suffixes of one, two, then three bytes. The length must equal n, so that the suffix is
  // exactly one blank: for a text ending in C2 A0, n = 1 sees only A0 and fails, and n = 2
  // matches.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (leadingSpace(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

void appendCategories(std::string text, std::vector<std::string>& out) {
  // Drops a label: "Categories: Shoes, Boots" becomes "Shoes, Boots", while ":Shoes" keeps its
  // colon.
  if (std::size_t colon = text.find(':'); colon != std::string::npos && colon > 0) {
    text = std::string(trimSpace(std::string_view(text).substr(colon + 1)));
  }
  // Runs before the separator is chosen, so a text split only by line feeds counts as a slash
  // path. A comma still wins: "a\nb, c" gives "a/b" and "c".
  std::replace(text.begin(), text.end(), '\n', '/');
  char sep = 0;
  if (text.find(',') != std::string::npos) {
    sep = ',';
  } else if (text.find('/') != std::string::npos) {
    sep = '/';
  } else {
    return;  // a single name is no category path
  }
  // The pieces are views into the local text, which must stay unchanged during the loop;
  // emplace_back copies each one out.
  std::string_view rest(text);
  for (;;) {
    std::size_t end = rest.find(sep);
    std::string_view piece = trimSpace(rest.substr(0, end));
    if (!piece.empty()) out.emplace_back(piece);
    // Tested after the piece is stored, because the last piece has no separator behind it.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

std::string getDesc(const Document& doc, std::string_view selector) {
  std::string out;
  for (const Element& el : doc.Select(selector)) el.AppendText(out);
  return out;
}

std::string getDesc(std::string_view page, std::string_view selector) {
  return getDesc(Document(page), selector);
}

std::string getPrice(const Document& doc, std::string_view selector) {
  std::vector<Element> selected = doc.Select(selector);
  if (selected.empty()) return {};
  std::string text = selected.front().Text();
  re2::StringPiece match;
  if (!pricePattern().Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return {};
  // The match points into the local text, so it is copied before the return.
  std::string price(match.data(), match.size());
  // ParsePrice gives 0 for a text with a comma, so "1,299.50" has to become "1299.50".
  price.erase(std::remove(price.begin(), price.end(), ','), price.end());
  return price;
}

std::string getPrice(std::string_view page, std::string_view selector) {
  return getPrice(Document(page), selector);
}

std::optional<std::vector<std::string>> getImages(const Document& doc, std::string_view selector) {
  std::vector<std::string> images;
  for (const Element& el : doc.Select(selector)) {
    if (std::optional<std::string_view> src = el.Attr("src")) images.emplace_back(*src);
  }
  if (images.empty()) return std::nullopt;
  return images;
}

std::optional<std::vector<std::string>> getImages(std::string_view page,
                                                  std::string_view selector) {
  return getImages(Document(page), selector);
}

std::optional<std::vector<model::Option>> getOptions(const Document& doc,
                                                     std::string_view selector) {
  std::vector<Element> selected = doc.Select(selector);
  if (selected.empty()) return std::nullopt;
  std::vector<model::Option> options;
  options.reserve(selected.size());
  for (const Element& el : selected) {
    model::Option option;
    // Choices starts out absent; emplace creates the empty list that receives the single choice.
    option.Choices.emplace().push_back(model::Choice{el.Text(), 0});
    options.push_back(std::move(option));
  }
  return options;
}

std::optional<std::vector<model::Option>> getOptions(std::string_view page,
                                                     std::string_view selector) {
  return getOptions(Document(page), selector);
}

std::vector<std::string> getCategories(const Document& doc, std::string_view selectors) {
  std::vector<std::string> pieces;
  // Every comma separates selectors here; none acts as a group separator.
  std::string_view rest = selectors;
  for (;;) {
    std::size_t comma = rest.find(',');
    // Pieces from every selector collect in one list, so a name repeated under two selectors is
    // dropped below as well.
    appendCategories(getDesc(doc, rest.substr(0, comma)), pieces);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::vector<std::string> out;
  // Holds views into the strings of pieces, which no longer changes from here on. Views into out
  // would dangle when it grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& piece : pieces) {
    if (seen.insert(piece).second) out.push_back(piece);
  }
  return out;
}

std::vector<std::string> getCategories(std::string_view page, std::string_view selectors) {
  return getCategories(Document(page), selectors);
}

}  // namespace controllers::scraper::parser
