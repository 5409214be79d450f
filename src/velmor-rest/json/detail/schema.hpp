#pragma once
// The runtime description of a type the codec reads and writes, made once per C++ type from its
// Boost.Describe member list. The reader and writer work on this table alone, so the header
// templates stay small and the parsing code is compiled once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include "velmor-rest/json/describe.hpp"
#include "velmor-rest/json/value.hpp"

namespace velmor_rest::json::detail {

enum class Kind : std::uint8_t {
  String,
  Bool,
  Int,
  Int64,
  Float,
  Double,
  Value,
  Record,
  List,     // std::vector<T>
  OptList,  // std::optional<std::vector<T>>
};

struct TypeInfo;

struct Member {
  std::string_view key;  // as declared
  std::string folded;    // key under simple case folding
  std::string quoted;    // key as a JSON string literal
  std::size_t offset = 0;
  const TypeInfo* type = nullptr;
};

struct TypeInfo {
  Kind kind{};
  std::string name;             // the type as reader errors name it
  std::vector<Member> members;  // Record, in declaration order
  // List: the element; OptList: the std::vector inside.
  const TypeInfo* elem = nullptr;
  // List operations.
  void (*clear)(void* list) = nullptr;
  void* (*append)(void* list) = nullptr;  // a new default element
  std::size_t (*size)(const void* list) = nullptr;
  const void* (*at)(const void* list, std::size_t i) = nullptr;
  // OptList operations.
  void (*reset)(void* opt) = nullptr;
  void* (*engage)(void* opt) = nullptr;           // present and empty; gives the vector
  const void* (*get)(const void* opt) = nullptr;  // the vector, or nullptr when absent
};

// Fills in what a record's table needs beyond its members: its name, folded and quoted keys.
void FinishRecord(TypeInfo& info, const std::type_info& type);

template <class T>
const TypeInfo& TypeOf();

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptVector : std::false_type {};
template <class T, class A>
struct IsOptVector<std::optional<std::vector<T, A>>> : std::true_type {};

template <class>
inline constexpr bool kUnsupported = false;

template <class T>
constexpr std::string_view KeyOf(std::string_view field) {
  if constexpr (requires { T::kJsonKeys; }) {
    for (const KeyOverride& o : T::kJsonKeys) {
      if (o.field == field) return o.key;
    }
  }
  return field;
}

// Every override must name a member, so a misspelt one cannot silently fall back to the
// member's own name.
template <class T, class Described>
consteval bool OverridesNameMembers() {
  if constexpr (requires { T::kJsonKeys; }) {
    for (const KeyOverride& o : T::kJsonKeys) {
      bool found = false;
      boost::mp11::mp_for_each<Described>([&](auto d) { found = found || o.field == d.name; });
      if (!found) return false;
    }
  }
  return true;
}

template <class T>
TypeInfo MakeTypeInfo() {
  TypeInfo t;
  if constexpr (std::is_same_v<T, std::string>) {
    t.kind = Kind::String;
    t.name = "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    t.kind = Kind::Bool;
    t.name = "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    t.kind = Kind::Int;
    t.name = "int";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    t.kind = Kind::Int64;
    t.name = "int64";
  } else if constexpr (std::is_same_v<T, float>) {
    t.kind = Kind::Float;
    t.name = "float32";
  } else if constexpr (std::is_same_v<T, double>) {
    t.kind = Kind::Double;
    t.name = "float64";
  } else if constexpr (std::is_same_v<T, Value>) {
    t.kind = Kind::Value;
    t.name = "any";
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no addressable elements");
    t.kind = Kind::List;
    t.elem = &TypeOf<E>();
    t.name = "[]" + t.elem->name;
    t.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    t.append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    t.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    t.at = [](const void* p, std::size_t i) -> const void* {
      return static_cast<const T*>(p)->data() + i;
    };
  } else if constexpr (IsOptVector<T>::value) {
    using V = typename T::value_type;
    t.kind = Kind::OptList;
    t.elem = &TypeOf<V>();
    t.name = t.elem->name;
    t.reset = [](void* p) { static_cast<T*>(p)->reset(); };
    t.engage = [](void* p) -> void* {
      T& o = *static_cast<T*>(p);
      if (o) {
        o->clear();
      } else {
        o.emplace();
      }
      return &*o;
    };
    t.get = [](const void* p) -> const void* {
      const T& o = *static_cast<const T*>(p);
      return o ? &*o : nullptr;
    };
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    using Described = boost::describe::describe_members<T, boost::describe::mod_public |
                                                               boost::describe::mod_inherited>;
    static_assert(OverridesNameMembers<T, Described>(),
                  "kJsonKeys names a member the record does not have");
    t.kind = Kind::Record;
    // Offsets are measured on a real object, so any layout the compiler picks is fine.
    const T probe{};
    const char* base = reinterpret_cast<const char*>(&probe);
    boost::mp11::mp_for_each<Described>([&](auto d) {
      using M = std::remove_cvref_t<decltype(probe.*d.pointer)>;
      Member m;
      m.key = KeyOf<T>(d.name);
      m.offset =
          static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*d.pointer)) - base);
      m.type = &TypeOf<M>();
      t.members.push_back(std::move(m));
    });
    FinishRecord(t, typeid(T));
  } else {
    static_assert(kUnsupported<T>, "the JSON codec does not handle this type");
  }
  return t;
}

// A record may not contain itself, even through a list: its table would be needed while it is
// being made.
template <class T>
const TypeInfo& TypeOf() {
  static const TypeInfo info = MakeTypeInfo<T>();
  return info;
}

}  // namespace velmor_rest::json::detail
