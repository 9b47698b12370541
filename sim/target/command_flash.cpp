// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/command_flash.h"

#include <algorithm>

namespace lorvex::sim {

// Models a serial flash that gathers a command byte by byte and carries out writes and erases only
// when the port deselects it. Select empties the command, Send appends to it, and Receive answers
// reads directly from the bytes sent so far. Deselect dispatches on the first byte, and Allowed
// decides whether the array or the protection bits may change. New content is in place at once;
// only the busy time, measured on the shared clock, makes an operation last.
CommandFlash::CommandFlash(const TargetClock& clock, uint32_t size)
    : clock_(clock), array_(size, 0xFF) {}

uint8_t CommandFlash::status() const {
  return static_cast<uint8_t>((busy() ? 0x01 : 0) | (wel_ ? 0x02 : 0) | protection_);
}

void CommandFlash::Select() {
  selected_ = true;
  command_.clear();
  received_ = 0;
}

void CommandFlash::Send(uint8_t byte) {
  if (!selected_) {
    violations_.push_back("byte sent while deselected");
    return;
  }
  // Only the opening byte is checked, so a long command counts as one violation. Status reads are
  // exempt, as WIP could not be polled otherwise.
  if (command_.empty() && busy() && byte != 0x05) {
    violations_.push_back("command " + std::to_string(byte) + " while busy");
  }
  command_.push_back(byte);
}

uint32_t CommandFlash::Address() const {
  if (command_.size() < 4) return 0xFFFFFFFF;
  return uint32_t{command_[1]} << 16 | uint32_t{command_[2]} << 8 | command_[3];
}

uint8_t CommandFlash::Receive() {
  if (!selected_ || command_.empty()) return 0xFF;
  const uint8_t op = command_[0];
  if (op == 0x05) return status();
  if (busy()) return 0xFF;
  // Opcode and three address bytes, plus a dummy for 0x0B, must arrive before data flows.
  const size_t header = op == 0x0B ? 5 : op == 0x03 ? 4 : 0;
  if (header == 0 || command_.size() < header) return 0xFF;
  const uint32_t at = Address() + received_++;
  return at < array_.size() ? array_[at] : 0xFF;
}

bool CommandFlash::Protected(uint32_t begin, uint32_t end) const {
  const uint8_t bits = protection_ & 0x7C;
  if (bits == 0) return false;
  if (bits == 0x44) {
    // With a 0x40000-byte array the top starts at 0x38000: a page ending exactly there may change,
    // a 64 KiB erase from 0x30000 may not.
    const auto top = static_cast<uint32_t>(array_.size()) - 0x8000;
    return end > top;
  }
  (void)begin;
  return true;
}

bool CommandFlash::Allowed(uint8_t opcode, uint32_t begin, uint32_t end) const {
  if (!wel_ || end > array_.size() || begin >= end) return false;
  if (gate_ && !gate_(opcode)) return false;
  // The status write skips the protection check, or full protection could never be lifted by
  // command.
  return opcode == 0x01 || !Protected(begin, end);
}

void CommandFlash::Erase(uint32_t unit, uint32_t time) {
  // The mask needs a power-of-two unit: 0x012345 with 4 KiB gives 0x012000.
  const uint32_t begin = Address() & ~(unit - 1);
  if (Allowed(command_[0], begin, begin + unit)) {
    std::fill(array_.begin() + begin, array_.begin() + begin + unit, 0xFF);
    wel_ = false;
    busy_until_ = clock_.now + time;
  }
}

void CommandFlash::Reset() {
  selected_ = false;
  command_.clear();
  read_address_ = 0;
  received_ = 0;
  wel_ = false;
  busy_until_ = 0;
}

void CommandFlash::Deselect() {
  if (!selected_) return;
  selected_ = false;
  if (command_.empty()) return;
  const uint8_t op = command_[0];
  executed_.push_back(op);
  if (busy() && op != 0x05) return;  // already counted as a violation
  switch (op) {
    case 0x06:
      wel_ = true;
      break;
    case 0x04:
      wel_ = false;
      break;
    case 0x01:
      if (command_.size() >= 2 && !(status_locked_ && (protection_ & 0x80) != 0) &&
          Allowed(op, 0, 1)) {
        protection_ = command_[1] & 0xFC;
        wel_ = false;
        busy_until_ = clock_.now + timing_.write_status;
      }
      break;
    case 0x02: {
      if (command_.size() < 5) break;
      const uint32_t page = Address() & ~0xFFu;
      if (!Allowed(op, page, page + 0x100)) break;
      if (std::any_of(refused_.begin(), refused_.end(),
                      [&](const auto& r) { return page < r.second && r.first < page + 0x100; })) {
        break;
      }
      for (size_t i = 4; i < command_.size(); ++i) {
        // Only the low eight bits advance: four bytes sent to 0x0001FE land at 0x1FE, 0x1FF, 0x100
        // and 0x101.
        const uint32_t at = page | ((Address() + static_cast<uint32_t>(i - 4)) & 0xFFu);
        array_[at] &= command_[i];
      }
      wel_ = false;
      busy_until_ = clock_.now + timing_.page_program;
      break;
    }
    case 0x81:
      if (command_.size() >= 4) Erase(0x100, timing_.page_erase);
      break;
    case 0x20:
      if (command_.size() >= 4) Erase(0x1000, timing_.erase_4k);
      break;
    case 0x52:
      if (command_.size() >= 4) Erase(0x8000, timing_.erase_32k);
      break;
    case 0xD8:
      if (command_.size() >= 4) Erase(0x10000, timing_.erase_64k);
      break;
    default:
      break;
  }
}

}  // namespace lorvex::sim
