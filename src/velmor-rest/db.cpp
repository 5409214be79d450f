#include "velmor-rest/db.hpp"

#include <mysql.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "velmor-rest/dsn.hpp"

namespace velmor_rest {

using etc::Error;
using etc::MaybeError;
using etc::Result;

namespace {

struct MysqlClose {
  void operator()(MYSQL* p) const noexcept { mysql_close(p); }
};
struct StmtClose {
  void operator()(MYSQL_STMT* p) const noexcept { mysql_stmt_close(p); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlClose>;
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtClose>;

using Clock = std::chrono::steady_clock;

struct Conn {
  MysqlPtr db;
  Clock::time_point born;
};

constexpr std::string_view kProbeSql =
    "SELECT `TABLE_NAME` from `INFORMATION_SCHEMA`.`TABLES` WHERE `TABLE_SCHEMA`=? and "
    "`TABLE_NAME`=?";

// mysql_init would initialise the library on first use, which is not safe from several threads
// at once. This client's mysql_thread_init and mysql_thread_end do nothing, so threads need no
// set-up of their own.
bool libraryReady() {
  static std::once_flag once;
  static int status = 0;
  std::call_once(once, [] { status = mysql_library_init(0, nullptr, nullptr); });
  return status == 0;
}

// The client takes whole seconds and counts milliseconds in an int internally.
unsigned int wholeSeconds(std::chrono::milliseconds ms) {
  auto s = (ms.count() + 999) / 1000;
  return static_cast<unsigned int>(std::clamp<std::int64_t>(s, 1, INT_MAX / 1000));
}

// Server texts name the user, host and database, never the password; this also covers a
// password that found its way into the database name of a malformed string.
std::string withoutPassword(std::string text, const std::string& password) {
  if (password.size() < 3) return text;
  for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
    text.replace(at, password.size(), "***");
    at += 3;
  }
  return text;
}

std::string errorText(unsigned int code, const char* sqlstate, const char* message) {
  return "Error " + std::to_string(code) + " (" + sqlstate + "): " + message;
}

bool isClientError(unsigned int code) { return code >= 2000 && code < 3000; }

// The server dropped or killed the connection.
bool isLostConnection(unsigned int code) {
  return code == 2006 /* server gone */ || code == 2013 /* lost */ || code == 1927 /* killed */;
}

bool isNumber(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && v[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (digits == 0) return false;
  if (i < v.size() && v[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++fraction;
    if (fraction == 0) return false;
  }
  return i == v.size();
}

// A numeric literal as it is; any other value as a quoted, escaped string. A value already
// wrapped in single quotes (sql_mode='ANSI') loses them first.
std::optional<std::string> sqlValue(MYSQL* db, std::string_view v) {
  if (isNumber(v)) return std::string(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  std::string out(v.size() * 2 + 1, '\0');
  auto n = mysql_real_escape_string(db, out.data(), v.data(), static_cast<unsigned long>(v.size()));
  if (n >= out.size()) return std::nullopt;  // the client's "(unsigned long)-1"
  out.resize(n);
  return "'" + out + "'";
}

MaybeError runSessionStatement(MYSQL* db, const std::string& sql, const Dsn& dsn) {
  if (mysql_real_query(db, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return Error{withoutPassword(errorText(mysql_errno(db), mysql_sqlstate(db), mysql_error(db)),
                                 dsn.password)};
  }
  // SET answers without a result set; anything else is drained.
  if (MYSQL_RES* res = mysql_store_result(db)) mysql_free_result(res);
  return std::nullopt;
}

// Character set, collation and the session variables of the string, once per connection.
MaybeError initSession(MYSQL* db, const Dsn& dsn) {
  if (!dsn.collation.empty()) {
    // Both names are plain identifiers: the character set comes from the client, the collation
    // was checked when the string was parsed.
    std::string sql =
        std::string("SET NAMES ") + mysql_character_set_name(db) + " COLLATE " + dsn.collation;
    if (auto err = runSessionStatement(db, sql, dsn)) return err;
  }
  if (!dsn.sessionVars.empty()) {
    std::string sql = "SET";
    for (std::size_t i = 0; i < dsn.sessionVars.size(); ++i) {
      const SessionVar& var = dsn.sessionVars[i];
      sql += i == 0 ? " SESSION " : ", SESSION ";
      auto value = sqlValue(db, var.value);
      if (!value) return Error{"the value of session variable " + var.name + " cannot be quoted"};
      sql += var.name + " = " + *value;
    }
    if (auto err = runSessionStatement(db, sql, dsn)) return err;
  }
  return std::nullopt;
}

Result<MysqlPtr> connect(const Dsn& dsn) {
  if (!libraryReady()) return Error{"the MySQL client library could not be initialised"};
  MysqlPtr db{mysql_init(nullptr)};
  if (!db) return Error{"the MySQL client could not allocate a connection"};
  MYSQL* m = db.get();

  // A host named "localhost" would otherwise mean the Unix socket.
  unsigned int protocol = dsn.unixSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  // The connect limit also bounds the wait for the server's greeting.
  unsigned int connectTimeout = wholeSeconds(dsn.connectTimeout);
  unsigned int readTimeout = wholeSeconds(dsn.readTimeout);
  unsigned int writeTimeout = wholeSeconds(dsn.writeTimeout);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
  // The servers are the clients': none of them may ask for our files.
  unsigned int noLocalFiles = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);

  // The first character set of the list that the client knows; utf8mb4 by default.
  std::string charset = "utf8mb4";
  if (!dsn.charsets.empty()) {
    charset = dsn.charsets.front();
    for (const std::string& name : dsn.charsets) {
      if (mariadb_get_charset_by_name(name.c_str()) != nullptr) {
        charset = name;
        break;
      }
    }
  }
  mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());

  my_bool yes = 1;
  my_bool no = 0;
  switch (dsn.tls) {
    case TlsMode::kOff:
      break;
    case TlsMode::kVerify:
      mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
      break;
    case TlsMode::kSkipVerify:
      mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
      break;
    case TlsMode::kPreferred:
      mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
  }
  if (dsn.maxAllowedPacket > 0) {
    unsigned long packet = static_cast<unsigned long>(dsn.maxAllowedPacket);
    mysql_options(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
  }
  unsigned long flags = dsn.clientFoundRows ? CLIENT_FOUND_ROWS : 0;

  const char* host = dsn.unixSocket ? "localhost" : dsn.host.c_str();
  const char* database = dsn.database.empty() ? nullptr : dsn.database.c_str();
  const char* socket = dsn.unixSocket ? dsn.socketPath.c_str() : nullptr;
  if (mysql_real_connect(m, host, dsn.user.c_str(), dsn.password.c_str(), database, dsn.port,
                         socket, flags) == nullptr) {
    return Error{withoutPassword(errorText(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)),
                                 dsn.password)};
  }
  // Without verification this client falls back to plain text when the server offers no TLS;
  // a string asking for TLS gets none of that.
  if (dsn.tls == TlsMode::kSkipVerify && mysql_get_ssl_cipher(m) == nullptr) {
    return Error{
        "Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not "
        "support it"};
  }
  if (auto err = initSession(m, dsn)) return *err;
  return db;
}

}  // namespace

struct Engine::Impl {
  Dsn dsn;
  std::string probeDatabase;

  mutable std::mutex mutex;
  std::condition_variable released;
  EngineLimits limits;
  std::vector<Conn> idle;  // the most recently used at the back
  int open = 0;
  int peakOpen = 0;
  std::uint64_t connects = 0;

  bool expired(const Conn& c, Clock::time_point now) const {
    return limits.maxLifetime.count() > 0 && now - c.born > limits.maxLifetime;
  }

  // Moves idle connections past the limits into out; the caller closes them unlocked, since
  // closing talks to the server.
  void trimIdle(std::vector<Conn>& out) {
    auto now = Clock::now();
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(*it, now)) {
        out.push_back(std::move(*it));
        it = idle.erase(it);
        --open;
      } else {
        ++it;
      }
    }
    auto maxIdle = static_cast<std::size_t>(std::max(limits.maxIdle, 0));
    while (idle.size() > maxIdle) {
      out.push_back(std::move(idle.front()));
      idle.erase(idle.begin());
      --open;
    }
  }
};

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::~Engine() = default;

namespace {

// One connection taken from the engine; it goes back to the pool, or is closed, on destruction.
class Lease {
 public:
  Lease(Engine::Impl& engine, Conn conn, bool reused)
      : engine_(&engine), conn_(std::move(conn)), reused_(reused) {}
  Lease(Lease&& other) noexcept
      : engine_(std::exchange(other.engine_, nullptr)),
        conn_(std::move(other.conn_)),
        reused_(other.reused_),
        broken_(other.broken_) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (engine_ == nullptr) return;
    std::optional<Conn> toClose;  // closed after the lock is released
    {
      std::lock_guard lock(engine_->mutex);
      auto maxIdle = static_cast<std::size_t>(std::max(engine_->limits.maxIdle, 0));
      if (broken_ || engine_->expired(conn_, Clock::now()) || engine_->idle.size() >= maxIdle) {
        toClose.emplace(std::move(conn_));
        --engine_->open;
      } else {
        engine_->idle.push_back(std::move(conn_));
      }
      engine_->released.notify_one();
    }
  }

  MYSQL* get() const { return conn_.db.get(); }
  bool reused() const { return reused_; }
  void markBroken() { broken_ = true; }

 private:
  Engine::Impl* engine_;
  Conn conn_;
  bool reused_;
  bool broken_ = false;
};

// An idle connection young enough, or a new one; waits while the open limit is reached.
// fresh skips the idle ones (a retry after a pooled connection turned out dead).
Result<Lease> acquire(Engine::Impl& e, bool fresh) {
  std::vector<Conn> toClose;
  std::unique_lock lock(e.mutex);
  while (true) {
    e.trimIdle(toClose);
    if (!fresh && !e.idle.empty()) {
      Conn conn = std::move(e.idle.back());
      e.idle.pop_back();
      lock.unlock();
      return Lease(e, std::move(conn), true);
    }
    if (e.limits.maxOpen <= 0 || e.open < e.limits.maxOpen) break;
    if (!e.idle.empty()) {
      // Room for the fresh one: the oldest idle connection goes.
      toClose.push_back(std::move(e.idle.front()));
      e.idle.erase(e.idle.begin());
      --e.open;
      continue;
    }
    e.released.wait(lock);
  }
  ++e.open;
  e.peakOpen = std::max(e.peakOpen, e.open);
  lock.unlock();
  toClose.clear();

  auto born = Clock::now();
  auto db = connect(e.dsn);
  lock.lock();
  if (!db) {
    --e.open;
    e.released.notify_one();
    return db.error();
  }
  ++e.connects;
  lock.unlock();
  return Lease(e, Conn{std::move(*db), born}, false);
}

struct RunFailure {
  std::string text;
  unsigned int code = 0;
  bool atPrepare = false;
};

std::string stmtErrorText(MYSQL_STMT* stmt) {
  return errorText(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

// Prepares, binds, executes and counts the rows of one statement on one connection.
std::variant<std::uint64_t, RunFailure> runCounted(MYSQL* db, std::string_view sql,
                                                   const std::vector<SqlParam>& params) {
  StmtPtr stmt{mysql_stmt_init(db)};
  if (!stmt) {
    return RunFailure{errorText(mysql_errno(db), mysql_sqlstate(db), mysql_error(db)),
                      mysql_errno(db), true};
  }
  if (mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return RunFailure{stmtErrorText(stmt.get()), mysql_stmt_errno(stmt.get()), true};
  }
  auto expected = mysql_stmt_param_count(stmt.get());
  if (expected != params.size()) {
    return RunFailure{"the statement takes " + std::to_string(expected) + " parameters, got " +
                      std::to_string(params.size())};
  }

  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<long long> ints(params.size());
  std::vector<unsigned long> lengths(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      ints[i] = *n;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &ints[i];
    } else {
      const std::string& s = std::get<std::string>(params[i]);
      lengths[i] = static_cast<unsigned long>(s.size());
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(s.data());
      b.buffer_length = lengths[i];
      b.length = &lengths[i];
    }
  }
  if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) {
    return RunFailure{stmtErrorText(stmt.get()), mysql_stmt_errno(stmt.get())};
  }
  if (mysql_stmt_execute(stmt.get()) != 0) {
    return RunFailure{stmtErrorText(stmt.get()), mysql_stmt_errno(stmt.get())};
  }
  if (mysql_stmt_field_count(stmt.get()) == 0) return std::uint64_t{0};

  // Rows are counted as they stream in; no column is bound, so nothing is copied out.
  std::uint64_t rows = 0;
  while (true) {
    int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return RunFailure{stmtErrorText(stmt.get()), mysql_stmt_errno(stmt.get())};
    ++rows;
  }
  return rows;
}

}  // namespace

Result<std::unique_ptr<Engine>> OpenEngine(std::string_view driverName,
                                           std::string_view connString) {
  if (driverName != "mysql") {
    return Error{"unknown database driver \"" + std::string(driverName) + "\""};
  }
  auto dsn = ParseDsn(connString);
  if (!dsn) return dsn.error();
  auto impl = std::make_unique<Engine::Impl>();
  impl->dsn = std::move(*dsn);
  impl->probeDatabase = DatabaseName(connString);
  return std::make_unique<Engine>(std::move(impl));
}

void SetEngineLimits(Engine& engine, const EngineLimits& limits) {
  Engine::Impl& e = engine.impl();
  std::vector<Conn> toClose;
  std::lock_guard lock(e.mutex);
  e.limits = limits;
  e.trimIdle(toClose);
  // A raised open limit may let waiting callers go on.
  e.released.notify_all();
  // toClose is destroyed after the lock is released (declared before it).
}

EngineStats GetEngineStats(const Engine& engine) {
  const Engine::Impl& e = engine.impl();
  std::lock_guard lock(e.mutex);
  return EngineStats{e.open, static_cast<int>(e.idle.size()), e.peakOpen, e.connects};
}

Result<std::uint64_t> CountRows(Engine& engine, std::string_view sql,
                                const std::vector<SqlParam>& params) {
  Engine::Impl& e = engine.impl();
  for (int attempt = 0;; ++attempt) {
    auto lease = acquire(e, attempt > 0);
    if (!lease) return lease.error();
    auto outcome = runCounted(lease->get(), sql, params);
    if (auto* rows = std::get_if<std::uint64_t>(&outcome)) return *rows;
    auto& failure = std::get<RunFailure>(outcome);
    if (isClientError(failure.code) || isLostConnection(failure.code)) lease->markBroken();
    // A pooled connection the server dropped meanwhile: nothing ran, one more try.
    if (attempt == 0 && lease->reused() && failure.atPrepare && isLostConnection(failure.code)) {
      continue;
    }
    return Error{withoutPassword(std::move(failure.text), e.dsn.password)};
  }
}

MaybeError Probe(Engine& engine) {
  auto rows = CountRows(engine, kProbeSql,
                        {SqlParam{engine.impl().probeDatabase}, SqlParam{std::string("aaa")}});
  if (!rows) return rows.error();
  return std::nullopt;
}

}  // namespace velmor_rest
