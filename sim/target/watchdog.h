// SPDX-License-Identifier: MIT OR Apache-2.0
// Independent watchdog at 0x40003000, as loaders P, S, T, V and W see it.
//
//   +0x00 KR   write-only key register (16 bits; flash_keys.h):
//              kWatchdogKeyAccess  opens PR and RLR for writing;
//              kWatchdogKeyReload  reloads the counter (and closes PR/RLR);
//              kWatchdogKeyStart   starts the watchdog (and reloads it);
//              any other value closes PR/RLR.
//   +0x04 PR   prescaler 0..6: the counter runs at (4 << PR) instructions per
//              count. Writable only after kWatchdogKeyAccess.
//   +0x08 RLR  reload value 0..0xFFF. Writable only after kWatchdogKeyAccess.
//   +0x0C SR   reads 0 (updates are immediate here).
//
// Once started it cannot be stopped: (RLR + 1) * (4 << PR) instructions after
// the last reload it resets the target (ResetRequested), which ends a runner
// call with kWatchdogReset. A hardware watchdog (option bit clear in the
// flash controller) is started from reset: Start() models that.
#pragma once

#include "target/target_runner.h"

namespace lorvex::sim {

class Watchdog : public MmioDevice {
 public:
  static constexpr uint32_t kBase = 0x40003000;
  static constexpr uint32_t kSize = 0x10;

  explicit Watchdog(const TargetClock& clock) : clock_(clock) {}

  void Start(uint32_t prescaler, uint32_t reload);
  // Power-on state: stopped, prescaler 0, reload 0xFFF (a hardware watchdog
  // is then started again by its target). The count of reloads stays.
  void Reset();
  bool running() const { return running_; }
  uint32_t prescaler() const { return prescaler_; }
  uint32_t reload() const { return reload_; }
  uint64_t period() const { return (uint64_t{reload_} + 1) * (4ull << prescaler_); }
  uint32_t reloads() const { return reloads_; }  // reload-key writes seen

  uint32_t Read(uint32_t address, unsigned size) override;
  void Write(uint32_t address, unsigned size, uint32_t value) override;
  bool ResetRequested() const override { return running_ && clock_.now >= deadline_; }

 private:
  const TargetClock& clock_;
  bool running_ = false;
  bool access_ = false;
  uint32_t prescaler_ = 0;
  uint32_t reload_ = 0xFFF;
  uint64_t deadline_ = 0;
  uint32_t reloads_ = 0;
};

}  // namespace lorvex::sim
