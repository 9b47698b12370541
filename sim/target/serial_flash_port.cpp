// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/serial_flash_port.h"

#include "target/flash_keys.h"

namespace lorvex::sim {

uint32_t SerialFlashPort::Read(uint32_t address, unsigned) {
  switch (address - kBase) {
    case 0:
      return mode_;
    case 1:
      return (cs_ ? 1u : 0u) | (in_ ? 2u : 0u);
    case 2:
      return Busy() ? 0x80u : 0u;
    case 3: {
      // A disabled port answers 0xFF without recording a violation, unlike the busy and direction
      // checks that follow.
      if (!enabled()) return 0xFF;
      if (Busy()) {
        violations_.push_back("DATA read while busy");
        return 0xFF;
      }
      if (!cs_ || !in_) {
        violations_.push_back("DATA read outside input direction");
        return 0xFF;
      }
      const uint8_t v = received_;
      received_ = flash_.Receive();
      // Fetching the following byte makes the port busy again. With the reset divider of 3 that
      // lasts 4 * (3 + 1) = 16 instructions.
      busy_until_ = clock_.now + ByteTime();
      return v;
    }
    case 4:
      return divider_;
    default:
      return 0;
  }
}

void SerialFlashPort::Write(uint32_t address, unsigned, uint32_t value) {
  const auto byte = static_cast<uint8_t>(value);
  switch (address - kBase) {
    case 0:
      // MODE is accepted whatever the port's state, since a disabled port could not be switched on
      // otherwise.
      mode_ = byte;
      break;
    case 1: {
      if (!enabled()) return;
      if (Busy()) {
        violations_.push_back("CTRL written while busy");
        return;
      }
      const bool cs = (byte & 1) != 0;
      if (cs_ && !cs) flash_.Deselect();
      if (!cs_ && cs) flash_.Select();
      cs_ = cs;
      // IN counts only together with CS, so deselecting always returns the port to output
      // direction.
      in_ = cs && (byte & 2) != 0;
      if (in_) {
        received_ = flash_.Receive();
        busy_until_ = clock_.now + ByteTime();
      }
      break;
    }
    case 3:
      if (!enabled()) return;
      if (Busy()) {
        violations_.push_back("DATA written while busy");
        return;
      }
      if (!cs_ || in_) {
        violations_.push_back("DATA written outside output direction");
        return;
      }
      flash_.Send(byte);
      busy_until_ = clock_.now + ByteTime();
      break;
    case 4:
      divider_ = byte;
      break;
    default:
      break;
  }
}

uint32_t WriteGuard::Read(uint32_t address, unsigned size) {
  // Bytes other than the two registers read as 0. A 32-bit read at 0x40002000 with revision 0x10
  // therefore gives 0x00100000.
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    uint32_t b = 0;
    if (address + i == 0x40002002) b = revision_;
    if (address + i == 0x40005007) b = control_;
    v |= b << (8 * i);
  }
  return v;
}

void WriteGuard::Write(uint32_t address, unsigned, uint32_t value) {
  const uint32_t b = value & 0xFF;
  if (address == 0x40005005) {
    // Any other byte written here closes an open guard as well. The counter rises with every
    // correct key, even if the guard was already open.
    open_ = b == target_keys::kGuardKeyOpen;
    if (open_) ++opens_;
  } else if (address == 0x40005006 && b == target_keys::kGuardKeyClose) {
    open_ = false;
  }
}

}  // namespace lorvex::sim
