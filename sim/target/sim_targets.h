// SPDX-License-Identifier: MIT OR Apache-2.0
// Ready-made simulated targets, one per flash loader, each a runner with the
// models its loader drives. The simulated probe builds the one its chip type
// needs, places the loader with LoadLoader and calls it once per block.
//
//   P  RV32, flash controller, 64 KiB at 0x08000000, 128-byte fast pages,
//      buffer loads of 16 bytes
//   S  RV32, flash controller, 480 KiB at 0x08000000, 256-byte fast pages,
//      direct writes
//   T  RV32, flash controller, 16 KiB at 0x08000000 and a 2 KiB information
//      block at 0x1FFFF000, 64-byte fast pages, buffer loads of one word
//   V  Armv7-M, flash controller as P, 1 KiB sectors
//   W  Armv7-M, flash controller as S, 4 KiB sectors
//   Q  RV32, flash-ROM command port at 0x40001800, 512 KiB flash at 0
//   R  RV32, flash-ROM command port at 0x40001018, 512 KiB flash at 0
//   U  RV32, serial-flash port at 0x4000103B, 1 MiB serial flash
#pragma once

#include <memory>

#include "target/command_flash.h"
#include "target/flash_controller.h"
#include "target/rom_port.h"
#include "target/serial_flash_port.h"
#include "target/target_runner.h"
#include "target/watchdog.h"

namespace lorvex::sim {

inline constexpr uint32_t kTargetRamBase = 0x20000000;
inline constexpr uint32_t kTargetRamSize = 0x10000;

class SimTarget {
 public:
  explicit SimTarget(TargetIsa isa) : runner_(isa, kTargetRamBase, kTargetRamSize) {}
  virtual ~SimTarget() = default;
  TargetRunner& runner() { return runner_; }
  // Flash content as a debugger would read it; std::out_of_range for a range
  // that is not wholly inside one of the target's flash arrays.
  virtual std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t size) = 0;
  // A reset of the chip between two loader calls: every peripheral register,
  // lock, busy period and the watchdog back to their power-on state. Flash
  // content and the chip's fixed settings stay, and so does the RAM (a
  // loader placed before the reset may be called again). The models' records
  // (violations, executed commands, stray accesses) are kept for the test.
  virtual void Reset() = 0;

 protected:
  TargetRunner runner_;
};

// Flash controller block, its array and the independent watchdog (P S T V W).
class ControllerTarget : public SimTarget {
 public:
  ControllerTarget(TargetIsa isa, const FlashControllerConfig& config);
  FlashController& controller() { return controller_; }
  Watchdog& watchdog() { return watchdog_; }
  // The main array and, where the controller has one, the information block.
  std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t size) override;
  void Reset() override;

 private:
  Watchdog watchdog_;
  FlashController controller_;
};

// Flash-ROM command port with its safe-access configuration, the interrupt
// controller and a command-driven flash (Q R).
class RomPortTarget : public SimTarget {
 public:
  explicit RomPortTarget(const RomPortConfig& config);
  CommandFlash& flash() { return flash_; }
  RomPort& port() { return port_; }
  SystemConfig& system() { return system_; }
  InterruptController& interrupts() { return interrupts_; }
  std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t size) override;
  // Interrupts come out of reset disabled.
  void Reset() override;

 private:
  CommandFlash flash_;
  InterruptController interrupts_;
  SystemConfig system_;
  RomPort port_;
};

// Serial-flash port, its size code, write guard and a serial flash (U).
class SerialFlashTarget : public SimTarget {
 public:
  SerialFlashTarget();
  CommandFlash& flash() { return flash_; }
  SerialFlashPort& port() { return port_; }
  SystemConfig& system() { return system_; }
  WriteGuard& guard() { return guard_; }
  std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t size) override;
  void Reset() override;

 private:
  CommandFlash flash_;
  SystemConfig system_;
  WriteGuard guard_;
  SerialFlashPort port_;
};

// A controller target of model P, S, T, V or W whose array holds `flash_size`
// bytes, for the chips of a family that carry less flash than the model's
// usual size; nullptr for any other model letter.
std::unique_ptr<ControllerTarget> MakeControllerTarget(char model, uint32_t flash_size);
std::unique_ptr<ControllerTarget> MakeTargetP();
std::unique_ptr<ControllerTarget> MakeTargetS();
std::unique_ptr<ControllerTarget> MakeTargetT();
std::unique_ptr<ControllerTarget> MakeTargetV();
std::unique_ptr<ControllerTarget> MakeTargetW();
std::unique_ptr<RomPortTarget> MakeTargetQ();
std::unique_ptr<RomPortTarget> MakeTargetR();
std::unique_ptr<SerialFlashTarget> MakeTargetU();

}  // namespace lorvex::sim
