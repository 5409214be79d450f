// The server as a process: the started line a supervisor reads the port from, the finish lines,
// and the fatal record with exit status 1 when the address is taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "support/http_client.hpp"
#include "support/service_process.hpp"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory in which its service processes run. TearDown comes after the
// locals of the test body are destroyed, so the ServiceProcess objects are gone before the
// directory is removed.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char tmpl[] = "/tmp/velmor-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  test_support::ServiceOptions options(std::vector<std::string> args) const {
    test_support::ServiceOptions o;
    // HELLO_SERVER_BINARY is a macro that has to be defined when this test is compiled.
    o.binary = HELLO_SERVER_BINARY;
    o.args = std::move(args);
    o.workDir = dir_;
    return o;
  }

  std::string dir_;
};

TEST_F(ProcessTest, ServesAndWritesFinishLines) {
  test_support::ServiceProcess service(options({"127.0.0.1:0"}));
  ASSERT_EQ(service.error(), "");
  ASSERT_TRUE(service.WaitStarted()) << service.Stdout() << service.Stderr();
  EXPECT_EQ(service.address(), "127.0.0.1:" + std::to_string(service.port()));

  std::string base = "http://127.0.0.1:" + std::to_string(service.port());
  auto hello = test_support::Post(base + "/hello?x=1", "{}");
  ASSERT_EQ(hello.error, "");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hello");
  EXPECT_EQ(hello.Headers("Vary"), std::vector<std::string>{"Origin"});
  // No route matches, yet the request must still appear among the finish lines, with status 404.
  auto missing = test_support::Post(base + "/nope", "");
  EXPECT_EQ(missing.status, 404);

  std::string out = service.Stdout();
  std::string lines = "⇨ http server started on " + service.address() +
                      "\nFinish >> method=POST, uri=/hello?x=1, status=200 \n"
                      "Finish >> method=POST, uri=/nope, status=404 \n";
  // Only the end of the output is compared, since other text comes before the started line. The
  // size check keeps the subtraction below from wrapping around.
  ASSERT_GE(out.size(), lines.size());
  EXPECT_EQ(out.substr(out.size() - lines.size()), lines);
}

TEST_F(ProcessTest, TakenAddressEndsWithFatalRecordAndStatusOne) {
  test_support::ServiceProcess first(options({"127.0.0.1:0"}));
  ASSERT_TRUE(first.WaitStarted());
  // Both run in the same directory: the second gets its own capture files.
  auto o = options({first.address()});
  // Without separate paths the two processes would share capture files, and the record searched
  // for below could be mixed with the first one's output.
  o.stdoutPath = dir_ + "/second.stdout";
  o.stderrPath = dir_ + "/second.stderr";
  test_support::ServiceProcess taken(o);
  EXPECT_EQ(taken.WaitExit(), 1);
  std::string out = taken.Stdout();
  // The record is the last thing printed, so the search runs from the end.
  std::size_t start = out.rfind("{\"time\"");
  ASSERT_NE(start, std::string::npos) << out;
  // Time and line number vary and are matched by shape; the fraction may be missing, since
  // trailing zeros are dropped. The file is the one that calls ServerFatal. regex_match has to
  // cover the rest of the output, so nothing may follow the record.
  std::regex record(
      "\\{\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,9})?(Z|[+-]\\d\\d:\\d\\d)"
      "\","
      "\"level\":\"FATAL\",\"prefix\":\"velmor\",\"file\":\"hello_server_main.cpp\","
      "\"line\":\"\\d+\",\"message\":\"listen tcp " +
      first.address() + ": bind: Address already in use\"\\}\n");
  EXPECT_TRUE(std::regex_match(out.substr(start), record)) << out.substr(start);
  // The failed second start must not disturb the process that owns the address.
  EXPECT_TRUE(first.running());
}

}  // namespace
