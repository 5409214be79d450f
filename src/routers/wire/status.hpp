#pragma once
// Status codes as they appear on an HTTP/1.x status line.
#include <string>
#include <string_view>

namespace routers {

// The standard reason phrase of the code, or empty for a code without one.
[[nodiscard]] std::string_view StatusReason(int code);

// The reason shown on the status line: the standard phrase, else "status code N" (codes 100-999).
[[nodiscard]] std::string StatusText(int code);

// "HTTP/1.1 404 Not Found\r\n"; proto is "HTTP/1.0" or "HTTP/1.1".
[[nodiscard]] std::string StatusLine(std::string_view proto, int code);

// Codes a status line can carry.
[[nodiscard]] constexpr bool ValidStatus(int code) { return code >= 100 && code <= 999; }

}  // namespace routers
