/*
 * Checks the printed blocks, returned errors and exit status of the error reporters, along with
 * the path and stack-frame helpers. Standard output is captured around calls that return. Calls
 * that end the process run as death tests in a child process, whose standard error is matched
 * against a pattern and whose status must be 100.
 */
#include "velmor-rest/etc/fatal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor_rest::etc {
namespace {

// Kept out of line so that it has a stack frame of its own; merged into the test body, frame 2
// would be a different function.
[[gnu::noinline]] Error callMyErrFromHere(const MaybeError& err) {
  return MyErr("pos", err, false);
}

TEST(MyErr, ReturnsMessageAndPrintsBlock) {
  testing::internal::CaptureStdout();
  Error e = callMyErrFromHere(Error{"boom"});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.text, "Error: boom");
  EXPECT_TRUE(out.starts_with("[MyErr] Position ->  pos " + std::string(40, '=') +
                              "\nError: boom \n\n  2.File: "))
      << out;
  // Frame 2 is the function that called MyErr, with its file and line.
  EXPECT_NE(out.find("fatal_test.cpp - "), std::string::npos) << out;
  EXPECT_NE(out.find("func: "), std::string::npos);
  EXPECT_TRUE(out.ends_with(std::string(80, '=') + "\n"));
}

TEST(MyErr, AbsentErrorNeverEnds) {
  testing::internal::CaptureStdout();
  // The last argument is true, yet the call has to return, or the lines below would not run.
  Error e = MyErr("", std::nullopt, true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.text, "ERROR is Nil: Wrong Error Check: Check err != OR err == is correct !  ");
  EXPECT_TRUE(out.starts_with("[MyErr] Position ->   " + std::string(40, '=') + "\n"));
}

TEST(MyErrDeathTest, PresentErrorWithEoutExits100) {
  EXPECT_EXIT(MyErr("h", Error{"down"}, true), testing::ExitedWithCode(100),
              "\\[FATAL-ERROR\\] : EXIT 100");
}

TEST(LogFatalDeathTest, RecordAndExit100) {
  EXPECT_EXIT(LogFatal("WERQRRQERQW", "conf/x  File NOT exist", Error{"open: no such file"}),
              testing::ExitedWithCode(100),
              "\\[Fatal\\]: WERQRRQERQW @ conf/x  File NOT exist \\* open: no such file");
}

TEST(ChopPath, AfterLastSlash) {
  EXPECT_EQ(chopPath("a/b/c.x"), "c.x");
  EXPECT_EQ(chopPath("c.x"), "c.x");
  EXPECT_EQ(chopPath(""), "");
}

TEST(Whereami, FrameBeyondOutermostIsEmpty) {
  testing::internal::CaptureStdout();
  // No real stack is this deep, so file and function print empty and the line as 0.
  whereami(100000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  100000.File:  - 0  \n   func:  \n");
}

}  // namespace
}  // namespace velmor_rest::etc
