// Writing: one pass over the value through its type table into one buffer.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "velmor-rest/json/codec.hpp"
#include "velmor-rest/json/detail/number.hpp"
#include "velmor-rest/json/detail/text.hpp"
#include "velmor-rest/json/detail/value_order.hpp"

namespace velmor_rest::json::detail {
namespace {

// Holds the state of one write: the output, the nesting depth and the error. Write picks the C++
// type to read at p from t.kind, so descriptor and object must match. A failure returns false
// through each level at once and leaves out incomplete.
class Writer {
 public:
  Writer(bool indented, std::string_view indent) : indented_(indented), indent_(indent) {
    out.reserve(512);
  }

  std::string out;
  // Filled by Unsupported, so it has meaning only after a write has returned false.
  std::string error;

  // Record nesting is bounded by the C++ types, so this recursion is too; Values, which can
  // nest as deep as their input, are written without recursion.
  bool Write(const TypeInfo& t, const void* p) {
    switch (t.kind) {
      case Kind::String:
        AppendQuoted(out, *static_cast<const std::string*>(p));
        return true;
      case Kind::Bool:
        out += *static_cast<const bool*>(p) ? "true" : "false";
        return true;
      case Kind::Int:
        AppendInt(*static_cast<const int*>(p));
        return true;
      case Kind::Int64:
        AppendInt(*static_cast<const std::int64_t*>(p));
        return true;
      case Kind::Float: {
        const float f = *static_cast<const float*>(p);
        // JSON has no notation for NaN or the infinities, so they end the write with an error.
        if (!std::isfinite(f)) return Unsupported(f);
        AppendJsonFloat32(out, f);
        return true;
      }
      case Kind::Double: {
        const double d = *static_cast<const double*>(p);
        if (!std::isfinite(d)) return Unsupported(d);
        AppendJsonFloat64(out, d);
        return true;
      }
      case Kind::Value:
        return WriteValue(*static_cast<const Value*>(p));
      case Kind::Record:
        return WriteRecord(t, static_cast<const char*>(p));
      case Kind::List:
        return WriteList(t, p);
      case Kind::OptList: {
        // A null pointer means the list is absent and is written as "null"; a list that is present
        // but empty becomes "[]" in WriteList.
        const void* list = t.get(p);
        if (list == nullptr) {
          out += "null";
          return true;
        }
        // Here t.elem describes the list itself; the type of its elements is one step further, in
        // that descriptor's own elem.
        return WriteList(*t.elem, list);
      }
    }
    return true;
  }

 private:
  template <class I>
  void AppendInt(I v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code needs no check.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  }

  bool Unsupported(double v) {
    error = "json: unsupported value: ";
    error += std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    return false;
  }

  void Open(char bracket) {
    out += bracket;
    ++depth_;
  }

  // The depth drops before the line break, which puts the closing bracket at the indentation of
  // the line that opened it. Callers write empty containers without Open and Close, so those stay
  // on one line.
  void Close(char bracket) {
    --depth_;
    if (indented_) Newline();
    out += bracket;
  }

  // Before each member or element.
  void Separate(bool first) {
    if (!first) out += ',';
    if (indented_) Newline();
  }

  void Newline() {
    out += '\n';
    // With an empty indent the line breaks remain and only the leading text is left out.
    if (indent_.empty()) return;
    for (int i = 0; i < depth_; ++i) out.append(indent_);
  }

  void Colon() { out += indented_ ? ": " : ":"; }

  bool WriteRecord(const TypeInfo& t, const char* base) {
    if (t.members.empty()) {
      out += "{}";
      return true;
    }
    Open('{');
    bool first = true;
    for (const Member& m : t.members) {
      Separate(first);
      first = false;
      // The key is appended as it stands, so quoted must already hold its finished JSON form,
      // quotation marks included.
      out += m.quoted;
      Colon();
      // The base pointer is a char pointer, so the offset counts bytes from the start of the
      // record.
      if (!Write(*m.type, base + m.offset)) return false;
    }
    Close('}');
    return true;
  }

  bool WriteList(const TypeInfo& t, const void* list) {
    const std::size_t n = t.size(list);
    if (n == 0) {
      out += "[]";
      return true;
    }
    Open('[');
    for (std::size_t i = 0; i < n; ++i) {
      Separate(i == 0);
      if (!Write(*t.elem, t.at(list, i))) return false;
    }
    Close(']');
    return true;
  }

  // Writes a free-typed value with an explicit stack, one frame per open container. Each turn of
  // the loop either closes the top container or writes one child. With a two-blank indent, [1] at
  // depth 0 becomes "[", a new line with "  1", and a new line with "]".
  bool WriteValue(const Value& root) {
    struct Frame {
      const Value* v;
      std::vector<const Value::Member*> order;
      std::size_t i = 0;
    };
    std::vector<Frame> stack;
    // Writes a scalar, or opens a non-empty container onto the stack.
    auto start = [&](const Value& v) {
      switch (v.kind) {
        case Value::Kind::Null:
          out += "null";
          return true;
        case Value::Kind::Bool:
          out += v.boolean ? "true" : "false";
          return true;
        case Value::Kind::Number:
          // Checked for each number in the tree, so one NaN deep inside fails the whole write.
          if (!std::isfinite(v.number)) return Unsupported(v.number);
          AppendJsonFloat64(out, v.number);
          return true;
        case Value::Kind::String:
          AppendQuoted(out, v.text);
          return true;
        case Value::Kind::Array:
          if (v.items.empty()) {
            out += "[]";
          } else {
            Open('[');
            stack.push_back({&v, {}, 0});
          }
          return true;
        case Value::Kind::Object:
          if (v.members.empty()) {
            out += "{}";
          } else {
            Open('{');
            // Uses the same view as PrintValue: out-of-order members come out sorted, and of a
            // repeated key only the last is written.
            stack.push_back({&v, RepairedOrder(v), 0});
          }
          return true;
      }
      return true;
    };
    // A scalar or an empty container is finished here and leaves the stack empty, so the loop does
    // not run.
    if (!start(root)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const bool array = f.v->kind == Value::Kind::Array;
      // An empty order means members is already sorted, so its own size counts.
      const std::size_t count =
          array ? f.v->items.size() : (f.order.empty() ? f.v->members.size() : f.order.size());
      if (f.i == count) {
        Close(array ? ']' : '}');
        stack.pop_back();
        continue;
      }
      Separate(f.i == 0);
      const Value* child = nullptr;
      if (array) {
        child = &f.v->items[f.i];
      } else {
        const Value::Member& m = f.order.empty() ? f.v->members[f.i] : *f.order[f.i];
        AppendQuoted(out, m.first);
        Colon();
        child = &m.second;
      }
      // Moves on before start, whose push may relocate the frames and leave f dangling.
      ++f.i;
      if (!start(*child)) return false;  // may grow the stack: f is not used after this
    }
    return true;
  }

  bool indented_;
  // Only a view: the indent text has to outlive the writer, which it does within the single call
  // of the Write function below.
  std::string_view indent_;
  // Shared by records, lists and free-typed values, so a value inside a record continues at the
  // record's indentation.
  int depth_ = 0;
};

}  // namespace

etc::Result<std::string> Write(const TypeInfo& type, const void* value, bool indented,
                               std::string_view indent) {
  Writer w(indented, indent);
  // On failure the partial output is dropped with the writer, and only the message reaches the
  // caller.
  if (!w.Write(type, value)) return etc::Error{std::move(w.error)};
  // The explicit move is needed because a member of a local object is not moved from automatically
  // on return.
  return std::move(w.out);
}

}  // namespace velmor_rest::json::detail
