#pragma once
// Records and helpers shared by the codec tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-rest/json/codec.hpp"

namespace velmor_rest::json::testing {

struct Inner {
  std::string Name;
  int Count = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (Name, Count))

struct Req {
  std::string Url;
  int Count = 0;
  std::optional<std::vector<std::string>> Tags;
  Inner Config;

  static constexpr KeyOverride kJsonKeys[] = {{"Config", "config"}};
};
BOOST_DESCRIBE_STRUCT(Req, (), (Url, Count, Tags, Config))

struct Wide {
  bool Flag = false;
  std::int64_t Big = 0;
  float Price = 0;
  double Ratio = 0;
  std::vector<Inner> Items;
  Value Any;
};
BOOST_DESCRIBE_STRUCT(Wide, (), (Flag, Big, Price, Ratio, Items, Any))

// Keys outside ASCII, and two members whose keys differ only in case.
struct Folds {
  std::string Sku;
  std::string Key;
  std::string Greek;
  std::string Cyr;
  std::string A;
  std::string B;

  static constexpr KeyOverride kJsonKeys[] = {
      {"Greek", "σοφία"}, {"Cyr", "привет"}, {"A", "name"}, {"B", "Name"}};
};
BOOST_DESCRIBE_STRUCT(Folds, (), (Sku, Key, Greek, Cyr, A, B))

struct Empty {};
BOOST_DESCRIBE_STRUCT(Empty, (), ())

struct Layout {
  std::string Name;
  std::vector<Inner> Items;
  std::optional<std::vector<int>> Absent;
  std::vector<int> None;
  Empty Nothing;
  Value Map;
};
BOOST_DESCRIBE_STRUCT(Layout, (), (Name, Items, Absent, None, Nothing, Map))

enum class Mode { Stream, Whole };

template <class T>
inline velmor_rest::etc::MaybeError ReadAs(Mode mode, std::string_view in, T& out) {
  return mode == Mode::Stream ? DecodeStream(in, out) : ReadWhole(in, out);
}

template <class T>
std::string Compact(const T& v) {
  auto out = WriteCompact(v);
  if (!out) return "write failed: " + out.error().text;
  return *out;
}

inline std::string Nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// Each row reads `in` into a record that first read `prefill`, then compares the error text
// and the whole record, written back compactly.
}  // namespace velmor_rest::json::testing
