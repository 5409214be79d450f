#include "velmor-rest/json/detail/schema.hpp"

#include <boost/core/demangle.hpp>

#include "velmor-rest/json/detail/fold.hpp"
#include "velmor-rest/json/detail/text.hpp"

namespace velmor_rest::json::detail {

void FinishRecord(TypeInfo& info, const std::type_info& type) {
  // Errors name a record by its own name, without its namespace.
  std::string name = boost::core::demangle(type.name());
  if (name.find('<') == std::string::npos) {
    const std::size_t colon = name.rfind("::");
    if (colon != std::string::npos) name.erase(0, colon + 2);
  }
  info.name = std::move(name);
  for (Member& m : info.members) {
    FoldKey(m.key, m.folded);
    AppendQuoted(m.quoted, m.key);
  }
}

}  // namespace velmor_rest::json::detail
