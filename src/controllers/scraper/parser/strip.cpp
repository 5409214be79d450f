#include "controllers/scraper/parser/strip.hpp"

#include <array>

namespace controllers::scraper::parser {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
bool isTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != lower[i]) return false;
  }
  return true;
}

// End of the tag name starting at the letter at i: letters and digits, a single "-" or ":"
// joining two of them ("my-widget", "fb:like"). What follows the name is attribute ground.
std::size_t tagNameEnd(std::string_view s, std::size_t i) {
  std::size_t j = i + 1;
  while (j < s.size()) {
    char c = s[j];
    if (isAsciiAlnum(c)) {
      ++j;
    } else if ((c == '-' || c == ':') && j + 1 < s.size() && isAsciiAlnum(s[j + 1])) {
      j += 2;
    } else {
      break;
    }
  }
  return j;
}

enum class TagEnd { kClosed, kUnfinished, kUnreadable };

struct TagScan {
  TagEnd end;
  std::size_t next;  // just past the closing ">"
};

// Reads the attributes from k to the ">" that closes the tag; a ">" inside a quoted value does
// not close it.
TagScan scanTagBody(std::string_view s, std::size_t k) {
  const std::size_t n = s.size();
  const TagScan unfinished{TagEnd::kUnfinished, n};
  const TagScan unreadable{TagEnd::kUnreadable, n};
  for (;;) {
    while (k < n && isTagBlank(s[k])) ++k;
    if (k == n) return unfinished;
    if (s[k] == '>') return {TagEnd::kClosed, k + 1};
    if (s[k] == '=') return unreadable;  // an attribute name cannot begin with "="
    for (; k < n && !isTagBlank(s[k]) && s[k] != '=' && s[k] != '>'; ++k) {
      if (s[k] == '"' || s[k] == '\'' || s[k] == '<') return unreadable;
    }
    while (k < n && isTagBlank(s[k])) ++k;
    if (k == n) return unfinished;
    if (s[k] != '=') continue;  // an attribute without a value
    ++k;
    while (k < n && isTagBlank(s[k])) ++k;
    if (k == n) return unfinished;
    if (s[k] == '"' || s[k] == '\'') {
      std::size_t close = s.find(s[k], k + 1);
      if (close == npos) return unfinished;
      k = close + 1;
    } else {
      while (k < n && !isTagBlank(s[k]) && s[k] != '>') ++k;
      if (k == n) return unfinished;
    }
  }
}

enum class Content { kRemoved, kKept };

struct Special {
  std::string_view name;
  Content content;
};
constexpr std::array<Special, 4> kSpecials{{
    {"script", Content::kRemoved},
    {"style", Content::kRemoved},
    {"title", Content::kKept},
    {"textarea", Content::kKept},
}};

// Start of the end tag "</name" (any letter case) followed by a blank, "/", ">" or the end of
// the text, searching from `from`.
std::size_t findEndTag(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t i = s.find("</", from); i != npos; i = s.find("</", i + 2)) {
    std::size_t j = i + 2;
    if (s.size() - j < name.size()) return npos;
    if (!equalsIgnoreCase(s.substr(j, name.size()), name)) continue;
    j += name.size();
    if (j == s.size() || isTagBlank(s[j]) || s[j] == '/' || s[j] == '>') return i;
  }
  return npos;
}

}  // namespace

std::string stripTags(std::string_view s) {
  std::string out;
  const std::size_t n = s.size();
  std::size_t pos = 0;   // start of the text not yet copied
  std::size_t scan = 0;  // where the next "<" is looked for
  for (;;) {
    std::size_t lt = s.find('<', scan);
    if (lt == npos) break;
    if (s.compare(lt, 4, "<!--") == 0) {
      out.append(s, pos, lt - pos);
      std::size_t close = s.find("-->", lt + 4);
      if (close == npos) return out;
      pos = scan = close + 3;
      continue;
    }
    std::size_t name = lt + 1;
    bool endTag = name < n && s[name] == '/';
    if (endTag) ++name;
    if (name == n || !isAsciiAlpha(s[name])) {
      scan = lt + 1;  // a "<" that starts no tag is text
      continue;
    }
    out.append(s, pos, lt - pos);
    std::size_t nameEnd = tagNameEnd(s, name);
    TagScan tag = scanTagBody(s, nameEnd);
    if (tag.end != TagEnd::kClosed) return out;  // unfinished or unreadable: the rest goes
    pos = scan = tag.next;
    if (endTag) continue;
    std::string_view tagName = s.substr(name, nameEnd - name);
    for (const Special& special : kSpecials) {
      if (!equalsIgnoreCase(tagName, special.name)) continue;
      std::size_t close = findEndTag(s, pos, special.name);
      if (special.content == Content::kKept) {
        out.append(s, pos, close == npos ? npos : close - pos);
      }
      if (close == npos) return out;
      // The end tag itself is then stripped as an ordinary tag.
      pos = scan = close;
      break;
    }
  }
  out.append(s, pos);
  return out;
}

}  // namespace controllers::scraper::parser
