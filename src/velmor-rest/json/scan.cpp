/*
 * Decides whether a text is well-formed JSON and where its top-level value ends, without decoding
 * any of it. Scan() feeds bytes to a Scanner, whose state says which rule applies and whose nest
 * stack says what may follow a finished key or value. A number has no closing byte of its own, so
 * its end shows only at the byte after it; Scan() supplies a blank for that when the input runs
 * out. The first error is kept, and the Error state is not left again.
 */
#include "velmor-rest/json/detail/scan.hpp"

#include <cstdint>
#include <string>

#include <boost/container/small_vector.hpp>

#include "velmor-rest/json/detail/text.hpp"

namespace velmor_rest::json::detail {
namespace {

// The byte-at-a-time grammar of JSON, one state per position inside a token, with an explicit
// stack for nesting: no recursion, so nesting depth costs heap, never call stack.
enum class State : std::uint8_t {
  BeginValue,
  // This state and the next accept a closing bracket straight away. After a comma BeginValue and
  // BeginString apply instead, so [1,] and {"a":1,} are refused.
  BeginValueOrEmpty,   // after '['
  BeginStringOrEmpty,  // after '{'
  BeginString,         // after ',' in an object
  // Entered after keys as well as values; the top of the nest stack tells which of the two has
  // ended.
  EndValue,
  EndTop,
  InString,
  InStringEsc,
  // The digits in the names of the following states count the hex digits already read.
  EscU,
  EscU1,
  EscU12,
  EscU123,
  Neg,
  One,  // in the integer part after a non-zero first digit
  // No further digit is accepted after a leading zero: in 01 the 1 is treated as the byte
  // following a finished number.
  Zero,
  Dot,
  Dot0,
  E,
  ESign,
  E0,
  T,
  Tr,
  Tru,
  F,
  Fa,
  Fal,
  Fals,
  N,
  Nu,
  Nul,
  Error,
};

// EndContainer means this byte closed a container and belongs to it. End means the top-level value
// was over before this byte.
enum class Step : std::uint8_t { Continue, EndContainer, End, Error };

// What the innermost container is at: an object before its colon, an object after it, or an array.
enum class Nest : std::uint8_t { ObjectKey, ObjectValue, ArrayValue };

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The offending byte in single quotes, escaped the way error texts show it: quote and
// apostrophe plain or backslashed, control bytes as \n or \xHH, the byte taken as a Latin-1
// character otherwise (printed when printable, else \u00HH).
std::string QuoteChar(unsigned char c) {
  // The two quote characters are handled first because they differ from the rest: the apostrophe
  // is escaped inside the single quotes, the double quote is not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  constexpr char hex[] = "0123456789abcdef";
  std::string s = "'";
  switch (c) {
    case '\a':
      s += "\\a";
      break;
    case '\b':
      s += "\\b";
      break;
    case '\f':
      s += "\\f";
      break;
    case '\n':
      s += "\\n";
      break;
    case '\r':
      s += "\\r";
      break;
    case '\t':
      s += "\\t";
      break;
    case '\v':
      s += "\\v";
      break;
    case '\\':
      s += "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += hex[c >> 4];
        s += hex[c & 0xF];
      } else if (c < 0x7F) {
        s += static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
        s += "\\u00";
        s += hex[c >> 4];
        s += hex[c & 0xF];
      } else {
        // The byte is written as the two UTF-8 bytes of its Latin-1 character: 0xE9 becomes C3 A9.
        // For a multi-byte character in the input, only the one offending byte is shown this way.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
      break;
  }
  s += '\'';
  return s;
}

// Holds the progress through one text, so a new text needs a new Scanner. Bytes must arrive in
// order, though those that leave InString unchanged may be left out.
class Scanner {
 public:
  State state = State::BeginValue;
  bool end_top = false;                           // the top-level value is complete
  boost::container::small_vector<Nest, 64> nest;  // no allocation for common depths
  std::string error;

  // A byte that cannot continue a number is handed on to EndValue(), so one comma or bracket both
  // ends the number and does its own work in the same call.
  Step Eat(unsigned char c) {
    switch (state) {
      case State::BeginValueOrEmpty:
        if (IsSpace(c)) return Step::Continue;
        if (c == ']') return EndValue(c);
        return BeginValue(c);
      case State::BeginValue:
        return BeginValue(c);
      case State::BeginStringOrEmpty:
        if (IsSpace(c)) return Step::Continue;
        if (c == '}') {
          // The opening brace pushed ObjectKey, under which EndValue() accepts just a colon.
          // Switching to ObjectValue lets the closing brace of {} through.
          nest.back() = Nest::ObjectValue;
          return EndValue(c);
        }
        return BeginString(c);
      case State::BeginString:
        return BeginString(c);
      case State::EndValue:
        return EndValue(c);
      case State::EndTop:
        return EndTop(c);
      case State::InString:
        if (c == '"') return To(State::EndValue);
        if (c == '\\') return To(State::InStringEsc);
        // Raw control bytes are refused, but bytes from 0x80 up pass without a UTF-8 check.
        // Unquote() replaces malformed ones later.
        if (c < 0x20) return Fail(c, "in string literal");
        return Step::Continue;
      case State::InStringEsc:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"':
            return To(State::InString);
          case 'u':
            return To(State::EscU);
          default:
            return Fail(c, "in string escape code");
        }
      case State::EscU:
        return Hex(c, State::EscU1);
      case State::EscU1:
        return Hex(c, State::EscU12);
      case State::EscU12:
        return Hex(c, State::EscU123);
      case State::EscU123:
        return Hex(c, State::InString);
      case State::Neg:
        if (c == '0') return To(State::Zero);
        if (c >= '1' && c <= '9') return To(State::One);
        return Fail(c, "in numeric literal");
      case State::One:
        if (c >= '0' && c <= '9') return Step::Continue;
        return AfterZero(c);
      case State::Zero:
        return AfterZero(c);
      case State::Dot:
        if (c >= '0' && c <= '9') return To(State::Dot0);
        return Fail(c, "after decimal point in numeric literal");
      case State::Dot0:
        if (c >= '0' && c <= '9') return Step::Continue;
        if (c == 'e' || c == 'E') return To(State::E);
        return EndValue(c);
      case State::E:
        // The sign is optional: any other byte is judged at once by the rule for the byte after a
        // sign, which demands a digit.
        if (c == '+' || c == '-') return To(State::ESign);
        return ESign(c);
      case State::ESign:
        return ESign(c);
      case State::E0:
        if (c >= '0' && c <= '9') return Step::Continue;
        return EndValue(c);
      case State::T:
        return Literal(c, 'r', State::Tr, "in literal true (expecting 'r')");
      case State::Tr:
        return Literal(c, 'u', State::Tru, "in literal true (expecting 'u')");
      case State::Tru:
        return Literal(c, 'e', State::EndValue, "in literal true (expecting 'e')");
      case State::F:
        return Literal(c, 'a', State::Fa, "in literal false (expecting 'a')");
      case State::Fa:
        return Literal(c, 'l', State::Fal, "in literal false (expecting 'l')");
      case State::Fal:
        return Literal(c, 's', State::Fals, "in literal false (expecting 's')");
      case State::Fals:
        return Literal(c, 'e', State::EndValue, "in literal false (expecting 'e')");
      case State::N:
        return Literal(c, 'u', State::Nu, "in literal null (expecting 'u')");
      case State::Nu:
        return Literal(c, 'l', State::Nul, "in literal null (expecting 'l')");
      case State::Nul:
        return Literal(c, 'l', State::EndValue, "in literal null (expecting 'l')");
      case State::Error:
        return Step::Error;
    }
    return Step::Error;
  }

 private:
  Step To(State next) {
    state = next;
    return Step::Continue;
  }

  Step Fail(unsigned char c, std::string_view context) {
    // Keeps the first error's text if a rule fails again.
    if (state != State::Error) {
      error = "invalid character " + QuoteChar(c) + " ";
      error += context;
      state = State::Error;
    }
    return Step::Error;
  }

  Step Push(unsigned char c, Nest n, State next) {
    // Tested before the push, so the stack holds at most kMaxDepth entries and the bracket that
    // would exceed it is the one reported.
    if (nest.size() >= kMaxDepth) return Fail(c, "exceeded max depth");
    nest.push_back(n);
    return To(next);
  }

  Step BeginValue(unsigned char c) {
    if (IsSpace(c)) return Step::Continue;
    switch (c) {
      case '{':
        return Push(c, Nest::ObjectKey, State::BeginStringOrEmpty);
      case '[':
        return Push(c, Nest::ArrayValue, State::BeginValueOrEmpty);
      case '"':
        return To(State::InString);
      case '-':
        return To(State::Neg);
      case '0':
        return To(State::Zero);
      case 't':
        return To(State::T);
      case 'f':
        return To(State::F);
      case 'n':
        return To(State::N);
      default:
        break;
    }
    if (c >= '1' && c <= '9') return To(State::One);
    return Fail(c, "looking for beginning of value");
  }

  Step BeginString(unsigned char c) {
    if (IsSpace(c)) return Step::Continue;
    if (c == '"') return To(State::InString);
    return Fail(c, "looking for beginning of object key string");
  }

  Step EndValue(unsigned char c) {
    // Reached for a top-level string, number or literal. The byte in hand already lies behind the
    // value, so EndTop() judges it.
    if (nest.empty()) {
      state = State::EndTop;
      end_top = true;
      return EndTop(c);
    }
    if (IsSpace(c)) {
      // Needed when a number state called this. Without it the state would still be One after the
      // blank in [1 2], and the 2 would pass as another digit.
      state = State::EndValue;
      return Step::Continue;
    }
    switch (nest.back()) {
      case Nest::ObjectKey:
        if (c == ':') {
          nest.back() = Nest::ObjectValue;
          return To(State::BeginValue);
        }
        return Fail(c, "after object key");
      case Nest::ObjectValue:
        if (c == ',') {
          // The next string is a key again, so a colon is required after it.
          nest.back() = Nest::ObjectKey;
          return To(State::BeginString);
        }
        if (c == '}') return Pop();
        return Fail(c, "after object key:value pair");
      case Nest::ArrayValue:
        if (c == ',') return To(State::BeginValue);
        if (c == ']') return Pop();
        return Fail(c, "after array element");
    }
    return Fail(c, "");
  }

  // Sets end_top for containers, where the closing bracket itself completes the value; EndValue()
  // does so for the other values.
  Step Pop() {
    nest.pop_back();
    if (nest.empty()) {
      state = State::EndTop;
      end_top = true;
    } else {
      state = State::EndValue;
    }
    return Step::EndContainer;
  }

  // After the top-level value only white space may follow; the value itself ended one byte
  // earlier, so this always reports the end.
  Step EndTop(unsigned char c) {
    // A failure here still returns End but leaves the Error state behind. Stream mode stops at End
    // and ignores it. Otherwise Scan() meets it at the next byte or, if there is none, after its
    // loop.
    if (!IsSpace(c)) Fail(c, "after top-level value");
    return Step::End;
  }

  Step AfterZero(unsigned char c) {
    if (c == '.') return To(State::Dot);
    if (c == 'e' || c == 'E') return To(State::E);
    return EndValue(c);
  }

  Step ESign(unsigned char c) {
    if (c >= '0' && c <= '9') return To(State::E0);
    return Fail(c, "in exponent of numeric literal");
  }

  Step Hex(unsigned char c, State next) {
    if (IsHex(c)) return To(next);
    return Fail(c, "in \\u hexadecimal character escape");
  }

  // The last letter leads to EndValue, so in [truex] the x is refused there, as a byte after an
  // array element.
  Step Literal(unsigned char c, unsigned char want, State next, std::string_view context) {
    if (c == want) return To(next);
    return Fail(c, context);
  }
};

bool HasNonSpace(std::string_view text) {
  for (const char c : text) {
    if (!IsSpace(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

}  // namespace

// On success, end is the offset just past the value in stream mode and the text's full length
// otherwise. An error is returned in the result, not thrown.
ScanResult Scan(std::string_view text, ReadMode mode) {
  Scanner s;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (s.state == State::InString) {
      // The common bytes of a string need no state change.
      i += PlainRun(p + i, n - i, false);
      // The text ended inside a string. Leaving here avoids reading past the end, and the checks
      // below report the missing quote.
      if (i == n) break;
    }
    const Step step = s.Eat(p[i]);
    if (step == Step::Error) return {i, etc::Error{s.error}};
    if (mode == ReadMode::Stream) {
      // A scalar ends at the byte after it, a list or object at its closing bracket.
      if (step == Step::End) return {i, std::nullopt};
      // The closing bracket belongs to the value, hence the added 1: "[1] x" ends at 3, while "12
      // x" ends at 2, the offset of the blank.
      if (step == Step::EndContainer && s.nest.empty()) return {i + 1, std::nullopt};
    }
  }
  // Catches a stray last byte, as in "1 x": EndTop() returned End for it, and no further byte came
  // to bring the error out.
  if (s.state == State::Error) return {n, etc::Error{s.error}};
  if (mode == ReadMode::Stream) {
    // A blank after the input ends a number or literal cut off by the end of the body.
    if (s.end_top || s.Eat(' ') == Step::End) return {n, std::nullopt};
    // Input that is empty or blank gives "EOF", which lets a caller tell no value at all from one
    // that was cut short.
    return {n, etc::Error{HasNonSpace(text) ? "unexpected EOF" : "EOF"}};
  }
  if (!s.end_top) {
    // The same blank completes a number here: "12" becomes a finished value. "[1" stays open and
    // gives the general message, while "tru" fails on the blank and keeps the more exact error.
    s.Eat(' ');
    if (!s.end_top) {
      return {n, etc::Error{s.state == State::Error ? s.error : "unexpected end of JSON input"}};
    }
  }
  return {n, std::nullopt};
}

}  // namespace velmor_rest::json::detail
