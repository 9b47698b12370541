// SPDX-License-Identifier: MIT OR Apache-2.0
// The serial-flash port of loader U and the write guard of its target.
//
// SerialFlashPort (byte registers in front of a CommandFlash):
//   0x4000103B MODE  bit 0 PORT_EN: the port drives the flash only while set
//                    (reset 0); every other access is ignored while clear.
//   0x4000103C CTRL  bit 0 CS: 0 -> 1 starts a command, 1 -> 0 ends it (the
//                    flash executes it then); bit 1 IN: input direction,
//                    setting it (with CS) starts receiving the first byte.
//   0x4000103D STAT  bit 7 BUSY (read-only): a byte is being shifted.
//   0x4000103E DATA  output direction: a write shifts the byte out; input
//                    direction: a read returns the byte received and starts
//                    receiving the next.
//   0x4000103F DIV   clock divider: a byte takes 4 * (DIV + 1) instructions
//                    (reset value 3).
//   Accesses to CTRL or DATA while BUSY are dropped (reads give 0xFF) and
//   counted as violations.
// The size code that U's whole erase reads lives at 0x40001080 (SystemConfig,
// rom_port.h).
//
// WriteGuard:
//   0x40002002 revision byte (read-only); 0x40005007 guard control (read-only
//   here; bit 7: guard on). When the revision's low four bits are 0 and bit 7
//   of the guard control is set, the flash refuses page programs until
//   kGuardKeyOpen is written to 0x40005005; kGuardKeyClose written to
//   0x40005006 closes it again. A wrong key leaves the guard closed.
#pragma once

#include <string>
#include <vector>

#include "target/command_flash.h"
#include "target/target_runner.h"

namespace lorvex::sim {

class SerialFlashPort : public MmioDevice {
 public:
  static constexpr uint32_t kBase = 0x4000103B;
  SerialFlashPort(const TargetClock& clock, CommandFlash& flash) : clock_(clock), flash_(flash) {}
  void AttachTo(TargetRunner& runner) { runner.Attach(kBase, 5, this); }
  bool enabled() const { return (mode_ & 1) != 0; }
  bool selected() const { return cs_; }
  const std::vector<std::string>& violations() const { return violations_; }
  // Power-on: port off, divider 3, deselected, idle.
  void Reset() {
    mode_ = 0;
    divider_ = 3;
    cs_ = false;
    in_ = false;
    received_ = 0xFF;
    busy_until_ = 0;
  }

  uint32_t Read(uint32_t address, unsigned size) override;
  void Write(uint32_t address, unsigned size, uint32_t value) override;

 private:
  bool Busy() const { return clock_.now < busy_until_; }
  uint64_t ByteTime() const { return 4u * (uint64_t{divider_} + 1); }

  const TargetClock& clock_;
  CommandFlash& flash_;
  uint8_t mode_ = 0;
  uint8_t divider_ = 3;
  bool cs_ = false;
  bool in_ = false;
  uint8_t received_ = 0xFF;
  uint64_t busy_until_ = 0;
  std::vector<std::string> violations_;
};

class WriteGuard : public MmioDevice {
 public:
  void AttachTo(TargetRunner& runner) {
    runner.Attach(0x40002000, 4, this);
    runner.Attach(0x40005004, 4, this);
  }
  void set_revision(uint8_t v) { revision_ = v; }
  void set_control(uint8_t v) { control_ = v; }
  bool active() const { return (revision_ & 0x0F) == 0 && (control_ & 0x80) != 0; }
  bool open() const { return open_; }
  // True when a page program may reach the flash.
  bool AllowsProgram() const { return !active() || open_; }
  uint32_t opens() const { return opens_; }
  // Power-on: closed. Revision and guard control belong to the chip.
  void Reset() { open_ = false; }

  uint32_t Read(uint32_t address, unsigned size) override;
  void Write(uint32_t address, unsigned size, uint32_t value) override;

 private:
  uint8_t revision_ = 0x10;
  uint8_t control_ = 0;
  bool open_ = false;
  uint32_t opens_ = 0;
};

}  // namespace lorvex::sim
