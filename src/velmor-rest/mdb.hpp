#pragma once
// The in-memory gate-token store: any number of concurrent readers or one writer.
#include <memory>
#include <string>
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace velmor_rest {

class MemoryStore;

// Opened by the start sequence; lives until the process ends.
extern std::unique_ptr<MemoryStore> MDB;

// Opens MDB in memory (":memory:"); fails only when memory runs out.
[[nodiscard]] etc::MaybeError OpenMdb();
void CloseMdb();

// The text stored under key, or an error (record "[Cnd]: ASDFQWERCAA @ ...").
[[nodiscard]] etc::Result<std::string> MdbView(std::string_view key);
// Stores value under key, replacing an earlier value.
[[nodiscard]] etc::MaybeError MdbUpdate(std::string_view key, std::string_view value);

}  // namespace velmor_rest
