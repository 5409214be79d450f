#pragma once
// The server's own logger: JSON records on standard output for errors and the fatal end of
// serving, and plain "<prefix>: <message>" lines for faults of single connections.
#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

namespace routers::server {

// The logger's name: the "prefix" of its records and of the server's error lines.
inline constexpr std::string_view kLoggerName = "velmor";

// One record: {"time","level","prefix","file","line","message"} in that order, then a line break.
// With colour the level is wrapped in ANSI sequences (red; FATAL also underlined).
[[nodiscard]] std::string LogRecord(std::chrono::system_clock::time_point when,
                                    std::string_view level, std::string_view file, int line,
                                    std::string_view message, bool colour);

// Local time in RFC 3339 form with up to nine fractional digits, trailing zeros dropped.
[[nodiscard]] std::string Rfc3339Nano(std::chrono::system_clock::time_point when);

// The text as a double-quoted string with backslash escapes.
[[nodiscard]] std::string QuoteText(std::string_view text);

// Writes an ERROR record for the caller's file and line.
void ServerError(std::string_view message,
                 std::source_location where = std::source_location::current());

// Writes a FATAL record for the caller's file and line, then ends the process with status 1
// without running clean-up steps.
[[noreturn]] void ServerFatal(std::string_view message,
                              std::source_location where = std::source_location::current());

// "<prefix>: <message>\n" on standard output, without a time stamp.
void ServerNotice(std::string_view message);

}  // namespace routers::server
