// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/watchdog.h"

#include "target/flash_keys.h"

namespace lorvex::sim {

// Keeps no ticking counter: Start and the reload and start keys store an absolute deadline on the
// shared instruction clock, which ResetRequested compares with the current count.
void Watchdog::Start(uint32_t prescaler, uint32_t reload) {
  prescaler_ = prescaler;
  reload_ = reload;
  running_ = true;
  deadline_ = clock_.now + period();
}

void Watchdog::Reset() {
  running_ = false;
  access_ = false;
  prescaler_ = 0;
  reload_ = 0xFFF;
  deadline_ = 0;
}

uint32_t Watchdog::Read(uint32_t address, unsigned) {
  switch (address - kBase) {
    case 0x04:
      return prescaler_;
    case 0x08:
      return reload_;
    default:
      return 0;
  }
}

void Watchdog::Write(uint32_t address, unsigned, uint32_t value) {
  switch (address - kBase) {
    case 0x00:
      value &= 0xFFFF;
      access_ = value == target_keys::kWatchdogKeyAccess;
      if (value == target_keys::kWatchdogKeyReload || value == target_keys::kWatchdogKeyStart) {
        if (value == target_keys::kWatchdogKeyStart) running_ = true;
        ++reloads_;
        // Uses the prescaler and reload held now, so later register writes wait for the next
        // reload. With 0 and 0xFFF, the deadline is 4096 * 4 = 16384 instructions away.
        deadline_ = clock_.now + period();
      }
      break;
    case 0x04:
      if (access_) prescaler_ = value & 7u;
      // The mask lets 7 through, which is held as 6.
      if (prescaler_ > 6) prescaler_ = 6;
      break;
    case 0x08:
      if (access_) reload_ = value & 0xFFFu;
      break;
    default:
      break;
  }
}

}  // namespace lorvex::sim
