/*
 * Estimates element depth in a single forward scan, without building a tree, and returns the
 * offset at which a page has to be cut. Each tag name is lowered into a small buffer and
 * classified by kindOf, which decides whether the tag can move the depth, is ignored, or opens
 * text to be skipped.
 */
#include "controllers/scraper/common/detail/nesting.hpp"

#include <string>

namespace controllers::scraper::common::detail {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Kind { kCounted, kUncounted, kRawText };

// Tag names are at most 10 letters here; longer ones are ordinary elements.
Kind kindOf(std::string_view name) {
  static constexpr std::string_view kUncounted[] = {
      "area",  "base",     "br",     "col",   "embed", "hr",      "img",      "input",    "link",
      "meta",  "param",    "source", "track", "wbr",   "keygen",  "basefont", "bgsound",  "frame",
      "image", "menuitem", "p",      "li",    "dt",    "dd",      "option",   "optgroup", "td",
      "th",    "tr",       "thead",  "tbody", "tfoot", "caption", "colgroup", "rb",       "rt",
      "rtc",   "rp",       "html",   "head",  "body"};
  static constexpr std::string_view kRawText[] = {"script",   "style",    "textarea", "title",
                                                  "xmp",      "iframe",   "noembed",  "noframes",
                                                  "noscript", "plaintext"};
  for (std::string_view n : kUncounted) {
    if (n.size() == name.size() && n == name) return Kind::kUncounted;
  }
  for (std::string_view n : kRawText) {
    if (n.size() == name.size() && n == name) return Kind::kRawText;
  }
  return Kind::kCounted;
}

}  // namespace

std::size_t NestingPrefix(std::string_view page, std::size_t maxDepth) {
  std::size_t depth = 0;
  std::size_t i = 0;
  const std::size_t n = page.size();
  char buf[12];
  while (i < n) {
    std::size_t lt = page.find('<', i);
    // No further "<", or one as the very last character, means no more tags, so the whole page
    // fits.
    if (lt == std::string_view::npos || lt + 1 >= n) return n;
    i = lt + 1;
    if (page.substr(i, 3) == "!--") {
      std::size_t end = page.find("-->", i + 3);
      if (end == std::string_view::npos) return n;
      i = end + 3;
      continue;
    }
    bool closing = page[i] == '/';
    if (closing) ++i;
    // A "<" before anything but a letter, as in "a < b" or a doctype, is no element; the search
    // goes on from here.
    if (i >= n || !isLetter(page[i])) continue;
    std::size_t len = 0;
    while (i < n && (isLetter(page[i]) || (page[i] >= '0' && page[i] <= '9') || page[i] == '-')) {
      // Stores at most 12 characters while len counts them all. The view below is formed only for
      // len up to 10, so it never reaches past buf.
      if (len < sizeof buf) buf[len] = lower(page[i]);
      ++len;
      ++i;
    }
    const Kind kind = len <= 10 ? kindOf(std::string_view(buf, len)) : Kind::kCounted;
    std::size_t gt = page.find('>', i);
    if (gt == std::string_view::npos) return n;
    bool selfClosed = gt > i && page[gt - 1] == '/';
    i = gt + 1;
    if (kind == Kind::kUncounted) continue;
    if (closing) {
      // A stray end tag at depth 0 must not wrap the unsigned counter.
      if (depth > 0) --depth;
      continue;
    }
    // Comes before the selfClosed test because HTML ignores the slash on these elements:
    // "<script/>" still opens raw text.
    if (kind == Kind::kRawText) {
      // Skip to the matching end tag; its content is text, not markup.
      std::string end = "</" + std::string(buf, len);
      std::size_t at = i;
      while (true) {
        at = page.find("</", at);
        if (at == std::string_view::npos) return n;
        // The length test comes first and guards the loop, keeping page[at + k] inside the page.
        // The page side is lowered because buf already is.
        bool match = at + end.size() <= n;
        for (std::size_t k = 2; match && k < end.size(); ++k) match = lower(page[at + k]) == end[k];
        if (match) break;
        at += 2;
      }
      i = at;
      continue;
    }
    if (selfClosed) continue;
    // Returns the start of the tag that goes too deep, leaving that tag out. With maxDepth 2,
    // "<a><b><c>" reaches depth 3 at offset 6, so "<a><b>" is kept.
    if (++depth > maxDepth) return lt;
  }
  return n;
}

}  // namespace controllers::scraper::common::detail
