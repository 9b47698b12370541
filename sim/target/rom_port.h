// SPDX-License-Identifier: MIT OR Apache-2.0
// The flash-ROM command port of loaders Q and R, the system configuration
// registers it depends on, and the interrupt controller that loader Q masks.
//
// RomPort (byte-wide command port in front of a CommandFlash):
//   data      Q 0x40001804, R 0x40001018 (byte): in output direction a write
//             shifts the byte out to the flash; in input direction a read
//             returns the byte received and starts receiving the next one.
//   word      Q 0x40001800 (32-bit): the same for four bytes, least
//             significant first.
//   control   Q 0x40001806, R 0x4000101A (byte):
//             bit 2 CS     chip select: 0 -> 1 starts a command (its first data
//                          byte is the opcode), 1 -> 0 ends it (the flash
//                          executes it then);
//             bit 4 IN     input direction; setting it (with CS) starts
//                          receiving the first byte;
//             bit 7 BUSY   read-only: a byte (or word) is being shifted.
//   A shift takes byte_time instructions per byte. Any access to data, word or
//   control while BUSY is dropped (reads give 0xFF) and counted as a violation.
//   The port works only while the system configuration enables it; otherwise
//   every access is ignored.
//
// SystemConfig (0x40001040 .. 0x40001083):
//   0x40001040 safe-access register (byte): kSafeAccessSig1 then
//              kSafeAccessSig2 open safe-access mode for kSafeWindow
//              instructions; writing 0 closes it. Reads 0x03 while open.
//   0x40001044 ROM configuration (byte), writable only in safe-access mode
//              (a write outside it is ignored and counted):
//              bit 5 (0x20) PORT_EN   the command port is usable;
//              bit 2 (0x04) WRITE_EN  erase, program and status-write commands
//                                     reach the flash (otherwise refused).
//   0x40001045 information byte (read-only); bit 5: the flash's code area ends
//              at 0x80000 instead of 0x78000 (loader Q).
//   0x40001080 size code (read-only byte; low 3 bits), loader U.
//
// InterruptController (0xE000E000):
//   +0x000, +0x004 read: enabled interrupts 0..31, 32..63;
//   +0x100, +0x104 write: each 1 enables that interrupt;
//   +0x180, +0x184 write: each 1 disables that interrupt.
//   On Q's target the flash refuses erase, program and status-write commands
//   while any interrupt is enabled (its handlers run from the flash).
#pragma once

#include <string>
#include <vector>

#include "target/command_flash.h"
#include "target/target_runner.h"

namespace lorvex::sim {

class SystemConfig : public MmioDevice {
 public:
  static constexpr uint32_t kBase = 0x40001040;
  static constexpr uint32_t kSizeCodeAddress = 0x40001080;
  static constexpr uint32_t kSafeWindow = 64;
  static constexpr uint8_t kPortEnable = 0x20;
  static constexpr uint8_t kWriteEnable = 0x04;

  explicit SystemConfig(const TargetClock& clock) : clock_(clock) {}
  void AttachTo(TargetRunner& runner);

  uint8_t rom_config() const { return rom_config_; }
  void set_rom_config(uint8_t v) { rom_config_ = v; }
  void set_info(uint8_t v) { info_ = v; }
  void set_size_code(uint8_t v) { size_code_ = v; }
  bool port_enabled() const { return (rom_config_ & kPortEnable) != 0; }
  bool write_enabled() const { return (rom_config_ & kWriteEnable) != 0; }
  bool safe_mode() const { return clock_.now < safe_until_; }
  const std::vector<std::string>& violations() const { return violations_; }
  // Power-on: ROM configuration 0x81, safe-access mode closed. The
  // information byte and the size code belong to the chip and stay.
  void Reset() {
    rom_config_ = 0x81;
    sig_stage_ = 0;
    safe_until_ = 0;
  }

  uint32_t Read(uint32_t address, unsigned size) override;
  void Write(uint32_t address, unsigned size, uint32_t value) override;

 private:
  const TargetClock& clock_;
  uint8_t rom_config_ = 0x81;
  uint8_t info_ = 0;
  uint8_t size_code_ = 0;
  int sig_stage_ = 0;
  uint64_t safe_until_ = 0;
  std::vector<std::string> violations_;
};

class InterruptController : public MmioDevice {
 public:
  static constexpr uint32_t kBase = 0xE000E000;
  void AttachTo(TargetRunner& runner) { runner.Attach(kBase, 0x200, this); }
  uint64_t enabled() const { return enabled_; }
  void set_enabled(uint64_t v) { enabled_ = v; }
  uint32_t Read(uint32_t address, unsigned size) override;
  void Write(uint32_t address, unsigned size, uint32_t value) override;

 private:
  uint64_t enabled_ = 0;
};

struct RomPortConfig {
  uint32_t data_address = 0x40001804;
  uint32_t control_address = 0x40001806;
  uint32_t word_address = 0x40001800;  // 0: none
  uint32_t byte_time = 8;
  bool require_masked_interrupts = true;
  uint32_t flash_size = 0x80000;
};

class RomPort : public MmioDevice {
 public:
  RomPort(const TargetClock& clock, const RomPortConfig& config, CommandFlash& flash,
          const SystemConfig& system);
  void AttachTo(TargetRunner& runner);
  const std::vector<std::string>& violations() const { return violations_; }
  bool selected() const { return cs_; }
  // Power-on: deselected, output direction, idle.
  void Reset() {
    cs_ = false;
    in_ = false;
    received_ = 0xFF;
    busy_until_ = 0;
  }

  uint32_t Read(uint32_t address, unsigned size) override;
  void Write(uint32_t address, unsigned size, uint32_t value) override;

 private:
  bool Busy() const { return clock_.now < busy_until_; }
  bool Usable(const char* what);
  uint8_t Take();

  const TargetClock& clock_;
  RomPortConfig config_;
  CommandFlash& flash_;
  const SystemConfig& system_;
  bool cs_ = false;
  bool in_ = false;
  uint8_t received_ = 0xFF;
  uint64_t busy_until_ = 0;
  std::vector<std::string> violations_;
};

}  // namespace lorvex::sim
