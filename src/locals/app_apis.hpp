#pragma once
// The pivot service's answers kept for the process: where the key service is and the gate token
// this service presents there. Only slot 0 is used; nothing expires by time.
#include <array>
#include <mutex>
#include <string>

namespace locals {

struct AppApi {
  std::string ApiUrl;
  std::string GateToken;
};

// Slots are copied in and out whole under one lock, which is never held during an exchange.
class AppApis {
 public:
  static constexpr int kSlots = 2;

  static bool ValidSlot(int slot) { return slot >= 0 && slot < kSlots; }

  // A copy of the slot; an empty record for a slot outside 0-1.
  AppApi Get(int slot) const;
  // Replaces both fields; ignored for a slot outside 0-1.
  void Set(int slot, AppApi api);
  // Empties the token and keeps the address.
  void ClearToken(int slot);

 private:
  mutable std::mutex mu_;
  std::array<AppApi, kSlots> slots_;  // guarded by mu_
};

// A slot counts as filled when its GateToken is not empty.
extern AppApis gAppApis;

}  // namespace locals
