// SPDX-License-Identifier: MIT OR Apache-2.0
// Loaders P, S and T on the flash controller block: every operation bit, the
// watchdog during every erase, the failures that the controller reports, and
// T's information block.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "target/loader_harness.h"

namespace lorvex {
namespace {

using sim::ControllerTarget;
using sim::StopReason;
using testing::AllBytes;
using testing::ExpectNoStrayAccess;
using testing::ExpectNoViolation;
using testing::RandomBytes;
using testing::RunLoader;
using testing::StartWatchdogShorterThan;

// One loader with the target it runs on. The page size is given here, while the flash base and
// size are read from the target's controller.
struct ControllerCase {
  const char* name;
  const FlashLoader* loader;
  std::function<std::unique_ptr<ControllerTarget>()> make;
  uint32_t page;
};

void PrintTo(const ControllerCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs every test on P, S and T. Addresses and counts are written in terms of base_ and page_, so
// the same test fits pages of 64, 128 and 256 bytes. A test that provokes the controller on
// purpose sets misuse_expected_, or TearDown fails it.
class ControllerLoaderTest : public ::testing::TestWithParam<ControllerCase> {
 protected:
  void SetUp() override {
    target_ = GetParam().make();
    loader_ = GetParam().loader;
    page_ = GetParam().page;
    base_ = target_->controller().config().flash_base;
    size_ = target_->controller().config().flash_size;
  }
  void TearDown() override {
    ExpectNoStrayAccess(target_->runner());
    if (!misuse_expected_) ExpectNoViolation(target_->controller().violations());
  }
  // Goes straight to the array, past the controller, so it works on a locked or protected flash
  // and records no violation.
  void FillFlash(uint8_t value) {
    std::fill(target_->controller().flash().begin(), target_->controller().flash().end(), value);
  }
  sim::CallResult Run(uint32_t ops, uint32_t address, uint32_t count,
                      std::span<const uint8_t> data = {}) {
    return RunLoader(*target_, *loader_, ops, address, count, data);
  }

  std::unique_ptr<ControllerTarget> target_;
  const FlashLoader* loader_ = nullptr;
  uint32_t page_ = 0;
  uint32_t base_ = 0;
  uint32_t size_ = 0;
  // Switches off just the violation check in TearDown. Stray memory accesses still fail the test.
  bool misuse_expected_ = false;
};

// Each case starts a watchdog that runs out before one erase is over. The loader can finish only
// if it reloads the watchdog while it waits for the controller, not merely between erases.
TEST_P(ControllerLoaderTest, EveryEraseFeedsAWatchdogShorterThanTheErase) {
  const sim::FlashControllerConfig& config = target_->controller().config();
  struct EraseCase {
    const char* what;
    uint32_t ops;
    uint32_t count;
    uint32_t erased;  // bytes from base_
    // The page case erases three pages but gives the time of a single one, so feeding the watchdog
    // once per page is not enough.
    uint32_t time;    // of one erase
  };
  // The unlock is requested in both cases, so the second one repeats it on a controller that the
  // first has already unlocked.
  const EraseCase cases[] = {
      {"whole erase", kLoaderOpUnlock | kLoaderOpEraseAll, 0, size_, config.mass_erase_time},
      {"page erase", kLoaderOpUnlock | kLoaderOpEraseRange, 3 * page_, 3 * page_,
       config.page_erase_time},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.what);
    FillFlash(0x00);
    StartWatchdogShorterThan(target_->watchdog(), c.time);
    // Stops the test if the premise does not hold, because a longer watchdog would let a loader
    // that never feeds it pass.
    ASSERT_LT(target_->watchdog().period(), c.time);
    EXPECT_LOADER_RESULT(Run(c.ops, base_, c.count), kLoaderOk);
    EXPECT_TRUE(AllBytes(target_->ReadFlash(base_, c.erased), 0xFF));
    // Bits 17 and 2. Left set, they would carry over into the next operation on the controller.
    EXPECT_EQ(target_->controller().control() & 0x20004, 0u) << "erase mode left set";
  }
}

// With P's 128-byte pages the range starts at offset 261 and ends at 522, ten bytes into page 4,
// so offsets 256 to 639 are erased. Rounding the count alone, without the offset of the start,
// would miss page 4.
TEST_P(ControllerLoaderTest, RangeEraseCoversTheTouchedPagesOnly) {
  FillFlash(0x00);
  // From 5 bytes into page 2 to 10 bytes into page 4: pages 2, 3 and 4.
  const auto call =
      Run(kLoaderOpUnlock | kLoaderOpEraseRange, base_ + 2 * page_ + 5, 2 * page_ + 5);
  EXPECT_LOADER_RESULT(call, kLoaderOk);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(base_, 2 * page_), 0x00));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(base_ + 2 * page_, 3 * page_), 0xFF));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(base_ + 5 * page_, page_), 0x00));
}

TEST_P(ControllerLoaderTest, ProgramsPagesAndVerifies) {
  const auto data = RandomBytes(3 * page_, 7);
  const uint32_t at = base_ + 4 * page_;
  EXPECT_LOADER_RESULT(Run(kLoaderOpUnlock | kLoaderOpProgram, at, 3 * page_, data), kLoaderOk);
  EXPECT_EQ(target_->ReadFlash(at, 3 * page_), data);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(base_, 4 * page_), 0xFF));
  EXPECT_EQ(target_->controller().control() & 0x10000, 0u) << "page-program mode left set";

  // A verify just reads, so it is called without the unlock bit.
  EXPECT_LOADER_RESULT(Run(kLoaderOpVerify, at, 3 * page_, data), kLoaderOk);
  auto other = data;
  // In the third page, so the comparison has to go on across page boundaries.
  other[2 * page_ + 9] ^= 0x40;
  EXPECT_LOADER_RESULT(Run(kLoaderOpVerify, at, 3 * page_, other), kLoaderVerifyMismatch);
  // The count is rounded up to whole words: a difference in the last byte counts.
  other = data;
  // For P this is byte 132. A count of 132 ends just before it and passes. A count of 133 takes in
  // its word, bytes 132 to 135, and must fail, which it would not if the loader rounded down.
  other[page_ + 4] ^= 1;
  EXPECT_LOADER_RESULT(Run(kLoaderOpVerify, at, page_ + 4, other), kLoaderOk);
  EXPECT_LOADER_RESULT(Run(kLoaderOpVerify, at, page_ + 1 + 4, other), kLoaderVerifyMismatch);
}

// All the steps share one address, count and data buffer. The flash starts at 0x5A, so the data
// can be right at the end only if the erase came before the programming.
TEST_P(ControllerLoaderTest, EraseProgramVerifyInOneCall) {
  FillFlash(0x5A);
  const auto data = RandomBytes(2 * page_, 11);
  const auto call = Run(kLoaderOpUnlock | kLoaderOpEraseRange | kLoaderOpProgram | kLoaderOpVerify,
                        base_ + page_, 2 * page_, data);
  EXPECT_LOADER_RESULT(call, kLoaderOk);
  EXPECT_EQ(target_->ReadFlash(base_ + page_, 2 * page_), data);
}

// The first page is free and the second protected, so the failure comes in the middle of the call.
// What was programmed before it stays, and the loader must still clear the error flags and the
// mode bits on its way out.
TEST_P(ControllerLoaderTest, ProtectedPageIsAProgrammingError) {
  target_->controller().ProtectRange(base_ + page_, page_);
  const auto data = RandomBytes(2 * page_, 3);
  const auto call = Run(kLoaderOpUnlock | kLoaderOpProgram, base_, 2 * page_, data);
  EXPECT_LOADER_RESULT(call, kLoaderProgramFailed);
  EXPECT_EQ(target_->ReadFlash(base_, page_),
            std::vector<uint8_t>(data.begin(), data.begin() + page_));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(base_ + page_, page_), 0xFF));
  EXPECT_EQ(target_->controller().status() & 0x14, 0u) << "error flags not cleared";
  // Covers bits 16 to 21, among them the page-program bit that the tests above look at.
  EXPECT_EQ(target_->controller().control() & 0x3F0000, 0u) << "mode bits left set";
}

// Starts at the last page with data for two. The end is not checked up front: the last page is
// written before the call fails.
TEST_P(ControllerLoaderTest, ProgramRunningPastTheEndFails) {
  const auto data = RandomBytes(2 * page_, 5);
  const uint32_t last = base_ + size_ - page_;
  EXPECT_LOADER_RESULT(Run(kLoaderOpUnlock | kLoaderOpProgram, last, 2 * page_, data),
                       kLoaderProgramFailed);
  EXPECT_EQ(target_->ReadFlash(last, page_),
            std::vector<uint8_t>(data.begin(), data.begin() + page_));
}

// The erase and programming steps do not report the lock themselves. The call carries on to the
// verify, which finds the zeros still in place, so a caller that left out the verify would not
// learn of it from this result.
TEST_P(ControllerLoaderTest, WithoutUnlockNothingIsWritten) {
  FillFlash(0x00);
  const auto data = RandomBytes(page_, 9);
  const auto call =
      Run(kLoaderOpEraseRange | kLoaderOpProgram | kLoaderOpVerify, base_, page_, data);
  EXPECT_LOADER_RESULT(call, kLoaderVerifyMismatch);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(base_, size_), 0x00));
  EXPECT_TRUE(target_->controller().locked());
  // The controller saw the writes to its locked control register.
  misuse_expected_ = true;
  const auto& violations = target_->controller().violations();
  // Looks for the word "locked" in the text of the violations, so the wording of the controller
  // model matters to this test.
  EXPECT_TRUE(std::any_of(violations.begin(), violations.end(), [](const std::string& v) {
    return v.find("locked") != std::string::npos;
  }));
}

// Neither download call has the unlock bit, so the first call must leave the controller unlocked.
// The first block is read back after the second was written, to show that it was not disturbed.
TEST_P(ControllerLoaderTest, SecondBlockOfADownloadGoesOnFromTheFirst) {
  // The probe calls the loader once per block with the unlock already done.
  EXPECT_LOADER_RESULT(Run(kLoaderOpUnlock | kLoaderOpEraseAll, base_, 0), kLoaderOk);
  const auto first = RandomBytes(2 * page_, 21);
  const auto second = RandomBytes(2 * page_, 22);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram | kLoaderOpVerify, base_, 2 * page_, first), kLoaderOk);
  EXPECT_LOADER_RESULT(
      Run(kLoaderOpProgram | kLoaderOpVerify, base_ + 2 * page_, 2 * page_, second), kLoaderOk);
  EXPECT_EQ(target_->ReadFlash(base_, 2 * page_), first);
  EXPECT_EQ(target_->ReadFlash(base_ + 2 * page_, 2 * page_), second);
}

// The last number of each case is the page size in bytes. The letter becomes the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Loaders, ControllerLoaderTest,
                         ::testing::Values(ControllerCase{"P", &kLoaderP, sim::MakeTargetP, 128},
                                           ControllerCase{"S", &kLoaderS, sim::MakeTargetS, 256},
                                           ControllerCase{"T", &kLoaderT, sim::MakeTargetT, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderT, ProgramsTheInformationBlock) {
  // The host programs the first 1920 bytes of the 2 KiB block; the rest and
  // the main array stay as they were.
  auto target = sim::MakeTargetT();
  constexpr uint32_t kInfo = 0x1FFFF000;
  // That is 30 pages of 64 bytes. The last 128 bytes, two pages, must keep their zeros, so the
  // erase has to go page by page and not take the whole block.
  constexpr uint32_t kCount = 1920;
  auto& info = target->controller().info_flash();
  // Stops here on another size, because the check of the tail below counts on 0x800 bytes.
  ASSERT_EQ(info.size(), 0x800u);
  std::fill(info.begin(), info.end(), 0x00);
  const auto data = RandomBytes(kCount, 51);
  const auto call = RunLoader(
      *target, kLoaderT, kLoaderOpUnlock | kLoaderOpEraseRange | kLoaderOpProgram | kLoaderOpVerify,
      kInfo, kCount, data);
  EXPECT_LOADER_RESULT(call, kLoaderOk);
  EXPECT_EQ(target->ReadFlash(kInfo, kCount), data);
  EXPECT_TRUE(AllBytes(target->ReadFlash(kInfo + kCount, 0x800 - kCount), 0x00));
  const uint32_t size = target->controller().config().flash_size;
  // The main array was not filled, so it still reads 0xFF unless data meant for the information
  // block landed there.
  EXPECT_TRUE(AllBytes(target->ReadFlash(0x08000000, size), 0xFF));

  auto other = data;
  other[kCount - 1] ^= 0x01;
  EXPECT_LOADER_RESULT(RunLoader(*target, kLoaderT, kLoaderOpVerify, kInfo, kCount, other),
                       kLoaderVerifyMismatch);
  // There is no fixture here, so the checks that ControllerLoaderTest makes in TearDown are made
  // by hand.
  ExpectNoStrayAccess(target->runner());
  ExpectNoViolation(target->controller().violations());
}

// Shows that the watchdog model really ends a run, without which the feeding test above would
// prove nothing.
TEST(ControllerLoaderWatchdog, AnEraseThatDoesNotFeedItIsReset) {
  // The model's side of the watchdog test: a target whose whole erase
  // outlasts the watchdog resets when nothing reloads it.
  auto target = sim::MakeTargetP();
  target->watchdog().Start(0, 0xFF);
  // A loop that never reaches a breakpoint: "j ." at the load address.
  const std::vector<uint8_t> spin = {0x01, 0xa0};
  target->runner().LoadLoader(spin, 0x20000000);
  const auto call = target->runner().Call(0x20000000, 0, 0, 0);
  EXPECT_EQ(call.reason, StopReason::kWatchdogReset);
}

}  // namespace
}  // namespace lorvex
