// SPDX-License-Identifier: MIT OR Apache-2.0
// Loaders Q and R on the flash-ROM command port and loader U on the
// serial-flash port: erase walks, programming, verify, the protection and
// erase failures, refusals past the end, and what each puts back.
#include <algorithm>
#include <functional>
#include <memory>

#include "target/loader_harness.h"

namespace lorvex {
namespace {

using sim::RomPortTarget;
using sim::SerialFlashTarget;
using testing::AllBytes;
using testing::ExpectNoStrayAccess;
using testing::RandomBytes;
using testing::RunLoader;

// Tallies one opcode in a flash model's list of executed commands. That list grows over the life
// of the target, so a test that runs the loader several times passes a slice taken after the
// earlier runs.
size_t Count(const std::vector<uint8_t>& ops, uint8_t op) {
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
}

struct RomCase {
  const char* name;
  const FlashLoader* loader;
  // A factory rather than a target, so that SetUp can build a fresh one for each test and no
  // erase, protection or interrupt state carries over.
  std::function<std::unique_ptr<RomPortTarget>()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the loader's name in place of the
// raw bytes of the struct.
void PrintTo(const RomCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs the same tests on loaders Q and R, each with its own target. Where the two are meant to
// differ, a test branches on IsQ(). TearDown holds the checks that apply after every run, so the
// tests of failing operations also prove that the loader cleans up on its error paths.
class RomPortLoaderTest : public ::testing::TestWithParam<RomCase> {
 protected:
  // Bits 0-3, 20-23 and 40-41: both 32-bit halves are in use, so a loader that saved and restored
  // just one half would fail the comparison in TearDown.
  static constexpr uint64_t kInterrupts = 0x0000'0300'00F0'000Full;

  void SetUp() override {
    target_ = GetParam().make();
    loader_ = GetParam().loader;
    // Must come before any run, because TearDown expects exactly this mask back.
    target_->interrupts().set_enabled(kInterrupts);
  }
  void TearDown() override {
    // Whatever happened, the port configuration and interrupts are back.
    EXPECT_EQ(target_->system().rom_config(), 0x81);
    EXPECT_EQ(target_->interrupts().enabled(), kInterrupts);
    EXPECT_FALSE(target_->port().selected());
    // The three models each keep their own list. The message is evaluated just when the check
    // fails, so front() is not reached on an empty list.
    for (const auto* v : {&target_->port().violations(), &target_->system().violations(),
                          &target_->flash().violations()}) {
      EXPECT_TRUE(v->empty()) << v->front();
    }
    ExpectNoStrayAccess(target_->runner());
  }
  // Writes the model's array directly, without flash commands, so it adds nothing to the executed
  // opcodes and works whatever the protection. Tests fill with 0x00 because an erased byte reads
  // 0xFF and then stands out.
  void FillFlash(uint8_t v) {
    std::fill(target_->flash().array().begin(), target_->flash().array().end(), v);
  }
  // The operations are bits that can be combined in one call. Data may be left out for erases and
  // unlocks.
  sim::CallResult Run(uint32_t ops, uint32_t address, uint32_t count,
                      std::span<const uint8_t> data = {}) {
    return RunLoader(*target_, *loader_, ops, address, count, data);
  }
  // Compares addresses, so the test cases have to name the kLoaderQ object itself, not a copy of
  // it.
  bool IsQ() const { return loader_ == &kLoaderQ; }

  std::unique_ptr<RomPortTarget> target_;
  const FlashLoader* loader_ = nullptr;
};

// The code area is 0x78000 bytes, 480 KiB. Seven 64 KiB erases cover 0x70000, and the remaining
// 0x8000 takes eight of 4 KiB, which makes 15 erases and as many write enables. The 32 KiB above
// the area must keep their zeros.
TEST_P(RomPortLoaderTest, WholeEraseTakesTheCodeAreaWithTheLargestBlocks) {
  FillFlash(0x00);
  EXPECT_LOADER_RESULT(Run(kLoaderOpEraseAll, 0, 0), kLoaderOk);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0, 0x78000), 0xFF));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0x78000, 0x8000), 0x00));
  // The whole list can be counted here, since the target is new and has seen a single loader run.
  const auto& ops = target_->flash().executed();
  EXPECT_EQ(Count(ops, 0xD8), 7u);
  EXPECT_EQ(Count(ops, 0x20), 8u);
  EXPECT_EQ(Count(ops, 0x06), 15u) << "one write enable per erase";
}

TEST_P(RomPortLoaderTest, RangeEraseRoundsAsTheLoaderDocuments) {
  FillFlash(0x00);
  if (IsQ()) {
    // The one 4 KiB block that holds a1, wherever in it a1 points and
    // whatever the count: one 4 KiB erase, the blocks around it untouched.
    for (const uint32_t a1 : {0x13000u, 0x13140u, 0x13FFFu}) {
      SCOPED_TRACE(a1);
      // The previous pass left this block at 0xFF, so without a refill the next one would pass
      // even if nothing were erased.
      FillFlash(0x00);
      // Marks where this pass begins in the growing list, so that the counts below cover one run.
      const size_t before = target_->flash().executed().size();
      // A count of 0x30000 would reach over 48 blocks if the loader honoured it, which the
      // untouched neighbours rule out.
      EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, a1, 0x30000), kLoaderOk);
      EXPECT_TRUE(AllBytes(target_->ReadFlash(0x13000, 0x1000), 0xFF));
      EXPECT_TRUE(AllBytes(target_->ReadFlash(0x12000, 0x1000), 0x00));
      EXPECT_TRUE(AllBytes(target_->ReadFlash(0x14000, 0x1000), 0x00));
      const std::vector<uint8_t> ops(
          target_->flash().executed().begin() + static_cast<std::ptrdiff_t>(before),
          target_->flash().executed().end());
      EXPECT_EQ(Count(ops, 0x20), 1u);
      // Both counts are unsigned, so a sum of zero means that neither opcode was used.
      EXPECT_EQ(Count(ops, 0x81) + Count(ops, 0xD8), 0u);
    }
  } else {
    // [a1, a1 + a2) widened to whole 4 KiB blocks, 64 KiB where aligned.
    EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x1F800, 0x11000), kLoaderOk);
    // The request runs from 0x1F800 to 0x30800 and widens to 0x1F000-0x31000, which is 0x12000
    // bytes.
    EXPECT_TRUE(AllBytes(target_->ReadFlash(0x1F000, 0x12000), 0xFF));
    EXPECT_TRUE(AllBytes(target_->ReadFlash(0x1E000, 0x1000), 0x00));
    EXPECT_TRUE(AllBytes(target_->ReadFlash(0x31000, 0x1000), 0x00));
    const auto& ops = target_->flash().executed();
    // The 64 KiB block is the aligned one at 0x20000. The two 4 KiB erases are the edges at
    // 0x1F000 and 0x30000.
    EXPECT_EQ(Count(ops, 0xD8), 1u);
    EXPECT_EQ(Count(ops, 0x20), 2u);
  }
}

// Relies on a new target reading 0xFF, so nothing is erased first. The 0x100 bytes below the start
// show that programming does not begin early at the 4 KiB boundary.
TEST_P(RomPortLoaderTest, ProgramsAndVerifies) {
  const auto data = RandomBytes(0x300, 31);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram, 0x4100, 0x300, data), kLoaderOk);
  EXPECT_EQ(target_->ReadFlash(0x4100, 0x300), data);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0x4000, 0x100), 0xFF));
  EXPECT_LOADER_RESULT(Run(kLoaderOpVerify, 0x4100, 0x300, data), kLoaderOk);
  auto other = data;
  // The very last byte differs, and by one bit, so a verify that stopped short of the full count
  // would miss it.
  other[0x2FF] ^= 0x80;
  EXPECT_LOADER_RESULT(Run(kLoaderOpVerify, 0x4100, 0x300, other), kLoaderVerifyMismatch);
}

// The mask 0x7C looks at bits 2-6 of the protection. From 0x1C, Q clears them all, while R ends
// with bits 6 and 2 set, 0x44. A second unlock must find nothing to do, which is checked by
// comparing the number of 0x01 commands before and after it.
TEST_P(RomPortLoaderTest, UnprotectsWhatTheLoaderMayChange) {
  target_->flash().set_protection(0x1C);
  EXPECT_LOADER_RESULT(Run(kLoaderOpUnlock, 0, 0), kLoaderOk);
  EXPECT_EQ(target_->flash().protection() & 0x7C, IsQ() ? 0x00 : 0x44);
  // Already as wanted: no status write at all.
  const size_t writes = Count(target_->flash().executed(), 0x01);
  EXPECT_LOADER_RESULT(Run(kLoaderOpUnlock, 0, 0), kLoaderOk);
  EXPECT_EQ(Count(target_->flash().executed(), 0x01), writes);
}

TEST_P(RomPortLoaderTest, ProtectionThatDoesNotTakeIsResult1) {
  target_->flash().set_protection(0x80 | 0x1C);
  // With the status locked, the loader's write does not take. It has to read the bits back to
  // notice, and the protection must still hold its starting value afterwards.
  target_->flash().set_status_locked(true);
  // The erase is requested in the same call, yet the result has to name the protection, not the
  // erase.
  EXPECT_LOADER_RESULT(Run(kLoaderOpUnlock | kLoaderOpEraseAll, 0, 0), kLoaderProtectFailed);
  EXPECT_EQ(target_->flash().protection(), 0x80 | 0x1C);
}

// None of these calls carries the unlock bit, so the protection set here stays in force
// throughout. Each kind of operation must report its own result code.
TEST_P(RomPortLoaderTest, RefusedErasesAndProgramsAreResults2_4_8) {
  FillFlash(0x00);
  target_->flash().set_protection(0x3C);  // everything protected
  EXPECT_LOADER_RESULT(Run(kLoaderOpEraseAll, 0, 0), kLoaderEraseAllFailed);
  EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x1000, 0x1000), kLoaderEraseBlockFailed);
  const auto data = RandomBytes(0x100, 3);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram, 0x1000, 0x100, data), kLoaderProgramFailed);
  EXPECT_TRUE(AllBytes(target_->flash().array(), 0x00));
  // Checked after three refused operations in a row, since a latch left on would let a later
  // command change the flash.
  EXPECT_EQ(target_->flash().status() & 0x02, 0) << "write enable left set";
}

TEST_P(RomPortLoaderTest, RefusesRangesPastTheEnd) {
  FillFlash(0x00);
  if (IsQ()) {
    EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x78000, 0x100), kLoaderEraseBlockFailed);
    // The last byte of the same block, so the limit must hold for any address inside the block and
    // not just for its start.
    EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x78FFF, 0x100), kLoaderEraseBlockFailed);
    // The information bit moves the end to 0x80000.
    target_->system().set_info(0x20);
    EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x78000, 0x100), kLoaderOk);
    EXPECT_TRUE(AllBytes(target_->ReadFlash(0x78000, 0x1000), 0xFF));
  } else {
    // 0x7F800 plus 0x1000 ends at 0x80800, past the end. The next call ends exactly at 0x80000 and
    // must be accepted.
    EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x7F800, 0x1000), kLoaderEraseBlockFailed);
    EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x7F000, 0x1000), kLoaderOk);
  }
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0, 0x78000), 0x00));
  // Ends at 0x80100, past the end for both loaders, as Q's end has been moved to 0x80000 by now.
  const auto data = RandomBytes(0x200, 5);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram, 0x7FF00, 0x200, data), kLoaderProgramFailed);
}

INSTANTIATE_TEST_SUITE_P(Loaders, RomPortLoaderTest,
                         ::testing::Values(RomCase{"Q", &kLoaderQ, sim::MakeTargetQ},
                                           RomCase{"R", &kLoaderR, sim::MakeTargetR}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs one identical erase twice, changing nothing but the interrupt enable between the runs, so
// the mask alone decides the result. It builds its own target, so the fixture's TearDown checks do
// not apply.
TEST(RomPortTarget, EnabledInterruptsBlockWritesWhereTheTargetNeedsThemMasked) {
  // The model's side of Q's interrupt masking: R's loader, which leaves the
  // interrupts alone, fails on a port that needs them masked.
  sim::RomPortConfig config;
  config.data_address = 0x40001018;
  config.control_address = 0x4000101A;
  config.word_address = 0;
  config.require_masked_interrupts = true;
  RomPortTarget target(config);
  target.interrupts().set_enabled(1);
  // A single zero byte is the witness: it stays 0 after the blocked erase and turns to 0xFF after
  // the one that works.
  target.flash().array()[0] = 0;
  EXPECT_LOADER_RESULT(RunLoader(target, kLoaderR, kLoaderOpEraseRange, 0, 1),
                       kLoaderEraseBlockFailed);
  EXPECT_EQ(target.flash().array()[0], 0);
  target.interrupts().set_enabled(0);
  EXPECT_LOADER_RESULT(RunLoader(target, kLoaderR, kLoaderOpEraseRange, 0, 1), kLoaderOk);
  EXPECT_EQ(target.flash().array()[0], 0xFF);
}

// Fixture for loader U. Each test gets a new target from the member initialiser, so there is no
// SetUp. After every test, failed operations included, the port must be off and the write guard
// closed.
class LoaderUTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_FALSE(target_->port().enabled()) << "port left on";
    EXPECT_FALSE(target_->guard().open()) << "write guard left open";
    for (const auto* v : {&target_->port().violations(), &target_->flash().violations()}) {
      EXPECT_TRUE(v->empty()) << v->front();
    }
    ExpectNoStrayAccess(target_->runner());
  }
  void FillFlash(uint8_t v) {
    std::fill(target_->flash().array().begin(), target_->flash().array().end(), v);
  }
  sim::CallResult Run(uint32_t ops, uint32_t address, uint32_t count,
                      std::span<const uint8_t> data = {}) {
    return RunLoader(*target_, kLoaderU, ops, address, count, data);
  }
  std::unique_ptr<SerialFlashTarget> target_ = sim::MakeTargetU();
};

TEST_F(LoaderUTest, WholeEraseFollowsTheSizeCode) {
  for (uint32_t code : {0u, 1u, 3u}) {
    SCOPED_TRACE(code);
    FillFlash(0x00);
    // The upper five bits are set on purpose: the loader has to pick out the low bits before it
    // shifts by the code.
    target_->system().set_size_code(static_cast<uint8_t>(0xF8u | code));
    const uint32_t size = (0x20000u << code) - 0x2000u;  // 120, 248, 1016 KiB
    const size_t before = target_->flash().executed().size();
    EXPECT_LOADER_RESULT(Run(kLoaderOpEraseAll, 0, 0), kLoaderOk);
    EXPECT_TRUE(AllBytes(target_->ReadFlash(0, size), 0xFF));
    // The array is 1 MiB whatever the code says, so an erase that ran beyond the coded size would
    // show up here.
    EXPECT_TRUE(AllBytes(target_->ReadFlash(size, 0x100000 - size), 0x00));
    const std::vector<uint8_t> ops(
        target_->flash().executed().begin() + static_cast<std::ptrdiff_t>(before),
        target_->flash().executed().end());
    // Gives 1, 3 and 15 blocks of 64 KiB. What is left is 56 KiB for every code, taken as one 32
    // KiB block and six of 4 KiB. For code 0 that is 64 + 32 + 24 = 120 KiB.
    EXPECT_EQ(Count(ops, 0xD8), (2u << code) - 1);
    EXPECT_EQ(Count(ops, 0x52), 1u);
    EXPECT_EQ(Count(ops, 0x20), 6u);
  }
}

TEST_F(LoaderUTest, RangeEraseWalksFromPagesToBlocks) {
  FillFlash(0x00);
  // Code 1 puts the end at 0x3E000. With code 0 it would be 0x1E000, and the range below, which
  // ends at 0x20000, would be refused.
  target_->system().set_size_code(1);
  // A page up to 4 KiB, a 4 KiB block up to 32 KiB, a 32 KiB block up to
  // 64 KiB, then one 64 KiB block.
  EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x6F10, 0x190F0), kLoaderOk);
  // The start rounds down from 0x6F10 to 0x6F00. The steps are 0x6F00, 0x7000, 0x8000 and 0x10000,
  // with the last block ending at 0x20000.
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0x6F00, 0x19100), 0xFF));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0x6E00, 0x100), 0x00));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0x20000, 0x100), 0x00));
  const auto& ops = target_->flash().executed();
  EXPECT_EQ(Count(ops, 0xD8), 1u);
  EXPECT_EQ(Count(ops, 0x52), 1u);
  EXPECT_EQ(Count(ops, 0x20), 1u);
  EXPECT_EQ(Count(ops, 0x81), 1u);
}

TEST_F(LoaderUTest, ProgramsThroughTheWriteGuardAndVerifies) {
  target_->guard().set_revision(0x20);
  target_->guard().set_control(0x80);
  const auto data = RandomBytes(0x200, 41);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram | kLoaderOpVerify, 0x10000, 0x200, data), kLoaderOk);
  EXPECT_EQ(target_->ReadFlash(0x10000, 0x200), data);
  // One opening serves the whole call, although 0x200 bytes span two pages.
  EXPECT_EQ(target_->guard().opens(), 1u);
  auto other = data;
  other[5] ^= 1;
  EXPECT_LOADER_RESULT(Run(kLoaderOpVerify, 0x10000, 0x200, other), kLoaderVerifyMismatch);
  // Both verifies read with the fast read, none with the plain one.
  EXPECT_EQ(Count(target_->flash().executed(), 0x0B), 2u);
  EXPECT_EQ(Count(target_->flash().executed(), 0x03), 0u);
}

// Same control value as in the test above, so the revision alone makes the loader skip the guard.
// Programming must work all the same.
TEST_F(LoaderUTest, LeavesTheGuardAloneWhenItIsOff) {
  target_->guard().set_revision(0x21);  // low nibble not 0: no guard
  target_->guard().set_control(0x80);
  const auto data = RandomBytes(0x100, 43);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram, 0, 0x100, data), kLoaderOk);
  EXPECT_EQ(target_->guard().opens(), 0u);
  EXPECT_EQ(target_->ReadFlash(0, 0x100), data);
}

// Loader U reports refused ranges, failed erases and failed programming with one and the same
// code, unlike Q and R. With size code 0 the flash ends at 0x1E000, and both ranges here run to
// 0x1E100.
TEST_F(LoaderUTest, FailuresAndRefusalsAreResult8) {
  target_->system().set_size_code(0);
  FillFlash(0x00);
  // Past the end of a 120 KiB flash.
  EXPECT_LOADER_RESULT(Run(kLoaderOpEraseRange, 0x1DF00, 0x200), kLoaderProgramFailed);
  const auto data = RandomBytes(0x200, 47);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram, 0x1DF00, 0x200, data), kLoaderProgramFailed);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0x1E000, 0x100), 0x00));
  // The guard is closed again even when the page program fails.
  target_->guard().set_revision(0x00);
  target_->guard().set_control(0x80);
  // No call below asks for an unlock, so the protection stays and the page program fails while the
  // guard is in use. TearDown then checks that the guard was closed.
  target_->flash().set_protection(0x3C);
  EXPECT_LOADER_RESULT(Run(kLoaderOpProgram, 0, 0x100, data), kLoaderProgramFailed);
  EXPECT_LOADER_RESULT(Run(kLoaderOpEraseAll, 0, 0), kLoaderProgramFailed);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(0, 0x1E000), 0x00));
}

}  // namespace
}  // namespace lorvex
