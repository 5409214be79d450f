/*
 * Checks how a database engine opens, connects, pools, limits and drops its connections, and which
 * error texts it hands back. A test opens an engine from a connection string, drives it with Probe
 * or CountRows, then reads GetEngineStats to see what the pool did behind the call. Tests on
 * DbTest use the server described by the environment and are skipped without one; those on
 * DbFaultTest also start a private server, because they halt it or count its connections. Error
 * texts are compared whole, so new wording in the client library or the server fails a test.
 */
#include "velmor-rest/db.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/mariadb_env.hpp"

namespace velmor_rest {
namespace {

using testsupport::MariadbEnv;

// There is no DISTINCT, so the result has one row per join path and a permission reached twice
// counts as 2. The placeholders take the sub id first, then the URI.
constexpr const char* kPermissionSql =
    "select mx.id from pro_member_app as mx "
    "inner join pro_app_perm as prm on mx.app_perm_id = prm.id "
    "inner join pro_app_perm_bd as bdy on prm.id = bdy.app_perm_id "
    "inner join pro_app_api as api on api.id = bdy.app_api_id "
    "where mx.sso_sub_id = ? and api.api_uri = ?";

// SESSION_STATUS describes the connection that runs the query. SSL_CIPHER is empty on an
// unencrypted session, so a row comes back only under TLS.
constexpr const char* kTlsInUseSql =
    "SELECT 1 FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER' AND "
    "VARIABLE_VALUE <> ''";

// A fatal ASSERT cannot be used in a function that returns a value, so a refusal is recorded as a
// non-fatal failure and null comes back. Callers must follow with ASSERT_TRUE before they
// dereference the engine.
std::unique_ptr<Engine> mustOpen(const std::string& connString) {
  auto engine = OpenEngine("mysql", connString);
  if (!engine) ADD_FAILURE() << engine.error().text;
  return engine ? std::move(*engine) : nullptr;
}

class DbTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from this function only. googletest then leaves out the test body, but a
  // derived SetUp that called this one runs on and has to ask IsSkipped() itself.
  void SetUp() override {
    auto env = testsupport::MariadbFromEnv();
    if (!env) GTEST_SKIP() << "no test MariaDB server: run through ctest";
    env_ = *env;
  }
  MariadbEnv env_;
};

TEST(OpenEngine, RefusesUnknownDriversAndBadStrings) {
  struct Case {
    const char* driver;
    const char* dsn;
    const char* want;
  };
  // Driver names are matched with case, so "MySQL" is refused like an unknown one. The last two
  // rows carry a password, and the exact comparison below proves that the text does not repeat it.
  const Case cases[] = {
      {"postgres", "u:p@tcp(h:1)/db", "unknown database driver \"postgres\""},
      {"", "u:p@tcp(h:1)/db", "unknown database driver \"\""},
      {"MySQL", "u:p@tcp(h:1)/db", "unknown database driver \"MySQL\""},
      {"mysql", "u:S3cr3t@tcp(h:1)", "invalid DSN: missing the slash separating the database name"},
      {"mysql", "u:S3cr3t@tcp(h:70000)/db", "invalid DSN: invalid port in the network address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.dsn);
    auto engine = OpenEngine(c.driver, c.dsn);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().text, c.want);
  }
}

TEST(OpenEngine, DoesNotConnect) {
  // Nobody listens there; opening still succeeds, only a query finds out.
  auto engine =
      mustOpen("u:p@tcp(127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + ")/db");
  ASSERT_TRUE(engine);
  EXPECT_EQ(GetEngineStats(*engine).connects, 0u);
  EXPECT_EQ(GetEngineStats(*engine).open, 0);
}

TEST_F(DbTest, ProbeSucceedsOnReachableDatabases) {
  for (std::string_view db : {testsupport::kMariadbDatabase, testsupport::kMariadbEmptyDatabase}) {
    SCOPED_TRACE(db);
    auto engine = mustOpen(env_.ConnString(db, "?charset=utf8mb4&parseTime=true&loc=Local"));
    ASSERT_TRUE(engine);
    SetEngineLimits(*engine);
    // Probe returns the error, if there is one, so a false value means success.
    auto err = Probe(*engine);
    EXPECT_FALSE(err) << err->text;
  }
}

TEST_F(DbTest, ProbeFailuresCarryTheServerTextWithoutPassword) {
  std::string tcp = "@tcp(127.0.0.1:" + std::to_string(env_.port) + ")/";
  std::string downPort = std::to_string(testsupport::FreeLoopbackPort());
  struct Case {
    std::string name;
    std::string dsn;
    std::string want;
  };
  // The user has no rights on "velmor_nope", so the server answers 1044 (access denied) and not
  // that the database is unknown. That answer quotes the database name, which is how a password
  // put there would come back; the expected text has it masked as '***'.
  const Case cases[] = {
      {"wrong password", "velmor:Wr0ng-Secret" + tcp + "velmor_test",
       "Error 1045 (28000): Access denied for user 'velmor'@'127.0.0.1' (using password: YES)"},
      {"unknown user", "nobody:Wr0ng-Secret" + tcp + "velmor_test",
       "Error 1045 (28000): Access denied for user 'nobody'@'127.0.0.1' (using password: YES)"},
      {"unknown database", env_.ConnString("velmor_nope"),
       "Error 1044 (42000): Access denied for user 'velmor'@'127.0.0.1' to database "
       "'velmor_nope'"},
      // A database name holding the password, as a malformed string can produce.
      {"password in the database name", env_.ConnString(testsupport::kMariadbPassword),
       "Error 1044 (42000): Access denied for user 'velmor'@'127.0.0.1' to database '***'"},
      // Under a connect limit the client connects without blocking and reports the refusal
      // with errno 115 (in progress).
      {"server down", "velmor:Wr0ng-Secret@tcp(127.0.0.1:" + downPort + ")/velmor_test",
       "Error 2002 (HY000): Can't connect to server on '127.0.0.1' (115)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = mustOpen(c.dsn);
    ASSERT_TRUE(engine);
    auto err = Probe(*engine);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, c.want);
    // Two secrets are in play: the literal one in the hand-written strings and the real test
    // password that ConnString puts in. Both are searched for in each row.
    EXPECT_EQ(err->text.find("Wr0ng-Secret"), std::string::npos);
    EXPECT_EQ(err->text.find(testsupport::kMariadbPassword), std::string::npos);
    // A failed connection is not kept.
    EXPECT_EQ(GetEngineStats(*engine).open, 0);
  }
}

TEST_F(DbTest, SilentServerIsBoundedByTheConnectTimeout) {
  // Accepts connections (the kernel's backlog does) but never greets.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the kernel picks a free one at bind; getsockname reads it
  // back in network byte order, hence the ntohs below.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  // With the TCP connect already completed by the kernel, the one-second limit has to cover the
  // wait for the server's greeting too. System error 110 in the expected text is the Linux code
  // for a timeout.
  auto engine = mustOpen("velmor:pw@tcp(127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                         ")/velmor_test?timeout=1s");
  ASSERT_TRUE(engine);
  // The socket is closed straight after the probe, ahead of the assertions, because a failing
  // ASSERT returns from the test at once and would leave it open.
  auto err = Probe(*engine);
  ::close(fd);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text,
            "Error 2013 (HY000): Lost connection to server at 'handshake: reading initial "
            "communication packet', system error: 110");
}

TEST_F(DbTest, PermissionQueryCountsRowsWithBoundParameters) {
  auto engine = mustOpen(env_.ConnString());
  ASSERT_TRUE(engine);
  SetEngineLimits(*engine);
  struct Case {
    std::int64_t ssoSubId;
    std::string uri;
    std::uint64_t rows;
  };
  // Sub id 18 reaches "/item-url-scrap" by two join paths and so expects 2. The row with the
  // embedded NUL gives its length by hand: 15 characters of URI, the NUL and 4 of "tail" make 20.
  // It expects 0 rows; a parameter cut off at the NUL would match the real URI and give 1.
  const Case cases[] = {
      {17, "/item-url-scrap", 1},
      {17, "/solution-type-get", 1},
      {17, "/product-page-get", 1},
      {17, "/gate-token-test", 1},
      {17, "/gate-token-get", 0},
      {17, "/item-url-scrap/", 0},
      {18, "/item-url-scrap", 2},
      {18, "/product-page-get", 0},
      {19, "/item-url-scrap", 0},
      {0, "/item-url-scrap", 0},
      {-17, "/item-url-scrap", 0},
      // Texts that would change the statement if they were pasted into it.
      {17, "/nothing' OR '1'='1", 0},
      {17, "/nothing' OR 1=1 -- ", 0},
      {17, "x'; DROP TABLE pro_app_api; --", 0},
      {17, "/item-url-scrap\\", 0},
      {17, std::string("/item-url-scrap\0tail", 20), 0},
      // Still there and unchanged after the attempts above.
      {17, "/item-url-scrap", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ssoSubId) + " " + c.uri);
    // The parameters stand in the order of the two placeholders in kPermissionSql.
    auto rows = CountRows(*engine, kPermissionSql, {SqlParam{c.ssoSubId}, SqlParam{c.uri}});
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(*rows, c.rows);
  }
  // One connection served every query.
  EXPECT_EQ(GetEngineStats(*engine).connects, 1u);
}

TEST_F(DbTest, StatementFailuresGiveTheDatabaseText) {
  auto empty = mustOpen(env_.ConnString(testsupport::kMariadbEmptyDatabase));
  ASSERT_TRUE(empty);
  auto rows = CountRows(*empty, kPermissionSql, {SqlParam{17}, SqlParam{std::string("/x")}});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text,
            "Error 1146 (42S02): Table 'velmor_empty.pro_member_app' doesn't exist");

  auto engine = mustOpen(env_.ConnString());
  ASSERT_TRUE(engine);
  // One value for two placeholders is refused with a text that has no server error number, unlike
  // the failures around it.
  rows = CountRows(*engine, kPermissionSql, {SqlParam{17}});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text, "the statement takes 2 parameters, got 1");
  rows = CountRows(*engine, "SELEKT 1", {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text,
            "Error 1064 (42000): You have an error in your SQL syntax; check the manual that "
            "corresponds to your MariaDB server version for the right syntax to use near "
            "'SELEKT 1' at line 1");
  // Server-side errors leave the connection usable.
  EXPECT_EQ(GetEngineStats(*engine).connects, 1u);
  // The connection went back to the pool after both failures above, so the next statement runs on
  // it as well.
  EXPECT_EQ(GetEngineStats(*engine).idle, 1);
  // A statement without a result set is a success with 0 rows, not an error.
  rows = CountRows(*engine, "SET @velmor_x = ?", {SqlParam{std::string("a")}});
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(*rows, 0u);
}

TEST_F(DbTest, OptionsShapeTheSession) {
  struct Case {
    std::string options;
    std::string check;  // a query giving one row when the session is as asked
    std::vector<SqlParam> params;
  };
  // Option values are percent-decoded before they reach the session: "%2B01%3A00" becomes
  // "+01:00", and the quotes around ANSI_QUOTES do not end up in the variable. In a charset list
  // the first name that works wins, so "no_such_set,latin1,utf8mb4" gives latin1; with no list the
  // session uses utf8mb4. The tls=false row wraps the TLS query in NOT EXISTS, so that it too
  // yields one row when the session is as asked.
  const Case cases[] = {
      {"?time_zone=%2B01%3A00&sql_mode=%27ANSI_QUOTES%27&collation=utf8mb4_unicode_ci",
       "SELECT 1 FROM DUAL WHERE @@session.time_zone = ? AND @@session.sql_mode = ? AND "
       "@@collation_connection = ?",
       {SqlParam{std::string("+01:00")}, SqlParam{std::string("ANSI_QUOTES")},
        SqlParam{std::string("utf8mb4_unicode_ci")}}},
      {"?charset=latin1",
       "SELECT 1 FROM DUAL WHERE @@character_set_client = ?",
       {SqlParam{std::string("latin1")}}},
      {"?charset=no_such_set,latin1,utf8mb4",
       "SELECT 1 FROM DUAL WHERE @@character_set_client = ?",
       {SqlParam{std::string("latin1")}}},
      {"",
       "SELECT 1 FROM DUAL WHERE @@character_set_client = ?",
       {SqlParam{std::string("utf8mb4")}}},
      {"?max_statement_time=7.5&wait_timeout=123",
       "SELECT 1 FROM DUAL WHERE @@session.max_statement_time = 7.5 AND @@session.wait_timeout = "
       "123",
       {}},
      {"?tls=skip-verify", kTlsInUseSql, {}},
      {"?tls=preferred", kTlsInUseSql, {}},
      {"?tls=false", "SELECT 1 FROM DUAL WHERE NOT EXISTS (" + std::string(kTlsInUseSql) + ")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto engine = mustOpen(env_.ConnString(testsupport::kMariadbDatabase, c.options));
    ASSERT_TRUE(engine);
    auto rows = CountRows(*engine, c.check, c.params);
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(*rows, 1u);
  }
}

TEST_F(DbTest, SessionOptionFailuresRefuseTheConnection) {
  struct Case {
    std::string options;
    std::string want;
  };
  // The first value decodes to "x', autocommit=0 --". Pasted in raw, it would end the string and
  // set a second variable; the error shows the server received all of it as a single name.
  const Case cases[] = {
      // The value is quoted and escaped, so it stays one (bad) time zone name.
      {"?time_zone=x%27%2C+autocommit%3D0+--",
       "Error 1298 (HY000): Unknown or incorrect time zone: 'x', autocommit=0 --'"},
      {"?no_such_variable=1", "Error 1193 (HY000): Unknown system variable 'no_such_variable'"},
      {"?collation=latin1_swedish_ci",
       "Error 1253 (42000): COLLATION 'latin1_swedish_ci' is not valid for CHARACTER SET "
       "'utf8mb4'"},
      // The test server's certificate is self-signed.
      {"?tls=true", "Error 2026 (HY000): TLS/SSL error: self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto engine = mustOpen(env_.ConnString(testsupport::kMariadbDatabase, c.options));
    ASSERT_TRUE(engine);
    auto err = Probe(*engine);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, c.want);
    // A variable the server rejects is found out after the login has succeeded, so the
    // half-prepared connection has to be closed rather than pooled.
    EXPECT_EQ(GetEngineStats(*engine).open, 0);
  }
}

TEST_F(DbTest, ConnectionsAreReusedWithinAnEngine) {
  auto engine = mustOpen(env_.ConnString());
  ASSERT_TRUE(engine);
  SetEngineLimits(*engine);
  for (int i = 0; i < 3; ++i) {
    auto err = Probe(*engine);
    ASSERT_FALSE(err) << err->text;
  }
  // The first probe connects and the next two borrow the same connection. The open count includes
  // idle connections, so both read 1.
  auto stats = GetEngineStats(*engine);
  EXPECT_EQ(stats.connects, 1u);
  EXPECT_EQ(stats.open, 1);
  EXPECT_EQ(stats.idle, 1);
}

TEST_F(DbTest, OldConnectionsAreNotReused) {
  auto engine = mustOpen(env_.ConnString());
  ASSERT_TRUE(engine);
  // The limits are, in order, the most connections open, the most kept idle and the greatest age.
  // An age of 1 ms against the 5 ms sleep makes each connection stale before the next probe.
  SetEngineLimits(*engine, EngineLimits{100, 20, std::chrono::milliseconds{1}});
  for (int i = 0; i < 3; ++i) {
    auto err = Probe(*engine);
    ASSERT_FALSE(err) << err->text;
    // Only makes the connection older than its limit.
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  // Each probe found its predecessor too old; none was kept beside a new one.
  auto stats = GetEngineStats(*engine);
  // Three probes need three connections. The last one may or may not be closed by the time the
  // stats are read, so open has just an upper bound, while a peak of 1 shows that the stale one
  // was closed before its successor was opened.
  EXPECT_EQ(stats.connects, 3u);
  EXPECT_LE(stats.open, 1);
  EXPECT_EQ(stats.peakOpen, 1);
}

TEST_F(DbTest, IdleLimitClosesSurplusConnections) {
  auto engine = mustOpen(env_.ConnString());
  ASSERT_TRUE(engine);
  // An idle limit of 0 means that nothing is kept: the connection is closed when the probe ends,
  // so two probes connect twice.
  SetEngineLimits(*engine, EngineLimits{100, 0, std::chrono::milliseconds{0}});
  for (int i = 0; i < 2; ++i) {
    auto err = Probe(*engine);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(GetEngineStats(*engine).open, 0);
  }
  EXPECT_EQ(GetEngineStats(*engine).connects, 2u);
}

TEST_F(DbTest, OpenLimitHoldsUnderConcurrentUse) {
  auto engine = mustOpen(env_.ConnString());
  ASSERT_TRUE(engine);
  // A maximum age of 0 sets no age limit; otherwise the six queries could not get by with the two
  // connects checked below.
  SetEngineLimits(*engine, EngineLimits{2, 2, std::chrono::milliseconds{0}});
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes to its own slot, so no lock is needed.
  // The slots are read after the joins.
  std::vector<std::string> failures(6);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    threads.emplace_back([&, i] {
      // Six sleeps of 0.1 s over two connections run in three rounds, so callers beyond the second
      // must wait for a free connection instead of failing.
      auto rows = CountRows(*engine, "SELECT SLEEP(?)", {SqlParam{std::string("0.1")}});
      if (!rows) failures[i] = rows.error().text;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto stats = GetEngineStats(*engine);
  EXPECT_LE(stats.peakOpen, 2);
  EXPECT_LE(stats.connects, 2u);
  // With all threads joined nothing is in use, so every open connection must be idle.
  EXPECT_EQ(stats.open, stats.idle);
}

// Servers of the tests' own, stopped and started while an engine holds connections.
class DbFaultTest : public DbTest {
 protected:
  // The base SetUp may have skipped the test, which does not stop this function; without the
  // IsSkipped check a private server would be started from an empty env_.
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    server_ = testsupport::PrivateMariadb::Start(env_);
    ASSERT_TRUE(server_) << "the private server did not start";
  }

  // Connections of the test user on the private server, as the server sees them.
  std::uint64_t serverConnections(Engine& observer) {
    // The observer logs in as the same user, so its own connection is in the count and the lowest
    // normal result is 1. A failed query is recorded and gives 0, which no caller expects.
    auto rows = CountRows(observer, "SELECT 1 FROM information_schema.PROCESSLIST WHERE USER = ?",
                          {SqlParam{std::string(testsupport::kMariadbUser)}});
    EXPECT_TRUE(rows) << rows.error().text;
    return rows ? *rows : 0;
  }

  // A fixture member outlives the locals of the test body, so the engines are destroyed before the
  // server goes away.
  std::unique_ptr<testsupport::PrivateMariadb> server_;
};

TEST_F(DbFaultTest, DeadPooledConnectionIsReplacedAfterRestart) {
  auto engine = mustOpen(server_->env().ConnString());
  ASSERT_TRUE(engine);
  SetEngineLimits(*engine);
  auto err = Probe(*engine);
  ASSERT_FALSE(err) << err->text;

  // The engine still holds an idle connection from the first probe. The next probe must drop it,
  // try a new one and report that the connect was refused, not that an old connection was lost.
  ASSERT_TRUE(server_->Halt());
  err = Probe(*engine);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "Error 2002 (HY000): Can't connect to server on '127.0.0.1' (115)");
  EXPECT_EQ(GetEngineStats(*engine).open, 0);

  ASSERT_TRUE(server_->Resume());
  err = Probe(*engine);
  ASSERT_FALSE(err) << err->text;
  // No probe runs between the halt and the restart, so the pool has had no chance to notice that
  // its connection is dead.
  ASSERT_TRUE(server_->Halt());
  ASSERT_TRUE(server_->Resume());
  // The pooled connection died with the old server; the probe goes through on a new one.
  err = Probe(*engine);
  ASSERT_FALSE(err) << err->text;
  auto stats = GetEngineStats(*engine);
  // One connect for the first probe and one after each of the two restarts; the refused attempt in
  // between adds nothing.
  EXPECT_EQ(stats.connects, 3u);
  EXPECT_EQ(stats.open, 1);
}

TEST_F(DbFaultTest, DestroyingAnEngineClosesItsConnections) {
  auto observer = mustOpen(server_->env().ConnString());
  ASSERT_TRUE(observer);
  auto engine = mustOpen(server_->env().ConnString());
  ASSERT_TRUE(engine);
  SetEngineLimits(*engine);
  // The sleeps overlap so that the pool can grow beyond one connection. How many stay idle depends
  // on timing and limits, hence the loose lower bound below.
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { (void)CountRows(*engine, "SELECT SLEEP(0.2)", {}); });
  }
  for (auto& t : threads) t.join();
  auto stats = GetEngineStats(*engine);
  ASSERT_GE(stats.idle, 1);
  ASSERT_EQ(stats.open, stats.idle);
  // The extra 1 is the observer's own connection.
  EXPECT_EQ(serverConnections(*observer), 1u + static_cast<std::uint64_t>(stats.open));

  engine.reset();
  // The server drops a closed connection's thread shortly after; wait for that state.
  std::uint64_t left = 0;
  // Polls for up to 500 × 10 ms, about 5 seconds, and stops as soon as only the observer is left.
  for (int i = 0; i < 500; ++i) {
    left = serverConnections(*observer);
    if (left == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_EQ(left, 1u);
}

}  // namespace
}  // namespace velmor_rest
