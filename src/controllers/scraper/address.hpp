#pragma once
// The item address as the page step reads it: percent-decoding and the host as written.
#include <optional>
#include <string>
#include <string_view>

namespace controllers::scraper {

// Query-component decoding: "%XY" becomes its byte, "+" a blank; nullopt when a "%" is not
// followed by two hexadecimal digits.
std::optional<std::string> QueryUnescape(std::string_view text);

// "%20" becomes "+" first, then QueryUnescape; the empty text when decoding fails.
std::string DecodeItemUrl(std::string_view itemUrl);

// The host of an address as written there: the authority after "//" up to "/", "?" or "#",
// without user information (cut at the last "@"), with its port; empty without an authority.
// Deliberately lenient: decoded addresses often hold blanks or raw non-ASCII bytes.
std::string HostAsWritten(std::string_view address);

}  // namespace controllers::scraper
