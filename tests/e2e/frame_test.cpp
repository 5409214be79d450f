// The service frame as a process: the start record, the configuration banner, fatal
// configuration failures (status 100), linking the process-wide database, and the end of
// serving (status 1).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>

#include "e2e/e2e_support.hpp"
#include "support/mariadb_env.hpp"

namespace {

using e2e::LogRecords;
using e2e::Settings;
using e2e::TempDir;

// LogRecords leaves the timestamp out, so this text is compared without one. It is the first
// record in every run of this file, including those that stop on a broken configuration.
constexpr std::string_view kStartRecord = "[Velmor-OK]: Velmor Clustered Framework Started !";
// Closes the "[MyErr] Position" line with 40 signs, while the report as a whole ends with 80; the
// two lengths are not interchangeable.
const std::string kPositionRule(40, '=');

struct Ended {
  // An empty status equals no number, so a run without an exit status fails its EXPECT_EQ instead
  // of passing as 0.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs the binary in dir until it ends by itself.
Ended runToEnd(const std::string& dir) {
  test_support::ServiceProcess proc(e2e::ServiceIn(dir));
  Ended e;
  // The wait comes first, so both outputs are read after the process has ended; read earlier, they
  // could lack its last lines.
  e.status = proc.WaitExit();
  e.out = proc.Stdout();
  e.err = proc.Stderr();
  return e;
}

// Each call gets a fresh directory, so no setting carries over from one row to the next. The
// directory object stays in scope until runToEnd has returned, which is after the process has
// ended.
Ended runWith(const Settings& settings) {
  TempDir dir;
  e2e::WriteConfig(dir.path(), settings);
  return runToEnd(dir.path());
}

// Makes owned strings, so that a list of literals can be compared with the vector from LogRecords,
// length and order included.
std::vector<std::string> records(std::initializer_list<std::string_view> texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

TEST(Frame, RestOffEndsWithStatusZeroAfterTheStartRecord) {
  Ended e = runWith({{"RestOn", "No"}});
  EXPECT_EQ(e.status, 0);
  // Here the raw stream is matched, timestamp included. regex_match must cover the whole text, so
  // a second record or a missing line end fails too.
  static const std::regex kWhole(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Velmor-OK\]: Velmor Clustered Framework Started !\n)");
  EXPECT_TRUE(std::regex_match(e.err, kWhole)) << e.err;
  EXPECT_EQ(e.out, "");
}

TEST(Frame, BannerIsPrintedWhenRestIsOnOrTheApiTypeIsRest) {
  struct Case {
    std::string_view name;
    Settings settings;
    std::string_view selection;  // the selection file; empty for the usual one
    // The complete standard output, not just its start; empty means that the banner must not
    // appear.
    std::string_view out;
  };
  // No row may switch RestOn to the exact "Yes": the process would go on to serve, and the status
  // 0 expected below would not come. The banner with REST switched on is checked in the serving
  // failure test instead.
  const Case cases[] = {
      {"api type Rest with rest off",
       {{"ApiType", "Rest"}, {"RestOn", "No"}, {"RestConnect", "127.0.0.1:9"}},
       "",
       "[==Config file prefix: e2e== REST Connection: 127.0.0.1:9==]\n"},
      {"missing RestConnect",
       {{"ApiType", "Rest"}},
       "",
       "[==Config file prefix: e2e== REST Connection: ==]\n"},
      {"lower-case yes is off", {{"RestOn", "yes"}, {"RestConnect", "127.0.0.1:9"}}, "", ""},
      {"YES with a blank is off", {{"RestOn", "YES "}}, "", ""},
      {"api type in lower case is not Rest", {{"ApiType", "rest"}}, "", ""},
      {"kafka and grpc switches do nothing",
       {{"ApiType", "Kafka"}, {"KafkaOn", "Yes"}, {"gRpcOn", "Yes"}, {"RestOn", "No"}},
       "",
       ""},
      {"a later duplicate key wins",
       {{"ApiType", "Rest"}, {"RestConnect", "first:1"}, {"RestConnect", "second:2"}},
       "",
       "[==Config file prefix: e2e== REST Connection: second:2==]\n"},
      {"selection keys match without regard to case",
       {{"ApiType", "Rest"}},
       R"({"confselect": "e2e", "CONFPOSTFIX": ".json"} trailing text is not read)",
       "[==Config file prefix: e2e== REST Connection: ==]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    e2e::WriteConfig(dir.path(), c.settings);
    // Written after WriteConfig, so that the row's own text replaces the usual selection file.
    if (!c.selection.empty()) e2e::WriteFile(dir.path() + "/conf/config_select.json", c.selection);
    Ended e = runToEnd(dir.path());
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, c.out);
    EXPECT_EQ(LogRecords(e.err), records({kStartRecord}));
  }
}

// Each row breaks one step of loading: finding the selection file, decoding it, then finding and
// decoding the parameter file it names. The failure shows in two places, as a record on standard
// error and as a call trace on standard output.
TEST(Frame, ConfigurationFailuresEndWithStatus100) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> selection;  // absent: no selection file
    std::optional<std::string_view> params;     // absent: no parameter file
    std::string_view record;
  };
  // The service joins both members into the parameter file's name: "e2e" and ".json" give
  // conf/e2e.json, "nope" gives conf/nope.json, and two empty texts leave conf/, the folder
  // itself.
  constexpr std::string_view kSelect = R"({"ConfSelect": "e2e", "ConfPostFix": ".json"})";
  // Rows that fail on the selection still get a valid empty list as the parameter file, so that
  // the selection alone can be the cause.
  const Case cases[] = {
      {"no selection file", std::nullopt, R"([])",
       "[Fatal]: WERQRRQERQW @ conf/config_select.json  File NOT exist * open "
       "conf/config_select.json: no such file or directory"},
      {"selection file is not JSON", "x", R"([])",
       "[Fatal]: ERTFDFDAFA @ conf/config_select.jsonNot Decoded * invalid character 'x' looking "
       "for beginning of value"},
      {"selection file cut short", R"({"ConfSelect":)", R"([])",
       "[Fatal]: ERTFDFDAFA @ conf/config_select.jsonNot Decoded * unexpected EOF"},
      {"selection member of the wrong kind", R"({"ConfSelect": 5})", R"([])",
       "[Fatal]: ERTFDFDAFA @ conf/config_select.jsonNot Decoded * json: cannot unmarshal number "
       "into field ConfSelectRecord.ConfSelect of type string"},
      {"no parameter file", R"({"ConfSelect": "nope", "ConfPostFix": ".json"})", std::nullopt,
       "[Fatal]: WERCASDFAWEF @ conf/nope.json  File NOT exist * open conf/nope.json: no such "
       "file or directory"},
      {"a value given as a number", kSelect, R"([{"Key": "RestOn", "Value": 5}])",
       "[Fatal]: QWERCQQGE @ conf/e2e.jsonNot Decoded * json: cannot unmarshal number into field "
       "Param.Value of type string"},
      {"parameter file holds an object", kSelect, R"({"Key": "RestOn"})",
       "[Fatal]: QWERCQQGE @ conf/e2e.jsonNot Decoded * json: cannot unmarshal object into value "
       "of type []Param"},
      {"empty selection names the folder", R"({"ConfSelect": "", "ConfPostFix": ""})", R"([])",
       "[Fatal]: QWERCQQGE @ conf/Not Decoded * read conf/: is a directory"},
  };
  // The trace names the loader's frame, then its callers, then the closing rule.
  static const std::regex kTrace(
      "  2\\.File: config\\.cpp - \\d+  \\S*/config\\.cpp\n   func: velmor_rest\\.GetXConfig \n"
      "  3\\.File: [^\n]*\n   func: [^\n]*\n  4\\.File: [^\n]*\n   func: [^\n]*\n={80}\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // With intact files these settings would start serving on a port chosen by the system. Status
    // 100 therefore shows that the failed loading stopped the start.
    e2e::WriteConfig(dir.path(), {{"RestOn", "Yes"}, {"RestConnect", "127.0.0.1:0"}});
    // An absent text removes the file that WriteConfig made, which leads to "no such file or
    // directory"; a present one, such as "x", leaves a file that opens and then fails in decoding.
    if (c.selection) {
      e2e::WriteFile(dir.path() + "/conf/config_select.json", *c.selection);
    } else {
      std::remove((dir.path() + "/conf/config_select.json").c_str());
    }
    if (c.params) {
      e2e::WriteFile(dir.path() + "/conf/e2e.json", *c.params);
    } else {
      std::remove((dir.path() + "/conf/e2e.json").c_str());
    }
    Ended e = runToEnd(dir.path());
    EXPECT_EQ(e.status, 100);
    EXPECT_EQ(LogRecords(e.err), records({kStartRecord, c.record}));
    // The whole output has to be the trace, so the banner must not have been printed although
    // RestOn is "Yes". Line numbers and the source folder are left open in the pattern.
    EXPECT_TRUE(std::regex_match(e.out, kTrace)) << e.out;
  }
}

// Rows whose database is never reached: no server is needed.
TEST(Frame, XdbLinkFailuresWithoutAServer) {
  int dead = testsupport::FreeLoopbackPort();
  // Port 0 means that no free port was found; the connection strings below would then be
  // meaningless.
  ASSERT_NE(dead, 0);
  // What may be shown of a connection string: the part after "@tcp" with DBOptionString appended.
  // User and password stand before "@tcp" and so drop out.
  const std::string deadHint = "(127.0.0.1:" + std::to_string(dead) + ")/velmor_test?timeout=2s";
  struct Case {
    std::string_view name;
    std::string dbType;
    std::string connString;
    int status;
    std::string position;      // the text of the position line
    std::string_view errLine;  // the start of the line after it
    std::vector<std::string> records;
  };
  const std::string start(kStartRecord);
  // The position depends on where linking fails: a fixed text for a database that does not answer,
  // the hint for another driver, and nothing where the string has no "@tcp" to cut at. The last
  // row opens without an error, yet the report is still printed; it ends with 0 and without the
  // fatal record.
  const Case cases[] = {
      {"database down",
       "mysql",
       "velmor:Down-Pw-7@tcp(127.0.0.1:" + std::to_string(dead) + ")/velmor_test",
       100,
       "ASDFAERAFE-DATABASE DISCONNECTED",
       "Error: Error 2002 (HY000): ",
       {start, "[FATAL-ERROR] : EXIT 100"}},
      {"driver other than mysql",
       "pgsql",
       "velmor:Driver-Pw-7@tcp(127.0.0.1:" + std::to_string(dead) + ")/velmor_test",
       100,
       deadHint,
       "Error: ",
       {start, "[FATAL-ERROR] : EXIT 100"}},
      {"no @tcp and an unparsable string",
       "mysql",
       "velmor_test",
       100,
       "",
       "Error: ",
       {start, "[FATAL-ERROR] : EXIT 100"}},
      {"no @tcp and a string that opens",
       "mysql",
       "/velmor_test",
       0,
       "",
       "ERROR is Nil: Wrong Error Check: Check err != OR err == is correct !   \n\n",
       {start}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RestOn "No" lets the process end by itself once the link step is over, so the status tells
    // the result of linking alone.
    Ended e = runWith({{"RestOn", "No"},
                       {"XDBOn", "Yes"},
                       {"DbType", c.dbType},
                       {"XDBConnString", c.connString},
                       {"DBOptionString", "?timeout=2s"}});
    EXPECT_EQ(e.status, c.status);
    // An empty position still leaves its blanks: two after the arrow and one before the rule make
    // three in a row.
    std::string positionLine = "[MyErr] Position ->  " + c.position + " " + kPositionRule + "\n";
    // Must be an ASSERT: substr below throws if the output is shorter than the position line.
    ASSERT_TRUE(e.out.starts_with(positionLine)) << e.out;
    EXPECT_TRUE(e.out.substr(positionLine.size()).starts_with(c.errLine)) << e.out;
    // Between the start of the error line and this closing rule the text is left open.
    EXPECT_TRUE(e.out.ends_with(std::string(80, '=') + "\n")) << e.out;
    EXPECT_EQ(LogRecords(e.err), c.records);
    // Both passwords are looked for in every row and in both streams, whichever one the row used.
    for (std::string_view secret : {"Down-Pw-7", "Driver-Pw-7"}) {
      EXPECT_EQ(e.out.find(secret), std::string::npos);
      EXPECT_EQ(e.err.find(secret), std::string::npos);
    }
  }
}

TEST(Frame, XdbLinkAgainstTheTestDatabase) {
  auto db = testsupport::MariadbFromEnv();
  if (!db) GTEST_SKIP() << "no test database (run through ctest)";
  // Ends at the slash, so that a row can add the database name and the options.
  const std::string hint = "(127.0.0.1:" + std::to_string(db->port) + ")/";
  const std::string wrongPassword = "Wrong-Pw-4242";
  struct Case {
    std::string_view name;
    std::string connString;
    int status;
    // An empty text fits any output, so the reachable row is judged by its status and records.
    std::string out;  // start of standard output
    std::vector<std::string> records;
  };
  const std::string start(kStartRecord);
  // The user is right and only the password is wrong, so the server itself refuses with error
  // 1045; a port where nothing answers gives 2002 instead.
  std::string refusedLogin = db->user + ":" + wrongPassword +
                             "@tcp(127.0.0.1:" + std::to_string(db->port) + ")/velmor_test";
  const Case cases[] = {
      {"reachable",
       db->ConnString(),
       0,
       "",
       {start, "[OK]: XDB CONNECTED :" + hint + "velmor_test?timeout=5s"}},
      {"refused login",
       refusedLogin,
       100,
       "[MyErr] Position ->  ASDFAERAFE-DATABASE DISCONNECTED " + kPositionRule +
           "\nError: Error 1045 (28000): Access denied for user 'velmor'@",
       {start, "[FATAL-ERROR] : EXIT 100"}},
      {"unknown database",
       db->ConnString("no_such_db"),
       100,
       "[MyErr] Position ->  ASDFAERAFE-DATABASE DISCONNECTED " + kPositionRule + "\nError: ",
       {start, "[FATAL-ERROR] : EXIT 100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ended e = runWith({{"RestOn", "No"},
                       {"XDBOn", "Yes"},
                       {"DbType", "mysql"},
                       {"XDBConnString", c.connString},
                       {"DBOptionString", "?timeout=5s"}});
    EXPECT_EQ(e.status, c.status);
    EXPECT_TRUE(e.out.starts_with(c.out)) << e.out;
    EXPECT_EQ(LogRecords(e.err), c.records);
    // Needs a test database with a password that is not empty: find returns 0 for an empty text,
    // not npos, and the check would fail.
    for (const std::string& secret : {db->password, wrongPassword}) {
      EXPECT_EQ(e.out.find(secret), std::string::npos) << e.out;
      EXPECT_EQ(e.err.find(secret), std::string::npos) << e.err;
    }
  }
}

// A listener that holds a loopback port until the test ends.
struct HeldPort {
  int fd = -1;
  // Stays 0 unless every step of the constructor succeeds, so the test can detect a failed setup
  // by the port alone.
  int port = 0;
  HeldPort() {
    // SOCK_CLOEXEC keeps a process started later from inheriting the listener across exec.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so bind takes a free one; getsockname then overwrites addr with the
    // number chosen.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd, 1) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(Frame, ServingFailureWritesTheFatalLineAndEndsWithStatusOne) {
  // Lives to the end of the test, so the address stays taken during the runs below.
  HeldPort held;
  ASSERT_NE(held.port, 0);
  const std::string addr = "127.0.0.1:" + std::to_string(held.port);
  struct Case {
    std::string_view name;
    std::string restConnect;
    std::string message;  // a regular expression
  };
  // The second message accepts any text without a double quote, since only its start is fixed. In
  // the first, the dots of the address also act as pattern characters, which still match
  // themselves.
  const Case cases[] = {
      {"address in use", addr, "listen tcp " + addr + ": bind: Address already in use"},
      {"port that is no number", "127.0.0.1:notaport", "listen tcp: [^\"]+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ended e = runWith({{"RestOn", "Yes"}, {"RestConnect", c.restConnect}});
    EXPECT_EQ(e.status, 1);
    // The banner and the mode record come before the attempt to listen, so both are present in a
    // failed run; only the "server started on" line must be missing.
    EXPECT_TRUE(e.out.starts_with("[==Config file prefix: e2e== REST Connection: " + c.restConnect +
                                  "==]\n"))
        << e.out;
    EXPECT_TRUE(e2e::EndsWithFatalLine(e.out, c.message)) << e.out;
    EXPECT_EQ(e.out.find("server started on"), std::string::npos);
    EXPECT_EQ(LogRecords(e.err), records({kStartRecord, "[OK]: PLAIN(HTTP) Mode Started !!"}));
  }
}

}  // namespace
