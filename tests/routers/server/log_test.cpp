/*
 * Checks the exact text the server logs: timestamps, whole JSON records and quoted strings, and
 * that the fatal call ends the process. Times are built from fixed Unix seconds by at() and
 * printed in the local zone, so the tests that show one first put a LocalZone in place. Expected
 * strings are compared in full, which fixes key order, escapes and the final newline.
 */
#include "routers/server/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace routers::server {
namespace {

// Sets TZ for one scope and puts the earlier state back at its end. TZ belongs to the whole
// process, so nothing else may rely on local time in another thread meanwhile. tzset makes the C
// library pick up each change.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    const char* old = std::getenv("TZ");
    // Copied before setenv runs, because the pointer from getenv may not survive a change of the
    // variable.
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    // An unset TZ differs from an empty one, so had_ decides whether to restore the value or
    // remove the variable.
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::chrono::system_clock::time_point at(std::int64_t unixSeconds, std::int64_t nanos) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unixSeconds) + std::chrono::nanoseconds(nanos)));
}

TEST(Rfc3339Nano, TrailingZerosDroppedZoneShown) {
  struct Case {
    const char* tz;
    std::int64_t nanos;
    std::string_view text;
  };
  // 1704164645 is 2024-01-02T03:04:05 UTC. POSIX zone strings count westward, so "XYZ-2" is two
  // hours ahead and prints +02:00, while "ABC+5:30" is behind and lands on the previous day at
  // 21:34:05.
  const Case cases[] = {
      {"UTC", 0, "2024-01-02T03:04:05Z"},
      {"UTC", 123400000, "2024-01-02T03:04:05.1234Z"},
      {"UTC", 1, "2024-01-02T03:04:05.000000001Z"},
      {"XYZ-2", 500000000, "2024-01-02T05:04:05.5+02:00"},
      {"ABC+5:30", 0, "2024-01-01T21:34:05-05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LocalZone zone(c.tz);
    EXPECT_EQ(Rfc3339Nano(at(1704164645, c.nanos)), c.text);
  }
}

TEST(LogRecord, KeysInOrderOnOneLine) {
  LocalZone zone("UTC");
  // The directory is cut from the file path, and the line number is written as a string.
  EXPECT_EQ(LogRecord(at(1704164645, 250000000), "FATAL", "/src/routers/router_init.cpp", 42,
                      "listen tcp 127.0.0.1:80: bind: Address already in use", false),
            "{\"time\":\"2024-01-02T03:04:05.25Z\",\"level\":\"FATAL\",\"prefix\":\"velmor\","
            "\"file\":\"router_init.cpp\",\"line\":\"42\",\"message\":\"listen tcp "
            "127.0.0.1:80: bind: Address already in use\"}\n");
  // The last argument turns colour on: raw escape bytes surround the level only, underlined red
  // for FATAL and plain red for ERROR.
  EXPECT_EQ(LogRecord(at(1704164645, 0), "FATAL", "a.cpp", 7, "x", true),
            "{\"time\":\"2024-01-02T03:04:05Z\",\"level\":\"\x1b[31;4mFATAL\x1b[0m\","
            "\"prefix\":\"velmor\",\"file\":\"a.cpp\",\"line\":\"7\",\"message\":\"x\"}\n");
  EXPECT_EQ(LogRecord(at(1704164645, 0), "ERROR", "a.cpp", 7, "x", true),
            "{\"time\":\"2024-01-02T03:04:05Z\",\"level\":\"\x1b[31mERROR\x1b[0m\","
            "\"prefix\":\"velmor\",\"file\":\"a.cpp\",\"line\":\"7\",\"message\":\"x\"}\n");
}

TEST(QuoteText, BackslashEscapes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Valid UTF-8 passes unchanged, but a lone \xFF is not valid and becomes a hex escape. U+2028 is
  // valid and is escaped all the same.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l1\nl2\tx\r", "\"l1\\nl2\\tx\\r\""},
      {std::string_view("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xC3\xA9 \xE2\x87\xA8", "\"caf\xC3\xA9 \xE2\x87\xA8\""},
      {"bad \xFF byte", "\"bad \\xff byte\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"<&>", "\"<&>\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QuoteText(c.in), c.out);
  }
}

TEST(ServerFatal, EndsTheProcessWithStatusOne) {
  // The call runs in a child process, so the test program itself lives on. The empty pattern
  // accepts whatever is written to stderr.
  EXPECT_EXIT(ServerFatal("serving stopped"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace routers::server
