/*
 * Reads selector text with a recursive-descent parser that writes a normalized copy as it goes,
 * then reworks tests against empty attribute values in that copy. The grammar methods of Parser
 * share one cursor, i_, and one output string, out_; each consumes its piece of the text and
 * appends the rewritten form. When one of them refuses its input, both may be left half advanced,
 * so the refusal travels up to group() and the whole text is given up. The second step relies on
 * the normalized form: it expects no escapes and no stray blanks, so it has to run after the
 * parser.
 */
#include "controllers/scraper/common/detail/selector_syntax.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace controllers::scraper::common::detail {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes from 0x80 up count as name characters, so UTF-8 names pass through byte by byte without
// decoding. The cast is needed because char may be signed, which would make those bytes negative.
bool isNameStart(char c) {
  return isLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '-'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Appends one code point in one to four bytes. U+00E9, for example, takes the second branch: 0xC0
// | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  // Zero, surrogates and values past the Unicode range have no usable encoding and become U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether a decoded name can be written back without escapes.
bool plainIdent(std::string_view s) {
  // One leading hyphen is stepped over and a name start must follow: "-a" passes, while "", "-",
  // "--a" and "-1" fail.
  std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  if (i == s.size() || !isNameStart(s[i])) return false;
  for (; i < s.size(); ++i) {
    if (!isNameChar(s[i])) return false;
  }
  return true;
}

// A decoded value as a quoted CSS string without escapes, when one can hold it.
std::optional<std::string> quoted(std::string_view value) {
  // A backslash or a line break could stand in a CSS string only as an escape, which the result
  // must not contain.
  if (value.find_first_of("\\\n\r\f") != std::string_view::npos) return std::nullopt;
  // Double quotes are tried first; a value holding both kinds of quote fits neither and gives
  // nullopt.
  for (char q : {'"', '\''}) {
    if (value.find(q) == std::string_view::npos) return q + std::string(value) + q;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 17> kPseudoClasses = {
    "root",         "first-child", "last-child", "only-child", "first-of-type", "last-of-type",
    "only-of-type", "empty",       "link",       "visited",    "active",        "hover",
    "focus",        "target",      "enabled",    "disabled",   "checked",
};
constexpr std::array<std::string_view, 4> kPseudoElements = {"before", "after", "first-line",
                                                             "first-letter"};
constexpr std::array<std::string_view, 4> kNthClasses = {"nth-child", "nth-last-child",
                                                         "nth-of-type", "nth-last-of-type"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// A name as read: its source text and its value with escapes decoded.
struct Name {
  // A view into the parsed text, so it must not outlive that text. For a quoted string it includes
  // the quotes, while value does not.
  std::string_view raw;
  std::string value;
  bool escaped = false;

  // The name as the finder gets it: unchanged, or decoded when that is a plain name.
  [[nodiscard]] std::optional<std::string> plain() const {
    if (!escaped) return std::string(raw);
    if (plainIdent(value)) return value;
    return std::nullopt;
  }
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Reads selectors separated by commas up to the end of the text. After a comma another selector
  // must follow, so "p," fails, as does empty text. The result is moved out of out_, so a Parser
  // serves for one call.
  std::optional<std::string> group() {
    skipBlanks();
    for (;;) {
      if (!selector()) return std::nullopt;
      skipBlanks();
      if (atEnd()) return std::move(out_);
      if (peek() != ',') return std::nullopt;
      ++i_;
      out_ += ", ";
      skipBlanks();
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::string out_;

  bool atEnd() const { return i_ >= s_.size(); }
  // Gives '\0' past the end, so callers can compare characters without a bounds check. A NUL byte
  // in the text looks the same, which is why the end itself is tested with atEnd().
  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool skipBlanks() {
    std::size_t start = i_;
    while (!atEnd() && isBlank(s_[i_])) ++i_;
    return i_ != start;
  }

  // Whether an escape starts at i_: a backslash not before a line break or the end.
  bool escapeAhead() const {
    return peek() == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n' && s_[i_ + 1] != '\r' &&
           s_[i_ + 1] != '\f';
  }

  // Decodes the escape at i_ into UTF-8. The caller must have checked that a character follows the
  // backslash, since it is read without a test.
  void escape(std::string& decoded) {
    ++i_;  // the backslash
    if (!isHex(peek())) {
      // A character that is no hex digit stands for itself. For a multi-byte character this takes
      // the first byte, and the callers' loops pick up the rest as ordinary characters.
      decoded.push_back(s_[i_++]);
      return;
    }
    std::uint32_t cp = 0;
    // At most six hex digits belong to the escape, so cp stays below 0x1000000 and cannot
    // overflow.
    for (int n = 0; n < 6 && isHex(peek()); ++n) {
      char c = s_[i_++];
      cp = cp * 16 + static_cast<std::uint32_t>(isDigit(c) ? c - '0' : asciiLower(c) - 'a' + 10);
    }
    // One blank after the digits ends the escape and is swallowed, with CR LF counting as one:
    // "\31 23" decodes to "123".
    if (peek() == '\r' && peek(1) == '\n') {
      i_ += 2;
    } else if (isBlank(peek())) {
      ++i_;
    }
    appendUtf8(decoded, cp);
  }

  bool nameCharAhead() const { return (!atEnd() && isNameChar(peek())) || escapeAhead(); }

  // Name characters up to the first other one; false when there are none.
  bool nameChars(Name& name) {
    // Fills both forms at once: raw is the slice of source text, value the same characters with
    // escapes decoded. There is no rule here for the first character; ident() adds that.
    std::size_t start = i_;
    while (nameCharAhead()) {
      if (peek() == '\\') {
        name.escaped = true;
        escape(name.value);
      } else {
        name.value.push_back(s_[i_++]);
      }
    }
    name.raw = s_.substr(start, i_ - start);
    return i_ != start;
  }

  // Looks without moving: an optional hyphen, then a name start or an escape. So "-a" is a name,
  // but "-1" and "--a" are not.
  bool identAhead() const {
    std::size_t k = peek() == '-' ? 1 : 0;
    char c = peek(k);
    if (i_ + k < s_.size() && isNameStart(c)) return true;
    return c == '\\' && i_ + k + 1 < s_.size() && s_[i_ + k + 1] != '\n' &&
           s_[i_ + k + 1] != '\r' && s_[i_ + k + 1] != '\f';
  }

  bool ident(Name& name) {
    if (!identAhead()) return false;
    return nameChars(name);
  }

  // Reads a quoted string with i_ on its opening quote. An unclosed string or a bare line break in
  // it fails.
  bool string(Name& name) {
    std::size_t start = i_;
    char quote = s_[i_++];
    for (;;) {
      if (atEnd()) return false;
      char c = peek();
      if (c == quote) break;
      if (c == '\n' || c == '\r' || c == '\f') return false;
      if (c == '\\') {
        // Set for a continued line too, although that adds nothing to value: the raw text still
        // holds a backslash and must not be written out.
        name.escaped = true;
        if (i_ + 1 >= s_.size()) return false;
        char next = s_[i_ + 1];
        if (next == '\n' || next == '\f') {
          i_ += 2;  // a continued line
        } else if (next == '\r') {
          i_ += peek(2) == '\n' ? 3 : 2;
        } else {
          escape(name.value);
        }
        continue;
      }
      name.value.push_back(c);
      ++i_;
    }
    ++i_;
    name.raw = s_.substr(start, i_ - start);
    return true;
  }

  // Reads compounds joined by combinators and writes them with uniform spacing: "div>p" becomes
  // "div > p", and "a   b" becomes "a b". A combinator with nothing after it fails in compound().
  bool selector() {
    bool pseudoElement = false;
    if (!compound(false, pseudoElement)) return false;
    for (;;) {
      std::size_t save = i_;
      bool blanks = skipBlanks();
      char c = peek();
      bool combinator = c == '>' || c == '+' || c == '~';
      // Blanks are a descendant combinator only if another compound follows, so those before a
      // comma or the end are handed back. Anything unexpected, such as the "a" in "*a", also stops
      // here and is then refused by group().
      if (!combinator && (!blanks || atEnd() || c == ',')) {
        i_ = save;
        return true;
      }
      // A pseudo-element ends the selector.
      if (pseudoElement) return false;
      out_ += ' ';
      if (combinator) {
        ++i_;
        skipBlanks();
        out_ += c;
        out_ += ' ';
      }
      if (!compound(false, pseudoElement)) return false;
    }
  }

  // A sequence of simple selectors. Inside :not() it may hold no pseudo-element and no :not().
  bool compound(bool negated, bool& pseudoElement) {
    // Stays false when nothing was read, which makes an empty compound a failure, as in "a > > b"
    // or ":not()".
    bool any = false;
    if (peek() == '*' || peek() == '|' || identAhead()) {
      if (!typeSelector()) return false;
      any = true;
    }
    for (;;) {
      char c = peek();
      // Nothing may be attached to a pseudo-element, so "p::before.x" is refused.
      if (pseudoElement && (c == '#' || c == '.' || c == '[' || c == ':')) return false;
      if (c == '#') {
        ++i_;
        Name name;
        // An id may begin with a digit, so "#1a" is taken; a class goes through ident(), which
        // refuses ".1a".
        if (!nameChars(name)) return false;
        if (!emitEscapable("#", "id=", name)) return false;
      } else if (c == '.') {
        ++i_;
        Name name;
        if (!ident(name)) return false;
        // The class attribute is a list of words, so the attribute form of a class needs "~=",
        // while an id is compared whole.
        if (!emitEscapable(".", "class~=", name)) return false;
      } else if (c == '[') {
        if (!attribute()) return false;
      } else if (c == ':') {
        if (!pseudo(negated, pseudoElement)) return false;
      } else {
        return any;
      }
      any = true;
    }
  }

  // An element name or "*", with no namespace prefix or the any-namespace one ("*|").
  bool typeSelector() {
    if (peek() == '*') {
      ++i_;
      if (peek() == '|') {
        ++i_;
        // The prefix is dropped from the output: "*|p" is written as "p" and "*|*" as "*".
        return typeName();
      }
      out_ += '*';
      return true;
    }
    if (peek() == '|') return false;  // "no namespace": nothing in an HTML page
    if (!typeName()) return false;
    // A named prefix needs a namespace declaration, which a selector cannot carry.
    return peek() != '|';
  }

  bool typeName() {
    if (peek() == '*') {
      ++i_;
      out_ += '*';
      return true;
    }
    Name name;
    if (!ident(name)) return false;
    std::optional<std::string> plain = name.plain();
    // An element name has no quoted form to fall back on. "\64 iv" is written as "div", but "\31
    // a" decodes to "1a", which is no plain name, and is refused.
    if (!plain) return false;
    out_ += *plain;
    return true;
  }

  // "#x" or ".x" as written; a name with escapes goes decoded into an attribute selector.
  bool emitEscapable(std::string_view marker, std::string_view attribute, const Name& name) {
    // With an escape the quoted form is used: "#a\.b" becomes [id="a.b"]. A value that quoted()
    // cannot hold refuses the selector.
    if (!name.escaped) {
      out_ += marker;
      out_ += name.raw;
      return true;
    }
    std::optional<std::string> value = quoted(name.value);
    if (!value) return false;
    out_ += '[';
    out_ += attribute;
    out_ += *value;
    out_ += ']';
    return true;
  }

  // Reads "[name]" or "[name op value]" and writes it without inner blanks, so "[ a = b ]" becomes
  // "[a=b]".
  bool attribute() {
    ++i_;  // "["
    skipBlanks();
    if (peek() == '*' || peek() == '|') return false;  // namespace prefixes are not taken
    Name name;
    if (!ident(name)) return false;
    // A bar directly before "=" is the "|=" operator, as in "[lang|=en]"; any other bar marks a
    // namespace prefix.
    if (peek() == '|' && peek(1) != '=') return false;
    std::optional<std::string> plain = name.plain();
    if (!plain) return false;
    skipBlanks();
    out_ += '[';
    out_ += *plain;
    if (peek() == ']') {
      ++i_;
      out_ += ']';
      return true;
    }
    if (peek() == '=') {
      ++i_;
      out_ += '=';
    } else if ((peek() == '~' || peek() == '|' || peek() == '^' || peek() == '$' ||
                peek() == '*') &&
               peek(1) == '=') {
      out_ += s_.substr(i_, 2);
      i_ += 2;
    } else {
      return false;
    }
    skipBlanks();
    Name value;
    if (peek() == '"' || peek() == '\'') {
      // Without quotes the value must be an identifier, so "[a=1]" is refused while "[a='1']" is
      // taken.
      if (!string(value)) return false;
    } else if (!ident(value)) {
      return false;
    }
    skipBlanks();
    // Just blanks may stand between the value and the bracket, so a trailing flag as in "[a=b i]"
    // is refused.
    if (peek() != ']') return false;
    ++i_;
    // An unescaped value is copied as written, quotes included. One with escapes is quoted afresh:
    // "x\41" becomes "xA".
    if (value.escaped) {
      std::optional<std::string> q = quoted(value.value);
      if (!q) return false;
      out_ += *q;
    } else {
      out_ += value.raw;
    }
    out_ += ']';
    return true;
  }

  // Reads a pseudo-class or pseudo-element from its colon on, and sets pseudoElement for the
  // latter so that the callers let nothing follow. negated is true inside ":not(", where a
  // pseudo-element or another ":not(" is refused.
  bool pseudo(bool negated, bool& pseudoElement) {
    ++i_;  // ":"
    bool element = peek() == ':';
    if (element) ++i_;
    Name name;
    if (!ident(name)) return false;
    // The name lists are in lower case, so ":HOVER" is found too and is written as ":hover".
    std::string lower = asciiLower(name.value);
    if (peek() == '(') {
      if (element) return false;  // no functional pseudo-elements
      ++i_;
      skipBlanks();
      out_ += ':';
      out_ += lower;
      out_ += '(';
      if (oneOf(kNthClasses, lower)) {
        if (!anPlusB()) return false;
      } else if (lower == "not" && !negated) {
        if (!negation()) return false;
      } else if (lower == "lang") {
        Name lang;
        // Hyphens are name characters, so "en-US" is read as one name; a quoted language is
        // refused.
        if (!ident(lang)) return false;
        std::optional<std::string> plain = lang.plain();
        if (!plain) return false;
        out_ += *plain;
      } else {
        // Other functions, ":has(" among them, stop here even though the check on compiled
        // selectors knows some of them.
        return false;
      }
      skipBlanks();
      if (peek() != ')') return false;
      ++i_;
      out_ += ')';
      return true;
    }
    if (element || oneOf(kPseudoElements, lower)) {
      // The four names are taken with one colon or two and written with two, so ":before" becomes
      // "::before". A class name after two colons, as in "::hover", is refused.
      if (negated || !oneOf(kPseudoElements, lower)) return false;
      pseudoElement = true;
      out_ += "::";
      out_ += lower;
      return true;
    }
    if (!oneOf(kPseudoClasses, lower)) return false;
    out_ += ':';
    out_ += lower;
    return true;
  }

  // Compound selectors separated by commas; the finder gets combinators inside wrong.
  bool negation() {
    for (;;) {
      bool pseudoElement = false;
      if (!compound(true, pseudoElement)) return false;
      // Stops at whatever is not a comma and leaves it to pseudo(), which insists on ")". That is
      // how a combinator, as in ":not(a b)", gets refused.
      skipBlanks();
      if (peek() != ',') return true;
      ++i_;
      skipBlanks();
      out_ += ", ";
    }
  }

  // Digits as a number, saturating far beyond any child count.
  long digits() {
    long value = 0;
    // Digits are consumed even after the value stops growing, so the cursor always ends up behind
    // the number.
    while (isDigit(peek())) {
      if (value < 1000000000L) value = value * 10 + (s_[i_] - '0');
      ++i_;
    }
    return value;
  }

  // The An+B micro-syntax, written back as "an+b" (or "b").
  bool anPlusB() {
    // A step a of 0 means there is no "n" part. "-n+3" gives a = -1 and b = 3 and is written
    // "-1n+3"; a lone "5" gives b = 5.
    long a = 0;
    long b = 0;
    if (identAhead()) {
      std::size_t save = i_;
      Name word;
      // Hyphens and digits are name characters, so "n-1" is read here as a single word. The cursor
      // therefore goes back unless the word is a keyword.
      nameChars(word);
      std::string lower = asciiLower(word.value);
      if (lower == "odd" || lower == "even") {
        out_ += lower == "odd" ? "2n+1" : "2n+0";
        return true;
      }
      i_ = save;  // "n", "-n", "n-1": read below
    }
    long sign = 1;
    if (peek() == '+' || peek() == '-') {
      sign = peek() == '-' ? -1 : 1;
      ++i_;
    }
    bool hasDigits = isDigit(peek());
    // A missing count before "n" means 1, so "n" is "1n+0". Without an "n" the digits are
    // required, which the else branch checks.
    long count = hasDigits ? digits() : 1;
    if (peek() == 'n' || peek() == 'N') {
      ++i_;
      a = sign * count;
      std::size_t save = i_;
      skipBlanks();
      if (peek() == '+' || peek() == '-') {
        long bSign = peek() == '-' ? -1 : 1;
        ++i_;
        skipBlanks();
        // The sign of B must be followed by digits, with blanks allowed between: "2n - 1" passes,
        // "2n+" and "2n + -1" do not.
        if (!isDigit(peek())) return false;
        b = bSign * digits();
      } else {
        i_ = save;
      }
    } else {
      if (!hasDigits) return false;
      b = sign * count;
    }
    if (a != 0) {
      out_ += std::to_string(a);
      out_ += 'n';
      // A negative b brings its own minus sign from to_string(), so "+" is added just for zero and
      // above: "2n-1", but "2n+0".
      if (b >= 0) out_ += '+';
    }
    out_ += std::to_string(b);
    return true;
  }
};

}  // namespace

namespace {

// Splits a rewritten group at its top-level ", " separators (quotes and brackets respected).
std::vector<std::string> splitGroup(const std::string& group) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  // The open quote character, or 0 outside a string. A plain toggle is enough because the parser's
  // output contains no backslash escapes.
  char quote = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    char c = group[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(std::move(current));
      current.clear();
      if (i + 1 < group.size() && group[i + 1] == ' ') ++i;
      continue;
    }
    current.push_back(c);
  }
  // The last part has no comma after it, so it is added here; the result therefore has at least
  // one part.
  parts.push_back(std::move(current));
  return parts;
}

// An attribute test against the empty value at `at` ("[name=\"\"]" or "[name='']"): the name
// and the test's length, or an empty name.
std::pair<std::string, std::size_t> emptyValueTest(const std::string& s, std::size_t at) {
  if (s[at] != '[') return {};
  std::size_t i = at + 1;
  // Stops at the first operator character, so just a plain "=" gets past the next test; "[a*='']"
  // yields an empty name.
  while (i < s.size() && s[i] != '=' && s[i] != ']' && s[i] != '"' && s[i] != '\'' && s[i] != '~' &&
         s[i] != '|' && s[i] != '^' && s[i] != '$' && s[i] != '*') {
    ++i;
  }
  if (i == at + 1 || i + 3 >= s.size() || s[i] != '=') return {};
  if (!((s[i + 1] == '"' && s[i + 2] == '"') || (s[i + 1] == '\'' && s[i + 2] == '\'')) ||
      s[i + 3] != ']') {
    return {};
  }
  // For "[ab='']" at position 0, i is 3, so the name is "ab" and the length 3 + 4 - 0 = 7, both
  // brackets included.
  return {s.substr(at + 1, i - at - 1), i + 4 - at};
}

// Modest stores an empty attribute value as no value, so "[a='']" never matches, while its
// substring test "[a*='']" matches exactly the non-empty values. "[a='']" becomes
// "[a]:not([a*=''])", and a negation ":not([a=''])" becomes the two selectors ":not([a])" and
// "[a*='']" in the group (a union: the document dedupes the matches).
std::string mendEmptyValueTests(const std::string& group) {
  if (group.find("=\"\"]") == std::string::npos && group.find("=\'\']") == std::string::npos) {
    return group;
  }
  std::vector<std::string> work = splitGroup(group);
  std::vector<std::string> done;
  // Each split turns one selector into two, so n such negations in one selector give 2^n results.
  // Six give 64, which still fits; seven would give 128 and exceed the limit.
  while (!work.empty() && done.size() < 64) {
    std::string sel = std::move(work.back());
    work.pop_back();
    bool split = false;
    std::vector<bool> negatedParen;  // per open "(": whether it opened a ":not("
    int notDepth = 0;
    for (std::size_t i = 0; i < sel.size() && !split; ++i) {
      char c = sel[i];
      if (c == '"' || c == '\'') {
        // Strings are skipped whole, so brackets and parentheses inside a value are not taken for
        // syntax.
        std::size_t close = sel.find(c, i + 1);
        if (close == std::string::npos) break;
        i = close;
      } else if (c == '(') {
        // The stack remembers which parentheses belong to ":not(", so that closing an
        // ":nth-child(" does not lower notDepth.
        bool isNot = i >= 4 && sel.compare(i - 4, 4, ":not") == 0;
        negatedParen.push_back(isNot);
        if (isNot) ++notDepth;
      } else if (c == ')') {
        if (!negatedParen.empty()) {
          if (negatedParen.back()) --notDepth;
          negatedParen.pop_back();
        }
      } else if (c == '[') {
        auto [name, len] = emptyValueTest(sel, i);
        if (name.empty()) continue;
        if (notDepth == 0) {
          sel.replace(i, len, "[" + name + "]:not([" + name + "*=''])");
          // Lands on the "]" of the new "[name]", so the scan goes on into the added ":not(...)",
          // pushes its parenthesis as usual and leaves its "*=" test alone.
          i += name.size() + 1;
        } else if (i >= 5 && sel.compare(i - 5, 5, ":not(") == 0 && i + len < sel.size() &&
                   sel[i + len] == ')') {
          // The negation holds only this test: split into the two alternatives.
          std::string head = sel.substr(0, i - 5);
          std::string tail = sel.substr(i + len + 1);
          // Both halves go back on the work list because head and tail may hold further empty
          // tests. From "p:not([a=''])" come "p:not([a])" and "p[a*='']".
          work.push_back(head + ":not([" + name + "])" + tail);
          work.push_back(head + "[" + name + "*='']" + tail);
          split = true;
        }
      }
    }
    if (!split) done.push_back(std::move(sel));
  }
  if (!work.empty()) return group;  // too many alternatives: leave the group as written
  std::string out;
  // Work is taken from the back, so done is in reverse; reading it backwards restores the order.
  // For "p, q", done holds q, then p.
  for (std::size_t k = done.size(); k-- > 0;) {
    if (!out.empty()) out += ", ";
    out += done[k];
  }
  return out;
}

}  // namespace

std::optional<std::string> finderSelector(std::string_view text) {
  // The temporary Parser only views text, but the string it returns owns its characters, so
  // nothing refers to the caller's buffer afterwards.
  std::optional<std::string> group = Parser(text).group();
  if (!group) return group;
  return mendEmptyValueTests(*group);
}

}  // namespace controllers::scraper::common::detail
