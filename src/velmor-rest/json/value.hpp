#pragma once
// A JSON value whose type is not fixed by its record (a free-typed member such as a
// structured-data stock-keeping unit), and its printed form.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor_rest::json {

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Kind kind = Kind::Null;  // Null is also "absent"
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object: ascending byte order of keys, each key once

  Value() = default;
  // Copying and destroying walk the tree with a heap stack: a parsed value may nest thousands
  // of levels, more than a request thread's stack should hold in recursive calls.
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value Bool(bool b);
  static Value Number(double d);
  static Value String(std::string s);
  static Value Array(std::vector<Value> elements);
  static Value Object();

  bool IsNull() const noexcept { return kind == Kind::Null; }
  // Sets key to v in an object (a null value becomes an empty object first); keys stay sorted
  // and an existing key is replaced.
  void Set(std::string key, Value v);
  // The member named key, or nullptr.
  const Value* Find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);
};

// The default printed form of a value of any JSON type: "<nil>" for absent, texts unchanged,
// numbers in shortest form (plain for magnitudes in [0.0001, 1e6), else exponent form with at
// least two exponent digits), "[a b]" for lists and "map[k:v ...]" with sorted keys for objects.
std::string PrintValue(const Value& value);

}  // namespace velmor_rest::json
