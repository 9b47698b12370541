#include "target/sim_targets.h"

namespace lorvex::sim {

ControllerTarget::ControllerTarget(TargetIsa isa, const FlashControllerConfig& config)
    : SimTarget(isa), watchdog_(runner_.clock()), controller_(runner_.clock(), config) {
  controller_.AttachTo(runner_);
  runner_.Attach(Watchdog::kBase, Watchdog::kSize, &watchdog_);
}

std::vector<uint8_t> ControllerTarget::ReadFlash(uint32_t address, uint32_t size) {
  const auto& flash = controller_.flash();
  const size_t at = address - controller_.config().flash_base;
  return {flash.begin() + static_cast<std::ptrdiff_t>(at),
          flash.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

RomPortTarget::RomPortTarget(const RomPortConfig& config)
    : SimTarget(TargetIsa::kRv32),
      flash_(runner_.clock(), config.flash_size),
      system_(runner_.clock()),
      port_(runner_.clock(), config, flash_, system_) {
  const bool masked = config.require_masked_interrupts;
  flash_.set_write_gate([this, masked](uint8_t) {
    return system_.write_enabled() && (!masked || interrupts_.enabled() == 0);
  });
  system_.AttachTo(runner_);
  interrupts_.AttachTo(runner_);
  port_.AttachTo(runner_);
}

std::vector<uint8_t> RomPortTarget::ReadFlash(uint32_t address, uint32_t size) {
  const auto& a = flash_.array();
  return {a.begin() + address, a.begin() + address + size};
}

SerialFlashTarget::SerialFlashTarget()
    : SimTarget(TargetIsa::kRv32),
      flash_(runner_.clock(), 0x100000),
      system_(runner_.clock()),
      port_(runner_.clock(), flash_) {
  flash_.set_write_gate(
      [this](uint8_t opcode) { return opcode != 0x02 || guard_.AllowsProgram(); });
  system_.AttachTo(runner_);
  guard_.AttachTo(runner_);
  port_.AttachTo(runner_);
}

std::vector<uint8_t> SerialFlashTarget::ReadFlash(uint32_t address, uint32_t size) {
  const auto& a = flash_.array();
  return {a.begin() + address, a.begin() + address + size};
}

namespace {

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
    case 'T':
      return std::make_unique<ControllerTarget>(
          TargetIsa::kRv32,
          ControllerConfig(flash_size, 64, FastProgramStyle::kBufferLoad, 4, 1024));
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
std::unique_ptr<RomPortTarget> MakeTargetQ() {
  return std::make_unique<RomPortTarget>(RomPortConfig{});
}
std::unique_ptr<RomPortTarget> MakeTargetR() {
  RomPortConfig c;
  c.data_address = 0x40001018;
  c.control_address = 0x4000101A;
  c.word_address = 0;
  c.require_masked_interrupts = false;
  return std::make_unique<RomPortTarget>(c);
}
std::unique_ptr<SerialFlashTarget> MakeTargetU() {
  return std::make_unique<SerialFlashTarget>();
}

}  // namespace lorvex::sim
