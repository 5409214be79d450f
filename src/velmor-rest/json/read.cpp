// Reading: the syntax check first, then one walk over the checked text that fills the target
// through its type table.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "velmor-rest/json/codec.hpp"
#include "velmor-rest/json/detail/fold.hpp"
#include "velmor-rest/json/detail/number.hpp"
#include "velmor-rest/json/detail/text.hpp"

namespace velmor_rest::json::detail {
namespace {

// Where the next value goes; a null type skips the value.
struct Target {
  const TypeInfo* type = nullptr;
  void* ptr = nullptr;
};

// Each kind is a container being filled. A skipped container gets no frame, because Walk() steps
// over its bytes without telling the Filler.
enum class FrameKind : std::uint8_t { Record, List, ValueArray, ValueObject };

// The object a frame points to may sit inside a vector owned by the frame below. Its address stays
// valid because that vector grows through Next() or Key() on the top frame, and the frame below is
// not on top again until this one is popped.
struct Frame {
  FrameKind kind;
  const TypeInfo* type;  // Record: the record; List: the std::vector
  void* ptr;             // the record, the std::vector or the Value being filled
  // What a mismatch of a value inside is reported against: the record and the key of the
  // member holding it (a Record frame sets them per key; lists and Values inherit them).
  const TypeInfo* record;
  // Holds the spelling from the type table, not the one in the document. The document's key may be
  // a view into Walk()'s scratch buffer, which the next string overwrites, while an error may
  // still need this name later.
  std::string_view key;
  Target next;  // Record: the member the last key chose
};

// Keys of an object read into a Value arrive in document order; sort them, keeping the last of
// equal keys.
void NormalizeMembers(std::vector<Value::Member>& m) {
  // The comparison is strict, so two equal neighbours also count as out of order and reach the
  // removal below.
  bool ordered = true;
  for (std::size_t i = 1; i < m.size() && ordered; ++i) ordered = m[i - 1].first < m[i].first;
  if (ordered) return;
  // The sort must be stable: equal keys then stay in document order, and the last of each run is
  // the one that came last in the text.
  std::stable_sort(m.begin(), m.end(), [](const Value::Member& a, const Value::Member& b) {
    return a.first < b.first;
  });
  // w is the next slot to keep. With a:1, a:2, b:3 the first a is passed over, a:2 moves to slot 0
  // and b:3 to slot 1, so w ends at 2 and the tail is erased.
  std::size_t w = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && m[i].first == m[i + 1].first) continue;
    // The test avoids moving a member onto itself while nothing has been dropped yet.
    if (w != i) m[w] = std::move(m[i]);
    ++w;
  }
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(w), m.end());
}

// Turns the events of Walk() into writes on the target. For each value Next() comes first, then
// one Put or Begin call with the Target it gave. Inside an object Key() must precede Next(), and a
// Begin that returned true must be matched by End(). The target is borrowed and must outlive the
// Filler.
class Filler {
 public:
  Filler(const TypeInfo& type, void* out) : top_{&type, out} {}

  // Call this once per value: in a list or a Value array it adds the slot the value goes to. It
  // also sets the record and key that Mismatch() names, and clears them for the top-level value,
  // which has no member to name.
  Target Next() {
    if (frames_.empty()) {
      record_ = nullptr;
      key_ = {};
      return top_;
    }
    Frame& f = frames_.back();
    record_ = f.record;
    key_ = f.key;
    switch (f.kind) {
      case FrameKind::Record:
        return f.next;
      case FrameKind::List:
        // The slot is requested before the value has been looked at, so an element that turns out
        // to mismatch keeps whatever append put there.
        return {f.type->elem, f.type->append(f.ptr)};
      case FrameKind::ValueArray:
        return {&TypeOf<Value>(), &static_cast<Value*>(f.ptr)->items.emplace_back()};
      case FrameKind::ValueObject:
        // The last member is the one Key() has just added, so this relies on that order of calls.
        return {&TypeOf<Value>(), &static_cast<Value*>(f.ptr)->members.back().second};
    }
    return {};
  }

  void Key(std::string_view key) {
    Frame& f = frames_.back();
    if (f.kind == FrameKind::ValueObject) {
      // The key is copied, since the view may not outlive the next string. Repeated keys are
      // simply added here and sorted out in End().
      static_cast<Value*>(f.ptr)->members.emplace_back(std::string(key), Value{});
      return;
    }
    const Member* m = FindMember(*f.type, key);
    if (m == nullptr) {
      // An unknown key leaves a null type, which Next() passes on and Walk() answers by skipping
      // the value. The key is not updated, because a skipped value reports no mismatch.
      f.next = {};
      return;
    }
    f.next = {m->type, static_cast<char*>(f.ptr) + m->offset};
    f.key = m->key;
  }

  // False: the object is skipped.
  bool BeginObject(Target t) {
    switch (t.type->kind) {
      case Kind::Record:
        // Nothing in the record is cleared, so members absent from the object keep their values,
        // and a repeated key continues filling the same nested record. The record becomes its own
        // error context, and Key() supplies the key.
        frames_.push_back({FrameKind::Record, t.type, t.ptr, t.type, {}, {}});
        return true;
      case Kind::Value:
        ResetValue(t, Value::Kind::Object);
        // The type stays null because Next() and Key() do not use it for the two Value kinds. The
        // error context comes from the member that holds this Value, however deep the nesting.
        frames_.push_back({FrameKind::ValueObject, nullptr, t.ptr, record_, key_, {}});
        return true;
      default:
        Mismatch("object", t.type->name);
        return false;
    }
  }

  // False: the array is skipped.
  bool BeginArray(Target t) {
    switch (t.type->kind) {
      case Kind::List:
        // Clearing first makes the array replace earlier elements instead of adding to them.
        t.type->clear(t.ptr);
        frames_.push_back({FrameKind::List, t.type, t.ptr, record_, key_, {}});
        return true;
      case Kind::OptList:
        // The elem of an OptList describes the std::vector inside it, and engage gives that
        // vector's address. From here on the frame is an ordinary List, whose elem is then the
        // element type.
        frames_.push_back(
            {FrameKind::List, t.type->elem, t.type->engage(t.ptr), record_, key_, {}});
        return true;
      case Kind::Value:
        ResetValue(t, Value::Kind::Array);
        frames_.push_back({FrameKind::ValueArray, nullptr, t.ptr, record_, key_, {}});
        return true;
      default:
        Mismatch("array", t.type->name);
        return false;
    }
  }

  // Members are sorted here and not earlier, because Next() needs the newest one at the back until
  // the object is closed.
  void End() {
    const Frame& f = frames_.back();
    if (f.kind == FrameKind::ValueObject) NormalizeMembers(static_cast<Value*>(f.ptr)->members);
    frames_.pop_back();
  }

  void PutString(Target t, std::string_view text) {
    switch (t.type->kind) {
      case Kind::String:
        static_cast<std::string*>(t.ptr)->assign(text);
        return;
      case Kind::Value:
        ResetValue(t, Value::Kind::String).text.assign(text);
        return;
      default:
        Mismatch("string", t.type->name);
        return;
    }
  }

  void PutNumber(Target t, std::string_view literal) {
    switch (t.type->kind) {
      case Kind::Int: {
        std::int64_t v = 0;
        // The literal is read as 64 bits and then checked against int. 3000000000 parses but is
        // above the maximum of a 32-bit int, so it is reported as "number 3000000000" and the
        // target keeps its value.
        if (ParseIntegerLiteral(literal, v) && v >= std::numeric_limits<int>::min() &&
            v <= std::numeric_limits<int>::max()) {
          *static_cast<int*>(t.ptr) = static_cast<int>(v);
        } else {
          Mismatch(NumberKind(literal), t.type->name);
        }
        return;
      }
      case Kind::Int64: {
        std::int64_t v = 0;
        if (ParseIntegerLiteral(literal, v)) {
          *static_cast<std::int64_t*>(t.ptr) = v;
        } else {
          Mismatch(NumberKind(literal), t.type->name);
        }
        return;
      }
      case Kind::Float: {
        float v = 0;
        if (ParseFloat32Literal(literal, v)) {
          *static_cast<float*>(t.ptr) = v;
        } else {
          Mismatch(NumberKind(literal), t.type->name);
        }
        return;
      }
      case Kind::Double: {
        double v = 0;
        if (ParseFloat64Literal(literal, v)) {
          *static_cast<double*>(t.ptr) = v;
        } else {
          Mismatch(NumberKind(literal), t.type->name);
        }
        return;
      }
      case Kind::Value: {
        // A free-typed number is a 64-bit float; one too large for it is left out.
        double v = 0;
        // The Value is reset only after the parse succeeded, so a literal that does not fit leaves
        // the previous content in place.
        if (ParseFloat64Literal(literal, v)) {
          ResetValue(t, Value::Kind::Number).number = v;
        } else {
          Mismatch(NumberKind(literal), TypeOf<double>().name);
        }
        return;
      }
      default:
        Mismatch("number", t.type->name);
        return;
    }
  }

  void PutBool(Target t, bool b) {
    switch (t.type->kind) {
      case Kind::Bool:
        *static_cast<bool*>(t.ptr) = b;
        return;
      case Kind::Value:
        ResetValue(t, Value::Kind::Bool).boolean = b;
        return;
      default:
        Mismatch("bool", t.type->name);
        return;
    }
  }

  // Null leaves texts, numbers, booleans and records as they are.
  void PutNull(Target t) {
    switch (t.type->kind) {
      case Kind::List:
        t.type->clear(t.ptr);
        return;
      // An empty array takes the other path, through BeginArray() and engage, so an OptList can
      // tell null from [].
      case Kind::OptList:
        t.type->reset(t.ptr);
        return;
      case Kind::Value:
        ResetValue(t, Value::Kind::Null);
        return;
      default:
        return;
    }
  }

  // Moves the error out, so call it once, after the walk. A mismatch does not stop the walk: the
  // remaining values have been stored even when an error is returned.
  etc::MaybeError TakeError() { return std::move(error_); }

 private:
  // A whole new Value is assigned before the kind is set, so that text, items or members of an
  // earlier fill do not linger under the new kind.
  static Value& ResetValue(Target t, Value::Kind kind) {
    Value& v = *static_cast<Value*>(t.ptr);
    v = Value{};
    v.kind = kind;
    return v;
  }

  static std::string NumberKind(std::string_view literal) {
    std::string kind = "number ";
    kind += literal;
    return kind;
  }

  // Exact key first, then the first member, in declaration order, equal under case folding.
  const Member* FindMember(const TypeInfo& record, std::string_view key) {
    // The exact pass runs over all members before folding is tried. With members ID and id, the
    // key "id" therefore finds id even when ID is declared first.
    for (const Member& m : record.members) {
      if (m.key == key) return &m;
    }
    FoldKey(key, fold_);
    for (const Member& m : record.members) {
      if (m.folded == fold_) return &m;
    }
    return nullptr;
  }

  // Only the first mismatch is reported.
  void Mismatch(std::string_view kind, std::string_view type) {
    // A string meant for member age of record User reads "json: cannot unmarshal string into field
    // User.age of type" followed by the type's name. At the top level "into value" replaces the
    // field.
    if (error_) return;
    std::string text = "json: cannot unmarshal ";
    text += kind;
    if (record_ != nullptr) {
      text += " into field ";
      text += record_->name;
      text += '.';
      text += key_;
    } else {
      text += " into value";
    }
    text += " of type ";
    text += type;
    error_ = etc::Error{std::move(text)};
  }

  Target top_;
  boost::container::small_vector<Frame, 8> frames_;
  const TypeInfo* record_ = nullptr;  // context of the value Next() gave
  std::string_view key_;
  std::string fold_;
  etc::MaybeError error_;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// May return end, so a caller that reads the byte at the result relies on the syntax check having
// found a token there.
const char* SkipSpace(const char* p, const char* end) {
  while (p != end && IsSpace(*p)) ++p;
  return p;
}

// Accepts a loose set of characters, not a valid number. That is enough on checked text, where a
// number is followed by a blank, a comma, a closing bracket or the end.
bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Past the string literal whose opening quote is at p.
const char* SkipString(const char* p) {
  ++p;
  for (;;) {
    const char c = *p;
    if (c == '"') return p + 1;
    p += c == '\\' ? 2 : 1;
  }
}

// Past the checked value that starts at p.
const char* SkipValue(const char* p, const char* end) {
  switch (*p) {
    case '"':
      return SkipString(p);
    case '{':
    case '[': {
      // One counter serves both bracket kinds, since the check has already matched them. Strings
      // are passed whole, so a bracket inside one is not counted: {"a":[1,"]"]} goes 1, 2, 1, 0.
      std::size_t depth = 0;
      for (;;) {
        const char c = *p;
        if (c == '"') {
          p = SkipString(p);
          continue;
        }
        ++p;
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return p;
        }
      }
    }
    case 't':
    case 'n':
      return p + 4;
    case 'f':
      return p + 5;
    default:
      while (p != end && IsNumberChar(*p)) ++p;
      return p;
  }
}

// Walks the checked value in [p, end) without recursion; skipped values are stepped over
// without being decoded.
void Walk(const char* p, const char* end, Filler& filler) {
  enum class At : std::uint8_t { Value, AfterValue, Key };
  // Backs the views Unquote() returns for strings that needed decoding. Each view must be used
  // before the next Unquote() call.
  std::string scratch;
  boost::container::small_vector<bool, 32> in_object;  // one entry per open container
  At at = At::Value;
  p = SkipSpace(p, end);
  for (;;) {
    switch (at) {
      case At::Value: {
        // The usual next step; only a container with something in it changes it below.
        at = At::AfterValue;
        const Target t = filler.Next();
        if (t.type == nullptr) {
          p = SkipValue(p, end);
          break;
        }
        switch (*p) {
          case '{':
            if (!filler.BeginObject(t)) {
              p = SkipValue(p, end);
              break;
            }
            p = SkipSpace(p + 1, end);
            // An empty container is closed at once and gets no entry in in_object, which keeps
            // that stack in step with the Filler's frames.
            if (*p == '}') {
              ++p;
              filler.End();
            } else {
              in_object.push_back(true);
              at = At::Key;
            }
            break;
          case '[':
            if (!filler.BeginArray(t)) {
              p = SkipValue(p, end);
              break;
            }
            p = SkipSpace(p + 1, end);
            if (*p == ']') {
              ++p;
              filler.End();
            } else {
              in_object.push_back(false);
              at = At::Value;
            }
            break;
          case '"':
            filler.PutString(t, Unquote(p, end, scratch, &p));
            break;
          case 't':
            filler.PutBool(t, true);
            p += 4;
            break;
          case 'f':
            filler.PutBool(t, false);
            p += 5;
            break;
          case 'n':
            filler.PutNull(t);
            p += 4;
            break;
          default: {
            const char* start = p;
            while (p != end && IsNumberChar(*p)) ++p;
            filler.PutNumber(t, {start, static_cast<std::size_t>(p - start)});
            break;
          }
        }
        break;
      }
      case At::AfterValue:
        // This test comes before any read, because a top-level number may end exactly at end.
        if (in_object.empty()) return;
        p = SkipSpace(p, end);
        if (*p == ',') {
          p = SkipSpace(p + 1, end);
          at = in_object.back() ? At::Key : At::Value;
        } else {  // '}' or ']'
          // The state stays AfterValue, so closers in a row such as ]]} are taken one per turn,
          // each ending one frame.
          ++p;
          in_object.pop_back();
          filler.End();
        }
        break;
      case At::Key:
        filler.Key(Unquote(p, end, scratch, &p));
        // The inner call lands on the colon, the added 1 passes it, and the outer call finds the
        // value.
        p = SkipSpace(SkipSpace(p, end) + 1, end);  // past ':'
        at = At::Value;
        break;
    }
  }
}

}  // namespace

// A syntax error returns before the target is touched, while a mismatch is returned after it has
// been filled. The out pointer must address an object of the kind that type describes. Only the
// bytes up to scan.end are walked, so in stream mode whatever follows the first value is left
// alone.
etc::MaybeError Read(std::string_view text, ReadMode mode, const TypeInfo& type, void* out) {
  const ScanResult scan = Scan(text, mode);
  if (scan.error) return scan.error;
  Filler filler(type, out);
  Walk(text.data(), text.data() + scan.end, filler);
  return filler.TakeError();
}

}  // namespace velmor_rest::json::detail
