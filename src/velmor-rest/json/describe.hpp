#pragma once
// What a record tells the codec about itself, beyond its Boost.Describe member list.
#include <string_view>

#include <boost/describe.hpp>

namespace velmor_rest::json {

// A member whose JSON key differs from its C++ name. A record lists these in a static
// constexpr array named kJsonKeys; members not listed use their own name as the key.
struct KeyOverride {
  std::string_view field;
  std::string_view key;
};

}  // namespace velmor_rest::json
