#pragma once
// Unicode simple case folding of object keys, for the case-insensitive key match.
#include <string>
#include <string_view>

namespace velmor_rest::json::detail {

// Replaces out with key under simple case folding (K, k and the Kelvin sign fold alike, as do
// S, s and the long s). Bytes outside well-formed UTF-8 fold as U+FFFD.
void FoldKey(std::string_view key, std::string& out);

}  // namespace velmor_rest::json::detail
