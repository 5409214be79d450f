#pragma once
// The syntax check that runs over a JSON value before anything is read from it.
#include <cstddef>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace velmor_rest::json::detail {

// Deepest nesting of objects and lists accepted; one more level is a syntax error.
inline constexpr std::size_t kMaxDepth = 10000;

enum class ReadMode : unsigned char {
  Stream,  // one value from the start; what follows it is neither read nor checked
  Whole,   // exactly one value, then only white space
};

struct ScanResult {
  std::size_t end = 0;  // one past the value's last byte
  etc::MaybeError error;
};

// Checks the value at the start of text (after white space). Errors: "EOF" and
// "unexpected EOF" (Stream), "unexpected end of JSON input" (Whole), and
// "invalid character 'c' <context>".
[[nodiscard]] ScanResult Scan(std::string_view text, ReadMode mode);

}  // namespace velmor_rest::json::detail
