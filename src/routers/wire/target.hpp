#pragma once
// Request targets: splitting into path and query, percent-decoding, and the query keys.
#include <string>
#include <string_view>

#include "routers/wire/context.hpp"
#include "velmor-rest/etc/result.hpp"

namespace routers {

// Fills target, rawPath, path and rawQuery of the request from a request target in origin form
// ("/a?b"), absolute form ("http://host/a?b") or "*". A target with a control byte or a bad
// percent-escape in its path is refused.
[[nodiscard]] velmor_rest::etc::MaybeError FillTarget(Request& req, std::string_view target);

// The path percent-escaped the canonical way: only "?" and bytes outside the unreserved and
// sub-delimiter set are escaped, with upper-case hexadecimal digits.
[[nodiscard]] std::string EscapePath(std::string_view decoded);

// The path the router matches: the path as sent when its escapes differ from the canonical
// encoding ("/item%2Durl-scrap"), otherwise the decoded path.
[[nodiscard]] std::string_view RoutingPath(const Request& req);

// True when the query string holds the key, with or without a value. Keys are unescaped in
// query mode ("+" is a blank); a part holding ";" or a bad escape counts as no key.
[[nodiscard]] bool QueryHasKey(std::string_view rawQuery, std::string_view key);

}  // namespace routers
