#pragma once
// The SQL engine: a handle on one MySQL database with a small pool of connections. Opening does
// not connect; statements are always prepared, their parameters bound by the client and never
// pasted into the text, and never logged.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor-rest/etc/result.hpp"

namespace velmor_rest {

struct EngineLimits {
  int maxOpen = 0;  // 0: no limit
  int maxIdle = 2;
  std::chrono::milliseconds maxLifetime{0};  // age from connecting; 0: no limit
};

// The limits every engine of the service gets right after opening.
inline constexpr EngineLimits kServiceEngineLimits{100, 20, std::chrono::seconds{60}};

struct EngineStats {
  int open = 0;  // idle plus in use
  int idle = 0;
  int peakOpen = 0;
  std::uint64_t connects = 0;  // connections made so far
};

using SqlParam = std::variant<std::int64_t, std::string>;

// Owns its connections: destroying the engine closes them. Several threads may share one; the
// open limit makes them wait for a free connection.
class Engine {
 public:
  struct Impl;
  explicit Engine(std::unique_ptr<Impl> impl);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Impl& impl() noexcept { return *impl_; }
  const Impl& impl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Fails only for a driver other than "mysql" or a connection string that cannot be parsed.
[[nodiscard]] etc::Result<std::unique_ptr<Engine>> OpenEngine(std::string_view driverName,
                                                              std::string_view connString);

void SetEngineLimits(Engine& engine, const EngineLimits& limits = kServiceEngineLimits);
EngineStats GetEngineStats(const Engine& engine);

// Asks INFORMATION_SCHEMA for the table "aaa" of the connection string's database; fails when
// the server cannot be reached, refuses the login or does not know the database.
[[nodiscard]] etc::MaybeError Probe(Engine& engine);

// Runs one prepared statement with bound parameters and gives the number of result rows (0 for
// a statement without a result set). Errors read "Error N (SQLSTATE): message".
[[nodiscard]] etc::Result<std::uint64_t> CountRows(Engine& engine, std::string_view sql,
                                                   const std::vector<SqlParam>& params);

}  // namespace velmor_rest
