/*
 * Checks the text that the logging helpers write to standard error and the text they return.
 * Standard error is captured around a single call, and the record is then compared from its 21st
 * character on, because the date and time before it change from run to run. One test checks that
 * varying prefix by pattern instead.
 */
#include "velmor-rest/etc/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace velmor_rest::etc {
namespace {

// Runs fn with standard error captured and returns what it wrote.
template <class Fn>
std::string captureStderr(Fn fn) {
  // GoogleTest allows one capture of standard error at a time, so fn must not start another.
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(LogRecords, CarryDateTimeAndTag) {
  std::string out = captureStderr([] { LogStr("AB", "x"); });
  // regex_match has to consume the whole output, so a second record or a missing newline fails
  // too.
  EXPECT_TRUE(
      std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Log\]: AB @ x\n)")))
      << out;
}

TEST(LogRecords, TextsOfEachOperation) {
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string record;  // after the date and time
    std::string result;
  };
  const Case cases[] = {
      {"OkLog",
       [] {
         OkLog(".");
         return std::string();
       },
       "[OK]: .", ""},
      {"AokLog",
       [] {
         AokLog("up");
         return std::string();
       },
       "[Velmor-OK]: up", ""},
      {"FuncRun", [] { return FuncRun("m1", "pkg.F "); }, "[Log]: m1 @  Function Run from pkg.F  ",
       " Function Run from pkg.F  "},
      {"FuncRunErr", [] { return FuncRunErr("m1", "why"); },
       "[Log]: m1 @  Function Run Error in why ", " Function Run Error in why "},
      {"JsonFormatErr", [] { return JsonFormatErr("w", "/p"); },
       "[Log]: w @  Json Format mismatches in /p ", " Json Format mismatches in /p "},
      {"LogErr", [] { return LogErr("m2", "Query issue. ", Error{"boom"}).text; },
       "[Cnd]: m2 @ Query issue.  * boom", "Query issue.  * boom"},
      {"ErrLog", [] { return ErrLog("x", Error{"y"}).text; }, "[Error]: x (Err): y",
       "[Error]: x (Err): y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result;
    std::string out = captureStderr([&] { result = c.run(); });
    // Date, blank, time and blank take 10 + 1 + 8 + 1 = 20 characters. The assertion comes first
    // because substr(20) throws on a shorter string.
    ASSERT_GE(out.size(), 20u);
    EXPECT_EQ(out.substr(20), c.record + "\n");
    EXPECT_EQ(result, c.result);
  }
}

TEST(LogRecords, AbsentErrorIsReportedFirst) {
  std::string result;
  std::string out =
      captureStderr([&] { result = LogErr("m2", "Query issue. ", std::nullopt).text; });
  EXPECT_EQ(result, "Query issue.  * ");
  auto firstEnd = out.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_EQ(out.substr(20, firstEnd - 20), "========= Fatal: error is nil ==========");
  // Two records are expected, a notice and then the usual one, and the second carries its own
  // 20-character prefix after the newline.
  EXPECT_EQ(out.substr(firstEnd + 1 + 20), "[Cnd]: m2 @ Query issue.  * \n");

  out = captureStderr([&] { result = ErrLog("x", std::nullopt).text; });
  EXPECT_EQ(result, "[Error]: x (Err): ");
}

}  // namespace
}  // namespace velmor_rest::etc
