#pragma once
// The JSON codec: reads and writes every described record, and a few plain types, by the
// system's JSON rules.
//
// Reading: the syntax of the whole value is checked before anything is set. Keys match a
// member's key exactly, else by simple case folding (first member in declaration order); unknown
// keys are skipped; a later duplicate wins; null leaves a member unchanged, except that it makes
// a list absent and a free-typed Value null. A value of the wrong kind is skipped, reading goes
// on, and the first such mismatch is the error ("json: cannot unmarshal ..."). An array replaces
// a list's content; an object read into a nested record sets only the members it names.
//
// Writing: members in declaration order, none left out; HTML-safe string escaping; an absent
// list as null; shortest float forms; a non-finite number fails the whole write.
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"
#include "velmor-rest/json/describe.hpp"
#include "velmor-rest/json/detail/scan.hpp"
#include "velmor-rest/json/detail/schema.hpp"
#include "velmor-rest/json/value.hpp"

namespace velmor_rest::json {

namespace detail {

[[nodiscard]] etc::MaybeError Read(std::string_view text, ReadMode mode, const TypeInfo& type,
                                   void* out);
// indent is used only when indented.
[[nodiscard]] etc::Result<std::string> Write(const TypeInfo& type, const void* value, bool indented,
                                             std::string_view indent);

}  // namespace detail

// Reads one value from the start of body (after white space) and ignores whatever follows it,
// unchecked. An empty or blank body gives "EOF", a value cut short "unexpected EOF".
template <class T>
[[nodiscard]] etc::MaybeError DecodeStream(std::string_view body, T& out) {
  return detail::Read(body, detail::ReadMode::Stream, detail::TypeOf<T>(), &out);
}

// Reads text that holds exactly one value with nothing but white space after it.
template <class T>
[[nodiscard]] etc::MaybeError ReadWhole(std::string_view text, T& out) {
  return detail::Read(text, detail::ReadMode::Whole, detail::TypeOf<T>(), &out);
}

// No white space between tokens, no line break at the end.
template <class T>
[[nodiscard]] etc::Result<std::string> WriteCompact(const T& value) {
  return detail::Write(detail::TypeOf<T>(), &value, false, {});
}

// One indent per nesting level, "key": value, empty objects and lists as {} and [], no line
// break at the end.
template <class T>
[[nodiscard]] etc::Result<std::string> WriteIndented(const T& value, std::string_view indent) {
  return detail::Write(detail::TypeOf<T>(), &value, true, indent);
}

}  // namespace velmor_rest::json
