// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/sim_targets.h"

#include <stdexcept>

namespace lorvex::sim {
namespace {

// [address, address + size) of the array placed at base, if it holds it all.
bool Holds(const std::vector<uint8_t>& array, uint32_t base, uint32_t address, uint32_t size) {
  // Testing size against length first keeps length - size from wrapping, and comparing offsets
  // avoids overflow in address + size. For a 0x10000-byte array at 0x08000000, address 0x0800FF00
  // with size 0x100 passes (0xFF00 <= 0xFF00), while size 0x101 fails.
  const auto length = static_cast<uint32_t>(array.size());
  return address >= base && size <= length && address - base <= length - size;
}

// Does no range check of its own; callers must have had Holds() accept the same range first.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& array, uint32_t base, uint32_t address,
                           uint32_t size) {
  const auto begin = array.begin() + static_cast<std::ptrdiff_t>(address - base);
  return {begin, begin + static_cast<std::ptrdiff_t>(size)};
}

}  // namespace

// The runner belongs to the base class and so exists before the two models that take its clock. It
// is handed pointers to these members, which ties the models to this object's address.
ControllerTarget::ControllerTarget(TargetIsa isa, const FlashControllerConfig& config)
    : SimTarget(isa), watchdog_(runner_.clock()), controller_(runner_.clock(), config) {
  controller_.AttachTo(runner_);
  runner_.Attach(Watchdog::kBase, Watchdog::kSize, &watchdog_);
}

std::vector<uint8_t> ControllerTarget::ReadFlash(uint32_t address, uint32_t size) {
  const FlashControllerConfig& c = controller_.config();
  // A range must lie wholly in one array. One that starts in the main flash and runs past its end
  // is refused, never joined with the information block.
  if (Holds(controller_.flash(), c.flash_base, address, size)) {
    return Slice(controller_.flash(), c.flash_base, address, size);
  }
  if (Holds(controller_.info_flash(), c.info_base, address, size)) {
    return Slice(controller_.info_flash(), c.info_base, address, size);
  }
  throw std::out_of_range("read outside the controller's flash arrays");
}

void ControllerTarget::Reset() {
  controller_.Reset();
  // This has to precede the conditional start below, so that a hardware watchdog is left running
  // after the reset.
  watchdog_.Reset();
  // A hardware watchdog runs from reset at its slowest setting.
  if (controller_.config().hardware_watchdog) watchdog_.Start(0, 0xFFF);
}

// The port keeps references to the flash and the system configuration, so both must stay declared
// before port_ in the class.
RomPortTarget::RomPortTarget(const RomPortConfig& config)
    : SimTarget(TargetIsa::kRv32),
      flash_(runner_.clock(), config.flash_size),
      system_(runner_.clock()),
      port_(runner_.clock(), config, flash_, system_) {
  const bool masked = config.require_masked_interrupts;
  // The gate reads the write enable and interrupt state each time it is called, so changes made by
  // the loader take effect at once. The masking flag is captured by value because config is only a
  // reference to the caller's object. The opcode plays no part in the decision.
  flash_.set_write_gate([this, masked](uint8_t) {
    return system_.write_enabled() && (!masked || interrupts_.enabled() == 0);
  });
  system_.AttachTo(runner_);
  interrupts_.AttachTo(runner_);
  port_.AttachTo(runner_);
}

std::vector<uint8_t> RomPortTarget::ReadFlash(uint32_t address, uint32_t size) {
  if (!Holds(flash_.array(), 0, address, size)) {
    throw std::out_of_range("read outside the flash-ROM");
  }
  return Slice(flash_.array(), 0, address, size);
}

void RomPortTarget::Reset() {
  flash_.Reset();
  // This clears chip select directly, without the Deselect() call that a control write would make,
  // so the port does not end a pending command as if the loader had finished it.
  port_.Reset();
  // The ROM configuration returns to 0x81, which has neither PORT_EN (0x20) nor WRITE_EN (0x04)
  // set. A loader must go through safe access again before it can use the port.
  system_.Reset();
  interrupts_.set_enabled(0);
}

SerialFlashTarget::SerialFlashTarget()
    : SimTarget(TargetIsa::kRv32),
      flash_(runner_.clock(), 0x100000),
      system_(runner_.clock()),
      port_(runner_.clock(), flash_) {
  // Only opcode 0x02 depends on the guard; the gate lets every other opcode through. With the
  // guard control at its initial 0 the guard is inactive, and programs pass without a key.
  flash_.set_write_gate(
      [this](uint8_t opcode) { return opcode != 0x02 || guard_.AllowsProgram(); });
  system_.AttachTo(runner_);
  guard_.AttachTo(runner_);
  // The port's five bytes end at 0x4000103F, directly below the system configuration at
  // 0x40001040, so the two ranges do not overlap.
  port_.AttachTo(runner_);
}

std::vector<uint8_t> SerialFlashTarget::ReadFlash(uint32_t address, uint32_t size) {
  if (!Holds(flash_.array(), 0, address, size)) {
    throw std::out_of_range("read outside the serial flash");
  }
  return Slice(flash_.array(), 0, address, size);
}

void SerialFlashTarget::Reset() {
  flash_.Reset();
  port_.Reset();
  system_.Reset();
  guard_.Reset();
}

namespace {

// Fields not set here, such as the flash base and the information block, keep the defaults of
// FlashControllerConfig.
FlashControllerConfig ControllerConfig(uint32_t size, uint32_t page, FastProgramStyle style,
                                       uint32_t load_unit, uint32_t sector) {
  FlashControllerConfig c;
  c.flash_size = size;
  c.fast_page_size = page;
  c.style = style;
  c.load_unit = load_unit;
  c.erase_sector_size = sector;
  return c;
}

}  // namespace

// The size is passed on unchecked, and callers must test for nullptr if the letter may be an
// unsupported one.
std::unique_ptr<ControllerTarget> MakeControllerTarget(char model, uint32_t flash_size) {
  switch (model) {
    case 'P':
      return std::make_unique<ControllerTarget>(
          TargetIsa::kRv32,
          ControllerConfig(flash_size, 128, FastProgramStyle::kBufferLoad, 16, 1024));
    case 'S':
      return std::make_unique<ControllerTarget>(
          TargetIsa::kRv32,
          ControllerConfig(flash_size, 256, FastProgramStyle::kDirectWrite, 4, 4096));
    case 'T': {
      // The information block at 0x1FFFF000, of which the host programs the
      // first 1920 bytes, sits behind the same controller.
      FlashControllerConfig c =
          ControllerConfig(flash_size, 64, FastProgramStyle::kBufferLoad, 4, 1024);
      c.info_base = 0x1FFFF000;
      c.info_size = 0x800;
      return std::make_unique<ControllerTarget>(TargetIsa::kRv32, c);
    }
    case 'V':
      return std::make_unique<ControllerTarget>(
          TargetIsa::kArmV7M,
          ControllerConfig(flash_size, 128, FastProgramStyle::kBufferLoad, 16, 1024));
    case 'W':
      return std::make_unique<ControllerTarget>(
          TargetIsa::kArmV7M,
          ControllerConfig(flash_size, 256, FastProgramStyle::kDirectWrite, 4, 4096));
    default:
      return nullptr;
  }
}

std::unique_ptr<ControllerTarget> MakeTargetP() {
  return MakeControllerTarget('P', 0x10000);
}
std::unique_ptr<ControllerTarget> MakeTargetS() {
  return MakeControllerTarget('S', 0x78000);
}
std::unique_ptr<ControllerTarget> MakeTargetT() {
  return MakeControllerTarget('T', 0x4000);
}
std::unique_ptr<ControllerTarget> MakeTargetV() {
  return MakeControllerTarget('V', 0x10000);
}
std::unique_ptr<ControllerTarget> MakeTargetW() {
  return MakeControllerTarget('W', 0x78000);
}
// The defaults of RomPortConfig are this target's settings, so changing one changes Q, and also R
// where R does not override it.
std::unique_ptr<RomPortTarget> MakeTargetQ() {
  return std::make_unique<RomPortTarget>(RomPortConfig{});
}
std::unique_ptr<RomPortTarget> MakeTargetR() {
  RomPortConfig c;
  c.data_address = 0x40001018;
  c.control_address = 0x4000101A;
  // Zero makes RomPort::AttachTo skip the word register, leaving only byte access.
  c.word_address = 0;
  // Without this requirement the write gate looks at WRITE_EN alone.
  c.require_masked_interrupts = false;
  return std::make_unique<RomPortTarget>(c);
}
std::unique_ptr<SerialFlashTarget> MakeTargetU() {
  return std::make_unique<SerialFlashTarget>();
}

}  // namespace lorvex::sim
