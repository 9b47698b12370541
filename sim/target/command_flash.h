// SPDX-License-Identifier: MIT OR Apache-2.0
// A command-driven (SPI-NOR style) flash: the flash behind the flash-ROM
// command port of loaders Q and R and behind the serial-flash port of loader
// U. A port selects it, sends bytes, receives bytes and deselects it; the
// command is the first byte after the select and executes at the deselect.
//
// Commands:
//   0x06 write enable        sets WEL
//   0x04 write disable       clears WEL
//   0x05 read status         returns the status byte again and again
//   0x01 write status, S     sets the protection bits 0x7C (and 0x80) from S
//   0x03 read, A2 A1 A0      returns the array from A on
//   0x0B fast read, A2 A1 A0, dummy   the same after one dummy byte
//   0x02 page program, A2 A1 A0, data...  ANDs up to 256 bytes into the
//                            256-byte page of A (wrapping inside it)
//   0x81 page erase (256 bytes), 0x20 4 KiB, 0x52 32 KiB, 0xD8 64 KiB erase
//                            of the unit that holds A
// Status byte: bit 0 WIP (an erase, program or status write in progress),
// bit 1 WEL, bits 2..6 (0x7C) protection, bit 7 status-register protect.
//
// Write, erase and status-write commands need WEL and are refused while the
// flash is busy (a violation), for a range outside the array or protected by
// the protection bits (0x7C = 0: none; 0x44: the top 32 KiB; any other value:
// all), while the environment's write gate says no (the port's write enable,
// masked interrupts, the write guard), and for the status write while bit 7
// and the locked pin hold the status register. A refused command changes
// nothing and leaves WEL set, so a loader that sees WEL still set once WIP has
// cleared knows that its command failed; an accepted one clears WEL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "target/target_runner.h"

namespace lorvex::sim {

struct CommandFlashTiming {
  uint32_t write_status = 300;
  uint32_t page_program = 300;
  uint32_t page_erase = 400;
  uint32_t erase_4k = 1500;
  uint32_t erase_32k = 3000;
  uint32_t erase_64k = 5000;
};

class CommandFlash {
 public:
  using WriteGate = std::function<bool(uint8_t opcode)>;

  CommandFlash(const TargetClock& clock, uint32_t size);

  // Port side.
  void Select();
  void Deselect();
  void Send(uint8_t byte);
  uint8_t Receive();

  std::vector<uint8_t>& array() { return array_; }
  uint8_t status() const;
  bool busy() const { return clock_.now < busy_until_; }
  void set_protection(uint8_t bits) { protection_ = bits & 0xFC; }
  uint8_t protection() const { return protection_; }
  void set_status_locked(bool locked) { status_locked_ = locked; }
  void set_write_gate(WriteGate gate) { gate_ = std::move(gate); }
  // Page programs into [begin, begin + size) are refused as a worn-out cell
  // would refuse them; erases there still work.
  void RefuseProgram(uint32_t begin, uint32_t size) { refused_.emplace_back(begin, begin + size); }
  CommandFlashTiming& timing() { return timing_; }
  // Power-on: deselected, idle, WEL clear. The array and the protection bits
  // are non-volatile and stay, as do the records below.
  void Reset();
  // Commands sent while busy, bytes sent while deselected and the like.
  const std::vector<std::string>& violations() const { return violations_; }
  // Opcodes that executed (accepted or refused), in order.
  const std::vector<uint8_t>& executed() const { return executed_; }

 private:
  uint32_t Address() const;
  bool Protected(uint32_t begin, uint32_t end) const;
  bool Allowed(uint8_t opcode, uint32_t begin, uint32_t end) const;
  void Erase(uint32_t unit, uint32_t time);

  const TargetClock& clock_;
  std::vector<uint8_t> array_;
  CommandFlashTiming timing_;
  std::vector<uint8_t> command_;
  bool selected_ = false;
  uint32_t read_address_ = 0;
  uint32_t received_ = 0;
  bool wel_ = false;
  uint8_t protection_ = 0;
  bool status_locked_ = false;
  uint64_t busy_until_ = 0;
  WriteGate gate_;
  std::vector<std::pair<uint32_t, uint32_t>> refused_;
  std::vector<std::string> violations_;
  std::vector<uint8_t> executed_;
};

}  // namespace lorvex::sim
