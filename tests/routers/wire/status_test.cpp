/*
 * Checks the status line builder and the range check for status codes. StatusLine takes the
 * protocol text and a code and returns the complete line with its closing CRLF; codes without a
 * standard reason phrase get "status code N" in its place.
 */
#include "routers/wire/status.hpp"

#include <gtest/gtest.h>

namespace routers {
namespace {

TEST(StatusLine, StandardReasonElseStatusCodeN) {
  struct Case {
    std::string_view proto;
    int code;
    std::string_view line;
  };
  // The protocol is copied through as given, as the HTTP/1.0 case shows. 299 and 509 lie among the
  // usual classes but have no standard phrase, so they get the fallback just like 600 or 999: what
  // counts is the phrase, not the range.
  const Case cases[] = {
      {"HTTP/1.1", 200, "HTTP/1.1 200 OK\r\n"},
      {"HTTP/1.0", 204, "HTTP/1.0 204 No Content\r\n"},
      {"HTTP/1.1", 404, "HTTP/1.1 404 Not Found\r\n"},
      {"HTTP/1.1", 405, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"HTTP/1.1", 431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"HTTP/1.1", 500, "HTTP/1.1 500 Internal Server Error\r\n"},
      {"HTTP/1.1", 505, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {"HTTP/1.1", 507, "HTTP/1.1 507 Insufficient Storage\r\n"},
      {"HTTP/1.1", 508, "HTTP/1.1 508 Loop Detected\r\n"},
      {"HTTP/1.1", 418, "HTTP/1.1 418 I'm a teapot\r\n"},
      {"HTTP/1.1", 103, "HTTP/1.1 103 Early Hints\r\n"},
      {"HTTP/1.1", 308, "HTTP/1.1 308 Permanent Redirect\r\n"},
      {"HTTP/1.1", 511, "HTTP/1.1 511 Network Authentication Required\r\n"},
      {"HTTP/1.1", 600, "HTTP/1.1 600 status code 600\r\n"},
      {"HTTP/1.1", 604, "HTTP/1.1 604 status code 604\r\n"},
      {"HTTP/1.1", 700, "HTTP/1.1 700 status code 700\r\n"},
      {"HTTP/1.1", 709, "HTTP/1.1 709 status code 709\r\n"},
      {"HTTP/1.1", 800, "HTTP/1.1 800 status code 800\r\n"},
      {"HTTP/1.1", 999, "HTTP/1.1 999 status code 999\r\n"},
      {"HTTP/1.1", 100, "HTTP/1.1 100 Continue\r\n"},
      {"HTTP/1.1", 299, "HTTP/1.1 299 status code 299\r\n"},
      {"HTTP/1.1", 509, "HTTP/1.1 509 status code 509\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(StatusLine(c.proto, c.code), c.line);
  }
}

// The bounds are inclusive: 100 and 999 pass, while 99 and 1000 fail. Zero and negative numbers
// fail too.
TEST(ValidStatus, OnlyThreeDigitCodes) {
  EXPECT_FALSE(ValidStatus(0));
  EXPECT_FALSE(ValidStatus(99));
  EXPECT_TRUE(ValidStatus(100));
  EXPECT_TRUE(ValidStatus(999));
  EXPECT_FALSE(ValidStatus(1000));
  EXPECT_FALSE(ValidStatus(-200));
}

}  // namespace
}  // namespace routers
