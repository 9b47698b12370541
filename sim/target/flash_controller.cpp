// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/flash_controller.h"

#include <algorithm>
#include <cstdio>

#include "target/flash_keys.h"

namespace lorvex::sim {
namespace {

// Simulates a memory-mapped flash controller whose registers and arrays share one Read and Write
// entry. A loader first unlocks it through the key registers, then sets a mode in CONTROL and
// either starts an erase or stores words for a page program. Stores collect in the latch or page
// buffer, and ProgramPage later merges them into the cells. Results appear in the arrays
// immediately, while deadlines on the shared clock keep the busy bits set. Misuse is either
// dropped and logged as a violation or reported through the error flags.
constexpr uint32_t kStatBusy = 0x01;
constexpr uint32_t kStatWriteBusy = 0x02;
constexpr uint32_t kStatProgramError = 0x04;
constexpr uint32_t kStatProtectError = 0x10;
constexpr uint32_t kStatEnd = 0x20;

constexpr uint32_t kCtlPer = 0x02;
constexpr uint32_t kCtlMer = 0x04;
constexpr uint32_t kCtlStart = 0x40;
constexpr uint32_t kCtlLock = 0x80;
constexpr uint32_t kCtlFastLock = 0x8000;
constexpr uint32_t kCtlPageProgram = 0x10000;
constexpr uint32_t kCtlPageErase = 0x20000;
constexpr uint32_t kCtlBufferLoad = 0x40000;
constexpr uint32_t kCtlBufferReset = 0x80000;
constexpr uint32_t kCtlProgramStart = 0x200000;
// Bits 16 to 21, the ones that need the fast mode unlocked.
constexpr uint32_t kCtlFastBits = 0x3F0000;
// Bits that stay set until the loader clears them.
constexpr uint32_t kCtlStored = kCtlPer | kCtlMer | kCtlPageProgram | kCtlPageErase | 0x1F31;

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

FlashController::FlashController(const TargetClock& clock, const FlashControllerConfig& config)
    : clock_(clock),
      config_(config),
      flash_(config.flash_size, 0xFF),
      info_(config.info_size, 0xFF),
      page_buffer_(config.fast_page_size, 0xFF),
      latch_(config.load_unit, 0xFF) {}

void FlashController::AttachTo(TargetRunner& runner) {
  runner.Attach(kBase, kSize, this);
  // The whole decoded window is attached, not just the array, so that accesses past its end still
  // reach this device.
  runner.Attach(config_.flash_base, std::max(kWindow, config_.flash_size), this);
  if (config_.info_size != 0) runner.Attach(config_.info_base, config_.info_size, this);
}

void FlashController::Reset() {
  std::fill(page_buffer_.begin(), page_buffer_.end(), 0xFF);
  std::fill(latch_.begin(), latch_.end(), 0xFF);
  latch_address_ = 0;
  latch_used_ = false;
  buffer_reset_ = false;
  buffer_used_ = false;
  pages_mixed_ = false;
  direct_page_ = 0;
  locked_ = true;
  fast_locked_ = true;
  key_error_ = false;
  key_stage_ = 0;
  mode_key_stage_ = 0;
  control_ = 0;
  status_ = 0;
  address_ = 0;
  access_ = 0;
  busy_until_ = 0;
  write_busy_until_ = 0;
}

uint32_t FlashController::control() const {
  // The lock bits are derived from the flags and are not kept in control_, so the two cannot
  // disagree.
  return control_ | (locked_ ? kCtlLock : 0u) | (fast_locked_ ? kCtlFastLock : 0u);
}

uint32_t FlashController::status() const {
  return status_ | (Busy() ? kStatBusy : 0u) |
         (clock_.now < write_busy_until_ ? kStatWriteBusy : 0u);
}

uint8_t* FlashController::Cells(uint32_t address, uint32_t size) {
  const auto within = [&](uint32_t base, std::vector<uint8_t>& array) -> uint8_t* {
    const auto length = static_cast<uint32_t>(array.size());
    // Comparing distances instead of end addresses avoids overflow, and testing size > length
    // first keeps length - size from wrapping. An empty information array therefore matches no
    // access of one byte or more.
    if (address < base || size > length || address - base > length - size) return nullptr;
    return array.data() + (address - base);
  };
  if (uint8_t* cells = within(config_.flash_base, flash_)) return cells;
  return within(config_.info_base, info_);
}

bool FlashController::InWindow(uint32_t address, uint32_t size) const {
  const uint32_t window = std::max(kWindow, config_.flash_size);
  if (address >= config_.flash_base && address - config_.flash_base <= window - size) return true;
  return config_.info_size != 0 && address >= config_.info_base && size <= config_.info_size &&
         address - config_.info_base <= config_.info_size - size;
}

bool FlashController::Protected(uint32_t begin, uint32_t end) const {
  return std::any_of(protected_.begin(), protected_.end(),
                     [&](const auto& r) { return begin < r.second && r.first < end; });
}

uint32_t FlashController::Read(uint32_t address, unsigned size) {
  // Real cells come first, then the empty rest of the window, and only then the registers. Reads
  // are not held back by a busy controller.
  if (const uint8_t* cells = Cells(address, size)) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t{cells[i]} << (8 * i);
    return v;
  }
  // All ones cut to the access width: one byte shifts by 24 and gives 0xFF, two bytes shift by 16
  // and give 0xFFFF.
  if (InWindow(address, size)) return 0xFFFFFFFFu >> (32 - 8 * size);
  switch (address - kBase) {
    case 0x00:
      return access_;
    case 0x0C:
      return status();
    case 0x10:
      return control();
    case 0x14:
      return address_;
    case 0x1C:
      return config_.hardware_watchdog ? 0x03FFFFF8u : 0x03FFFFFCu;
    default:
      return 0;
  }
}

void FlashController::Write(uint32_t address, unsigned size, uint32_t value) {
  // The window includes addresses past the array. A store there is accepted like any other and
  // fails only when its page is programmed.
  if (InWindow(address, size)) {
    if (size != 4) {
      Violation("non-word store to the array at " + Hex(address));
      return;
    }
    StoreWord(address, value);
    return;
  }
  switch (address - kBase) {
    case 0x00:
      access_ = value;
      break;
    case 0x04:
      // After a key error further keys are ignored without another violation; only Reset clears
      // key_error_.
      if (!locked_ || key_error_) break;
      if (key_stage_ == 0 && value == target_keys::kFlashKey1) {
        key_stage_ = 1;
      } else if (key_stage_ == 1 && value == target_keys::kFlashKey2) {
        key_stage_ = 0;
        locked_ = false;
      } else {
        key_error_ = true;
        Violation("key error on KEY: " + Hex(value));
      }
      break;
    case 0x0C:
      // Writing 0x24 clears PGERR and EOP but leaves WRPRTERR set.
      status_ &= ~(value & (kStatProgramError | kStatProtectError | kStatEnd));
      break;
    case 0x10:
      WriteControl(value);
      break;
    case 0x14:
      if (Busy()) {
        Violation("ADDR written while busy");
        break;
      }
      address_ = value;
      break;
    case 0x24:
      // MODEKEY has no effect until KEY has cleared the main lock, so the order of the two unlocks
      // matters.
      if (locked_ || !fast_locked_) break;
      if (mode_key_stage_ == 0 && value == target_keys::kFlashKey1) {
        mode_key_stage_ = 1;
      } else if (mode_key_stage_ == 1 && value == target_keys::kFlashKey2) {
        mode_key_stage_ = 0;
        fast_locked_ = false;
      } else {
        // Unlike KEY, a wrong value here only restarts the sequence, and the loader may try again
        // from the first key.
        mode_key_stage_ = 0;
        Violation("wrong key on MODEKEY: " + Hex(value));
      }
      break;
    default:
      break;
  }
}

void FlashController::WriteControl(uint32_t value) {
  if (Busy()) {
    Violation("CONTROL written while busy: " + Hex(value));
    return;
  }
  if (locked_) {
    // The unlock was missing: nothing happens, but a loader that gets here
    // has lost track of the controller.
    Violation("CONTROL written while locked: " + Hex(value));
    return;
  }
  // Locking wins over all other bits in the same write: the stored modes are dropped and nothing
  // is started.
  if ((value & kCtlLock) != 0) {
    control_ = 0;
    locked_ = true;
    fast_locked_ = true;
    return;
  }
  if (fast_locked_) value &= ~kCtlFastBits;
  const uint32_t old = control_;
  // Each write replaces the stored modes, so a start must repeat its mode bit: 0x10040 starts a
  // buffer-load page program, while 0x40 alone clears PAGE_PG and starts nothing. The action bits
  // are taken from value and never stored.
  control_ = value & kCtlStored;
  // Leaving page-program mode forgets pending stores, so they cannot end up in a later page.
  if ((old & kCtlPageProgram) != 0 && (control_ & kCtlPageProgram) == 0) {
    latch_used_ = false;
    buffer_used_ = false;
    pages_mixed_ = false;
  }
  // Direct-write controllers get their empty buffer by entering the mode, with no busy time.
  if ((control_ & kCtlPageProgram) != 0 && (old & kCtlPageProgram) == 0 &&
      config_.style == FastProgramStyle::kDirectWrite) {
    std::fill(page_buffer_.begin(), page_buffer_.end(), 0xFF);
    buffer_reset_ = true;
    buffer_used_ = false;
    pages_mixed_ = false;
  }
  if ((value & kCtlBufferReset) != 0) {
    std::fill(page_buffer_.begin(), page_buffer_.end(), 0xFF);
    buffer_reset_ = true;
    buffer_used_ = false;
    pages_mixed_ = false;
    SetBusy(config_.buffer_time);
  }
  // This comes after the buffer reset, so a write carrying both bits resets first and then loads.
  if ((value & kCtlBufferLoad) != 0 && config_.style == FastProgramStyle::kBufferLoad) {
    if (!buffer_reset_) {
      status_ |= kStatProgramError;
    } else if (latch_used_) {
      // With 128-byte pages and 16-byte units, a last store at 0x0800009C gives page 0x08000080
      // and offset 0x10, so the latch fills buffer bytes 0x10 to 0x1F.
      const uint32_t page = latch_address_ & ~(config_.fast_page_size - 1);
      if (buffer_used_ && page != direct_page_) {
        status_ |= kStatProgramError;
        // The mark persists after later loads, so the coming ProgramPage refuses the whole page.
        pages_mixed_ = true;
      }
      const uint32_t offset = (latch_address_ - page) & ~(config_.load_unit - 1);
      std::copy(latch_.begin(), latch_.end(), page_buffer_.begin() + offset);
      buffer_used_ = true;
      direct_page_ = page;
    }
    // Clearing to all ones means words not stored before the next load leave their cells
    // unchanged.
    std::fill(latch_.begin(), latch_.end(), 0xFF);
    latch_used_ = false;
    SetBusy(config_.buffer_time);
  }
  if ((value & kCtlStart) != 0) {
    // When several modes are set, the order is whole erase, sector erase, page erase, then page
    // program.
    if ((control_ & kCtlMer) != 0) {
      if (Protected(config_.flash_base, config_.flash_base + config_.flash_size)) {
        status_ |= kStatProtectError;
      } else {
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        status_ |= kStatEnd;
      }
      // A refused erase takes the full time too, so the loader has to wait either way.
      SetBusy(config_.mass_erase_time);
    } else if ((control_ & kCtlPer) != 0) {
      Erase(address_, config_.erase_sector_size, config_.sector_erase_time);
    } else if ((control_ & kCtlPageErase) != 0) {
      Erase(address_, config_.fast_page_size, config_.page_erase_time);
    } else if ((control_ & kCtlPageProgram) != 0 &&
               config_.style == FastProgramStyle::kBufferLoad) {
      ProgramPage(address_ & ~(config_.fast_page_size - 1));
    }
  }
  if ((value & kCtlProgramStart) != 0 && config_.style == FastProgramStyle::kDirectWrite &&
      (control_ & kCtlPageProgram) != 0) {
    ProgramPage(direct_page_);
  }
}

void FlashController::StoreWord(uint32_t address, uint32_t value) {
  // Both deadlines are checked here, whereas a CONTROL write is held back only by BSY.
  if (Busy() || clock_.now < write_busy_until_) {
    Violation("store to " + Hex(address) + " while busy");
    return;
  }
  if (locked_ || fast_locked_ || (control_ & kCtlPageProgram) == 0) {
    Violation("store to " + Hex(address) + " outside page-program mode");
    return;
  }
  const uint32_t page = address & ~(config_.fast_page_size - 1);
  if (config_.style == FastProgramStyle::kBufferLoad) {
    // The slot is the word's place in its load unit: 0x0800001C with 16-byte units gives slot 12.
    const uint32_t slot = (address % config_.load_unit) & ~3u;
    for (uint32_t i = 0; i < 4; ++i) latch_[slot + i] = static_cast<uint8_t>(value >> (8 * i));
    latch_address_ = address;
    latch_used_ = true;
    return;
  }
  // The first store after a reset or program may choose any page; later ones must stay in it.
  if (buffer_used_ && page != direct_page_) {
    status_ |= kStatProgramError;
    pages_mixed_ = true;
  }
  direct_page_ = page;
  const uint32_t offset = (address - page) & ~3u;
  for (uint32_t i = 0; i < 4; ++i) {
    page_buffer_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  buffer_used_ = true;
  write_busy_until_ = clock_.now + config_.word_write_time;
}

void FlashController::Erase(uint32_t address, uint32_t unit, uint32_t time) {
  // Units are powers of two, so any address inside a unit selects all of it.
  const uint32_t begin = address & ~(unit - 1);
  uint8_t* cells = Cells(begin, unit);
  // A null pointer means the unit lies outside both arrays, which is reported just like
  // protection.
  if (cells == nullptr || Protected(begin, begin + unit)) {
    status_ |= kStatProtectError;
  } else {
    std::fill(cells, cells + unit, 0xFF);
    status_ |= kStatEnd;
  }
  SetBusy(time);
}

void FlashController::ProgramPage(uint32_t page_address) {
  const uint32_t size = config_.fast_page_size;
  uint8_t* cells = Cells(page_address, size);
  if (!buffer_reset_ || !buffer_used_ || pages_mixed_ || page_address != direct_page_) {
    // Nothing to program, or the page named is not the one the stores went
    // to: real hardware would write somewhere the loader did not mean.
    status_ |= kStatProgramError;
  } else if (cells == nullptr || Protected(page_address, page_address + size)) {
    status_ |= kStatProtectError;
  } else {
    // Programming can only clear bits: a cell of 0xF0 programmed with 0x3C becomes 0x30.
    for (uint32_t i = 0; i < size; ++i) cells[i] &= page_buffer_[i];
    status_ |= kStatEnd;
  }
  // A buffer-load controller needs a new BUF_RST before its next page, even after a failed
  // program. A direct-write one stays ready, so pages can follow one another without leaving the
  // mode.
  buffer_reset_ = config_.style == FastProgramStyle::kDirectWrite;
  buffer_used_ = false;
  pages_mixed_ = false;
  std::fill(page_buffer_.begin(), page_buffer_.end(), 0xFF);
  SetBusy(config_.page_program_time);
}

}  // namespace lorvex::sim
