/*
 * Reads, replaces and clears slots of the process-wide cache under one mutex, testing the slot
 * number first so that a bad one never indexes the array.
 */
#include "locals/app_apis.hpp"

#include <utility>

namespace locals {

AppApis gAppApis;

AppApi AppApis::Get(int slot) const {
  if (!ValidSlot(slot)) return {};
  std::lock_guard lock(mu_);
  return slots_[slot];
}

void AppApis::Set(int slot, AppApi api) {
  if (!ValidSlot(slot)) return;
  std::lock_guard lock(mu_);
  slots_[slot] = std::move(api);
}

void AppApis::ClearToken(int slot) {
  if (!ValidSlot(slot)) return;
  std::lock_guard lock(mu_);
  slots_[slot].GateToken.clear();
}

}  // namespace locals
