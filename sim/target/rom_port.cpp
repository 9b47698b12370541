// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/rom_port.h"

#include "target/flash_keys.h"

namespace lorvex::sim {

void SystemConfig::AttachTo(TargetRunner& runner) {
  // Two separate ranges are attached: the eight bytes from 0x40001040, and the size code on its
  // own at 0x40001080.
  runner.Attach(kBase, 8, this);
  runner.Attach(kSizeCodeAddress, 4, this);
}

// The value is built byte by byte, so an access of any width up to four sees neighbouring
// registers together. With ROM configuration 0x81 and information byte 0x20, a 16-bit read at
// 0x40001044 gives 0x2081.
uint32_t SystemConfig::Read(uint32_t address, unsigned size) {
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    uint32_t byte = 0;
    switch (address + i) {
      case kBase:
        byte = safe_mode() ? 0x03 : 0x00;
        break;
      case kBase + 4:
        byte = rom_config_;
        break;
      case kBase + 5:
        byte = info_;
        break;
      case kSizeCodeAddress:
        byte = size_code_;
        break;
      default:
        break;
    }
    v |= byte << (8 * i);
  }
  return v;
}

void SystemConfig::Write(uint32_t address, unsigned size, uint32_t value) {
  if (address == kBase && size == 1) {
    const uint32_t b = value & 0xFF;
    if (b == 0) {
      safe_until_ = 0;
      sig_stage_ = 0;
    } else if (sig_stage_ == 0 && b == target_keys::kSafeAccessSig1) {
      sig_stage_ = 1;
    } else if (sig_stage_ == 1 && b == target_keys::kSafeAccessSig2) {
      sig_stage_ = 0;
      // The window runs from the second signature byte: opened at instruction 100, it covers 100
      // to 163, because safe_mode() tests for less than 164.
      safe_until_ = clock_.now + kSafeWindow;
    } else {
      // A wrong byte restarts the sequence but leaves an already open window alone. A repeated
      // first signature counts as wrong too, so 0x57, 0x57, 0xA8 does not open access.
      sig_stage_ = 0;
    }
    return;
  }
  if (address == kBase + 4 && size == 1) {
    if (!safe_mode()) {
      violations_.push_back("ROM configuration written outside safe-access mode");
      return;
    }
    rom_config_ = static_cast<uint8_t>(value);
    return;
  }
  violations_.push_back("write to a read-only or unknown system register");
}

uint32_t InterruptController::Read(uint32_t address, unsigned) {
  switch (address - kBase) {
    case 0x000:
      return static_cast<uint32_t>(enabled_);
    case 0x004:
      return static_cast<uint32_t>(enabled_ >> 32);
    default:
      return 0;
  }
}

void InterruptController::Write(uint32_t address, unsigned, uint32_t value) {
  switch (address - kBase) {
    case 0x100:
      enabled_ |= value;
      break;
    case 0x104:
      enabled_ |= uint64_t{value} << 32;
      break;
    case 0x180:
      // The value is widened before it is inverted, which keeps the upper 32 bits of the mask set
      // and so preserves interrupts 32 to 63.
      enabled_ &= ~uint64_t{value};
      break;
    case 0x184:
      enabled_ &= ~(uint64_t{value} << 32);
      break;
    default:
      break;
  }
}

RomPort::RomPort(const TargetClock& clock, const RomPortConfig& config, CommandFlash& flash,
                 const SystemConfig& system)
    : clock_(clock), config_(config), flash_(flash), system_(system) {}

void RomPort::AttachTo(TargetRunner& runner) {
  if (config_.word_address != 0) runner.Attach(config_.word_address, 4, this);
  runner.Attach(config_.data_address, 1, this);
  runner.Attach(config_.control_address, 1, this);
}

// Each refused access leaves one violation record, with the disabled port tested before the busy
// state. Callers must return without touching the flash when this gives false.
bool RomPort::Usable(const char* what) {
  if (!system_.port_enabled()) {
    violations_.push_back(std::string(what) + " while the port is disabled");
    return false;
  }
  if (Busy()) {
    violations_.push_back(std::string(what) + " while busy");
    return false;
  }
  return true;
}

// The port stays one byte ahead of the program: the byte handed out was fetched earlier, and the
// flash is asked for the next one now.
uint8_t RomPort::Take() {
  const uint8_t v = received_;
  received_ = flash_.Receive();
  return v;
}

uint32_t RomPort::Read(uint32_t address, unsigned size) {
  // Status reads skip Usable(), so a loader can poll BUSY without causing a violation.
  if (address == config_.control_address) {
    return (cs_ ? 0x04u : 0u) | (in_ ? 0x10u : 0u) | (Busy() ? 0x80u : 0u);
  }
  // The shift trims the all-ones answer to the access width: size 1 gives 0xFF, size 4 gives
  // 0xFFFFFFFF. Size must be 1 to 4.
  if (!Usable("data read")) return 0xFFFFFFFFu >> (32 - 8 * size);
  if (!cs_ || !in_) {
    violations_.push_back("data read outside input direction");
    return 0;
  }
  uint32_t v = 0;
  // The register address, not the access size, decides how many bytes are shifted.
  const unsigned bytes = address == config_.word_address ? 4 : 1;
  for (unsigned i = 0; i < bytes; ++i) v |= uint32_t{Take()} << (8 * i);
  busy_until_ = clock_.now + bytes * config_.byte_time;
  return v;
}

void RomPort::Write(uint32_t address, unsigned, uint32_t value) {
  if (address == config_.control_address) {
    if (!Usable("control write")) return;
    const bool cs = (value & 0x04) != 0;
    const bool in = (value & 0x10) != 0;
    // Both edges are judged against the old cs_, so it may be updated only afterwards. Writing the
    // same CS value again neither starts nor ends a command.
    if (cs_ && !cs) flash_.Deselect();
    if (!cs_ && cs) flash_.Select();
    cs_ = cs;
    in_ = cs && in;
    if (in_) {
      received_ = flash_.Receive();
      busy_until_ = clock_.now + config_.byte_time;
    }
    return;
  }
  if (!Usable("data write")) return;
  if (!cs_ || in_) {
    violations_.push_back("data write outside output direction");
    return;
  }
  const unsigned bytes = address == config_.word_address ? 4 : 1;
  for (unsigned i = 0; i < bytes; ++i) flash_.Send(static_cast<uint8_t>(value >> (8 * i)));
  busy_until_ = clock_.now + bytes * config_.byte_time;
}

}  // namespace lorvex::sim
