#pragma once
// The order in which an object Value's members are written and printed.
#include <vector>

#include "velmor-rest/json/value.hpp"

namespace velmor_rest::json::detail {

// Empty when the members already are in ascending byte order of keys with each key once (the
// reader and Value::Set keep them so); otherwise, for members filled in directly, that order
// with the last of equal keys kept.
std::vector<const Value::Member*> RepairedOrder(const Value& object);

}  // namespace velmor_rest::json::detail
