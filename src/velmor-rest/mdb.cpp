/*
 * Keeps a process-wide map from text to text behind MDB. OpenMdb has to come first: before it, or
 * after CloseMdb, MdbView and MdbUpdate report "database not open". The store's mutex guards the
 * entries but not the MDB pointer, so opening and closing must not overlap with other calls.
 */
#include "velmor-rest/mdb.hpp"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "velmor-rest/etc/fatal.hpp"
#include "velmor-rest/etc/log.hpp"

namespace velmor_rest {

// Entries never expire and are never removed. The mutex guards the map; nothing hands out
// references into it.
class MemoryStore {
 public:
  etc::Result<std::string> get(std::string_view key) const {
    // Shared, so lookups run side by side and wait only for a writer.
    std::shared_lock lock(mutex_);
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return etc::Error{"not found"};
    // The text is copied into the result while the lock is still held, so a later set cannot
    // change it.
    return it->second;
  }

  etc::MaybeError set(std::string_view key, std::string_view value) {
    try {
      std::unique_lock lock(mutex_);
      entries_.insert_or_assign(std::string(key), std::string(value));
    } catch (const std::bad_alloc&) {
      return etc::Error{"out of memory"};
    }
    return std::nullopt;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::string> entries_;
};

std::unique_ptr<MemoryStore> MDB;

etc::MaybeError OpenMdb() {
  try {
    // Opening again replaces the store, and the earlier entries are lost.
    MDB = std::make_unique<MemoryStore>();
  } catch (const std::bad_alloc&) {
    return etc::Error{"out of memory"};
  }
  return std::nullopt;
}

void CloseMdb() { MDB.reset(); }

etc::Result<std::string> MdbView(std::string_view key) {
  etc::Result<std::string> got = MDB ? MDB->get(key) : etc::Error{"database not open"};
  if (!got) {
    return etc::LogErr("ASDFQWERCAA", "MDB.View Not Fount in Key: " + std::string(key),
                       got.error());
  }
  return got;
}

etc::MaybeError MdbUpdate(std::string_view key, std::string_view value) {
  etc::MaybeError err = MDB ? MDB->set(key, value) : etc::Error{"database not open"};
  if (err) {
    // The value is not shown: it holds a connection string with its password.
    return etc::MyErr("QWVGAVAEFV-MDB.Update Error in Key: " + std::string(key), err, false);
  }
  return std::nullopt;
}

}  // namespace velmor_rest
