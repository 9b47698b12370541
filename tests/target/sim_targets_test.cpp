// SPDX-License-Identifier: MIT OR Apache-2.0
// The simulated targets themselves: the flash controller's strictness where
// real hardware is strict, T's information block, flash reads that stay
// inside the arrays, and a reset between two loader calls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "target/flash_keys.h"
#include "target/loader_harness.h"

namespace lorvex {
namespace {

using sim::FastProgramStyle;
using sim::FlashController;
using sim::FlashControllerConfig;
using testing::AllBytes;
using testing::RunLoader;

// Register addresses of the simulated controller, followed by the control bits and the status flag
// that the tests use. The control bits are combined with OR, so page program plus start is 0x10000
// | 0x40 = 0x10040.
constexpr uint32_t kKey = FlashController::kBase + 0x04;
constexpr uint32_t kStatus = FlashController::kBase + 0x0C;
constexpr uint32_t kControl = FlashController::kBase + 0x10;
constexpr uint32_t kAddress = FlashController::kBase + 0x14;
constexpr uint32_t kModeKey = FlashController::kBase + 0x24;
constexpr uint32_t kPageProgram = 0x10000;
constexpr uint32_t kBufferLoad = 0x40000;
constexpr uint32_t kBufferReset = 0x80000;
// Two start bits, because the style decides which one begins a page program: kStart after a buffer
// load, kProgramStart after direct writes.
constexpr uint32_t kProgramStart = 0x200000;
constexpr uint32_t kStart = 0x40;
constexpr uint32_t kProgramError = 0x04;

// A controller driven register by register, every busy period waited out.
class ControllerModel {
 public:
  explicit ControllerModel(FastProgramStyle style) : controller_(clock_, Config(style)) {}

  // Static, so that the constructor can call it while controller_ is still being built. A
  // buffer-load unit of 16 bytes matches the four words that Store writes.
  static FlashControllerConfig Config(FastProgramStyle style) {
    FlashControllerConfig c;
    c.style = style;
    c.fast_page_size = 128;
    c.load_unit = style == FastProgramStyle::kBufferLoad ? 16 : 4;
    return c;
  }
  void Write(uint32_t address, uint32_t value) {
    controller_.Write(address, 4, value);
    // Moving the clock after each write lets a busy period end before the next access, which the
    // controller would otherwise drop.
    clock_.now += 100000;
  }
  // Both locks take the same two keys, and in this order. Control writes are refused while the
  // controller is locked, so tests that program call this first.
  void Unlock() {
    for (uint32_t key : {kKey, kModeKey}) {
      Write(key, sim::target_keys::kFlashKey1);
      Write(key, sim::target_keys::kFlashKey2);
    }
  }
  // Stores four words from `address` and, on a buffer-load controller,
  // loads them into the page buffer.
  void Store(uint32_t address) {
    // Four words of 4 bytes fill 16 bytes. From 0x08000100 the last word goes to 0x0800010C.
    for (uint32_t i = 0; i < 4; ++i) Write(address + 4 * i, 0x12345678);
    if (controller_.config().style == FastProgramStyle::kBufferLoad) {
      Write(kControl, kPageProgram | kBufferLoad);
    }
  }
  // Starts the page program: ADDR and STRT, or PGSTART.
  void Program(uint32_t page) {
    // Only the buffer-load style uses `page`. A direct-write controller gets no address here and
    // has just the preceding stores to go by.
    if (controller_.config().style == FastProgramStyle::kBufferLoad) {
      Write(kAddress, page);
      Write(kControl, kPageProgram | kStart);
    } else {
      Write(kControl, kPageProgram | kProgramStart);
    }
  }
  // Returns a copy of the 128 bytes, so call it after the operation under test. `page` must lie
  // inside the flash array, as nothing checks it here.
  std::vector<uint8_t> Page(uint32_t page) {
    const auto at = controller_.flash().begin() + (page - controller_.config().flash_base);
    return {at, at + 128};
  }

  // Must stay declared before controller_, which is constructed from it; members are initialised
  // in declaration order.
  sim::TargetClock clock_;
  FlashController controller_;
};

TEST(FlashControllerModel, ControlWriteWhileLockedIsAViolationAndDoesNothing) {
  ControllerModel m(FastProgramStyle::kBufferLoad);
  m.Write(kControl, 0x04);
  m.Write(kControl, 0x04 | kStart);
  // 0x8080 is bits 15 and 7, so neither refused value left a bit behind.
  EXPECT_EQ(m.controller_.control(), 0x8080u) << "only LOCK and FLOCK";
  ASSERT_EQ(m.controller_.violations().size(), 2u);
  EXPECT_NE(m.controller_.violations()[0].find("locked"), std::string::npos);
}

// A mismatch between ADDR and the stored page shows up as a status flag and leaves both pages
// erased. It is not recorded as a violation, which is why the list is still empty at the end.
TEST(FlashControllerModel, BufferLoadProgramOfAnotherPageThanTheStoresIsAProgrammingError) {
  ControllerModel m(FastProgramStyle::kBufferLoad);
  const uint32_t stored = 0x08000100;
  const uint32_t named = 0x08000200;
  m.Unlock();
  m.Write(kControl, kPageProgram);
  m.Write(kControl, kPageProgram | kBufferReset);
  m.Store(stored);
  m.Program(named);
  EXPECT_NE(m.controller_.status() & kProgramError, 0u);
  EXPECT_TRUE(AllBytes(m.Page(stored), 0xFF));
  EXPECT_TRUE(AllBytes(m.Page(named), 0xFF));
  // The same stores with ADDR naming their own page do program it.
  m.Write(kStatus, kProgramError);
  // Starts the second attempt with an empty page buffer, after the error flag has been cleared by
  // writing it back.
  m.Write(kControl, kPageProgram | kBufferReset);
  m.Store(stored);
  m.Program(stored);
  EXPECT_EQ(m.controller_.status() & kProgramError, 0u);
  // The word 0x12345678 is stored low byte first, so the page begins with 0x78.
  EXPECT_EQ(m.Page(stored)[0], 0x78);
  EXPECT_TRUE(m.controller_.violations().empty());
}

TEST(FlashControllerModel, StoresThatSpanTwoPagesProgramNeither) {
  for (const FastProgramStyle style :
       {FastProgramStyle::kBufferLoad, FastProgramStyle::kDirectWrite}) {
    SCOPED_TRACE(style == FastProgramStyle::kBufferLoad ? "buffer load" : "direct write");
    ControllerModel m(style);
    m.Unlock();
    m.Write(kControl, kPageProgram);
    m.Write(kControl, kPageProgram | kBufferReset);
    m.Store(0x08000100);
    // With 128-byte pages, 0x08000100 belongs to the page ending at 0x0800017F and 0x08000190 to
    // the one starting at 0x08000180.
    m.Store(0x08000190);
    m.Program(0x08000180);
    EXPECT_NE(m.controller_.status() & kProgramError, 0u);
    EXPECT_TRUE(AllBytes(m.Page(0x08000100), 0xFF));
    EXPECT_TRUE(AllBytes(m.Page(0x08000180), 0xFF));
  }
}

TEST(FlashControllerModel, WholeEraseLeavesTheInformationBlock) {
  auto target = sim::MakeTargetT();
  auto& main = target->controller().flash();
  auto& info = target->controller().info_flash();
  // Both arrays start as 0x00, so that erased bytes, which read 0xFF, can be told from untouched
  // ones.
  std::fill(main.begin(), main.end(), 0x00);
  std::fill(info.begin(), info.end(), 0x00);
  EXPECT_LOADER_RESULT(
      RunLoader(*target, kLoaderT, kLoaderOpUnlock | kLoaderOpEraseAll, 0x08000000, 0), kLoaderOk);
  EXPECT_TRUE(AllBytes(main, 0xFF));
  EXPECT_TRUE(AllBytes(info, 0x00));
}

struct FlashRange {
  uint32_t base;
  uint32_t size;
};

struct TargetCase {
  const char* name;
  // A factory rather than a target, so each test builds its own and shares no state with the
  // others.
  std::function<std::unique_ptr<sim::SimTarget>()> make;
  std::vector<FlashRange> arrays;
};

// GoogleTest finds this by its name and argument type, and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const TargetCase& c, std::ostream* os) {
  *os << c.name;
}

class SimTargetTest : public ::testing::TestWithParam<TargetCase> {};

// Tries both edges of every array: the last four bytes can be read, while a range that crosses the
// end, starts just past it or starts before the base must throw.
TEST_P(SimTargetTest, ReadFlashStaysInsideAnArray) {
  auto target = GetParam().make();
  for (const FlashRange& r : GetParam().arrays) {
    SCOPED_TRACE(r.base);
    EXPECT_EQ(target->ReadFlash(r.base, r.size).size(), r.size);
    EXPECT_EQ(target->ReadFlash(r.base + r.size - 4, 4).size(), 4u);
    EXPECT_THROW(target->ReadFlash(r.base + r.size - 4, 8), std::out_of_range);
    EXPECT_THROW(target->ReadFlash(r.base + r.size, 1), std::out_of_range);
    // For an array at 0 the start wraps to 0xFFFFFFFC, and adding 8 wraps again to 4, so a check
    // of the end address alone would miss it.
    EXPECT_THROW(target->ReadFlash(r.base - 4, 8), std::out_of_range);
    // In 32 bits 0x08000000 + 0xFFFFFFFF wraps to 0x07FFFFFF, which is below the end of the array.
    // The bound must hold without relying on that sum.
    EXPECT_THROW(target->ReadFlash(r.base, 0xFFFFFFFFu), std::out_of_range);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SimTargetTest,
    ::testing::Values(TargetCase{"P", sim::MakeTargetP, {{0x08000000, 0x10000}}},
                      TargetCase{"S", sim::MakeTargetS, {{0x08000000, 0x78000}}},
                      TargetCase{
                          "T", sim::MakeTargetT, {{0x08000000, 0x4000}, {0x1FFFF000, 0x800}}},
                      TargetCase{"V", sim::MakeTargetV, {{0x08000000, 0x10000}}},
                      TargetCase{"W", sim::MakeTargetW, {{0x08000000, 0x78000}}},
                      TargetCase{"Q", sim::MakeTargetQ, {{0, 0x80000}}},
                      TargetCase{"R", sim::MakeTargetR, {{0, 0x80000}}},
                      TargetCase{"U", sim::MakeTargetU, {{0, 0x100000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerTargetReset, LocksAndIdlesTheControllerAndKeepsTheFlash) {
  auto target = sim::MakeTargetP();
  const auto data = testing::RandomBytes(128, 61);
  EXPECT_LOADER_RESULT(
      RunLoader(*target, kLoaderP, kLoaderOpUnlock | kLoaderOpEraseAll | kLoaderOpProgram,
                0x08000000, 128, data),
      kLoaderOk);
  // Leave it in page-erase mode, busy erasing another page, with an error
  // flag and a running watchdog.
  target->controller().Write(kControl, 4, 0x20000);
  target->controller().Write(kAddress, 4, 0x08001000);
  target->controller().Write(kControl, 4, 0x20000 | kStart);
  // The dropped write is the one violation counted after the reset.
  target->controller().Write(kAddress, 4, 0x08FF0000);  // dropped: busy
  target->watchdog().Start(0, 0x10);
  // Without a busy controller the checks after the reset would prove nothing, so the test stops
  // here.
  ASSERT_NE(target->controller().status() & 0x01, 0u);

  target->Reset();
  EXPECT_TRUE(target->controller().locked());
  EXPECT_TRUE(target->controller().fast_locked());
  EXPECT_EQ(target->controller().control(), 0x8080u);
  EXPECT_EQ(target->controller().status(), 0u);
  EXPECT_EQ(target->controller().Read(kAddress, 4), 0u);
  EXPECT_FALSE(target->watchdog().running());
  EXPECT_EQ(target->watchdog().reload(), 0xFFFu);
  EXPECT_EQ(target->ReadFlash(0x08000000, 128), data);
  // Reset clears the registers but not the list of violations.
  EXPECT_EQ(target->controller().violations().size(), 1u) << "the record stays";

  // The loader and its data placed before the reset serve another call.
  EXPECT_LOADER_RESULT(
      target->runner().Call(0x20000000, kLoaderOpUnlock | kLoaderOpProgram, 0x08000080, 128),
      kLoaderOk);
  // This call erases nothing: the first one erased the whole flash and programmed only the 128
  // bytes before this page.
  EXPECT_EQ(target->ReadFlash(0x08000080, 128), data);
}

// After one wrong key even the right pair is refused, and only a reset makes it work again. The
// watchdog runs after this reset because the hardware setting is on; on target P the reset stopped
// it.
TEST(ControllerTargetReset, EndsAKeyErrorAndRestartsAHardwareWatchdog) {
  auto target = sim::MakeTargetV();
  target->controller().set_hardware_watchdog(true);
  target->controller().Write(kKey, 4, 0x11111111);
  target->controller().Write(kKey, 4, sim::target_keys::kFlashKey1);
  target->controller().Write(kKey, 4, sim::target_keys::kFlashKey2);
  EXPECT_TRUE(target->controller().locked()) << "a key error locks until reset";

  target->Reset();
  EXPECT_TRUE(target->watchdog().running());
  EXPECT_EQ(target->watchdog().prescaler(), 0u);
  target->controller().Write(kKey, 4, sim::target_keys::kFlashKey1);
  target->controller().Write(kKey, 4, sim::target_keys::kFlashKey2);
  EXPECT_FALSE(target->controller().locked());
}

TEST(RomPortTargetReset, DeselectsAndRestoresTheConfigurationKeepingNonVolatileBits) {
  auto target = sim::MakeTargetQ();
  target->flash().array()[0x100] = 0x5A;
  target->flash().set_protection(0x1C);
  target->interrupts().set_enabled(0xF0);
  target->system().set_rom_config(0xA5);
  target->port().Write(0x40001806, 1, 0x04);  // select
  target->flash().Select();
  target->flash().Send(0x06);
  // The command takes effect when the flash is deselected, so the status is read after this step.
  target->flash().Deselect();  // write enable
  ASSERT_TRUE(target->port().selected());
  ASSERT_NE(target->flash().status() & 0x02, 0);

  target->Reset();
  EXPECT_FALSE(target->port().selected());
  // The mask covers just these two bits. The protection value 0x1C shares none of them and has its
  // own check.
  EXPECT_EQ(target->flash().status() & 0x03, 0) << "WEL or WIP survived";
  EXPECT_EQ(target->flash().protection(), 0x1C);
  // 0x81 is 0xA5 with bits 5 and 2 cleared.
  EXPECT_EQ(target->system().rom_config(), 0x81);
  EXPECT_EQ(target->interrupts().enabled(), 0u);
  EXPECT_EQ(target->ReadFlash(0x100, 1)[0], 0x5A);
}

TEST(SerialFlashTargetReset, TurnsThePortOffAndClosesTheGuard) {
  auto target = sim::MakeTargetU();
  target->guard().set_revision(0x00);
  target->guard().set_control(0x80);
  target->port().Write(sim::SerialFlashPort::kBase, 1, 1);
  target->guard().Write(0x40005005, 1, sim::target_keys::kGuardKeyOpen);
  // Both must be on beforehand, or finding them off after the reset would show nothing.
  ASSERT_TRUE(target->port().enabled());
  ASSERT_TRUE(target->guard().open());

  target->Reset();
  EXPECT_FALSE(target->port().enabled());
  EXPECT_FALSE(target->guard().open());
  // Active and open are separate states: the reset closes the guard but leaves it in force.
  EXPECT_TRUE(target->guard().active()) << "the chip's guard setting stays";
}

}  // namespace
}  // namespace lorvex
