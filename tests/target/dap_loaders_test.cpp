// SPDX-License-Identifier: MIT OR Apache-2.0
// Loaders V and W called through their descriptor tables, as the probe in DAP
// mode calls them: code at the load address, stack and static base from the
// table, return onto the breakpoint at the loader's first byte. The data for
// the page program routine lies where the probe puts it (loader_facts.h).
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "target/loader_harness.h"

namespace lorvex {
namespace {

using sim::ControllerTarget;
using testing::AllBytes;
using testing::DataBuffer;
using testing::ExpectNoStrayAccess;
using testing::ExpectNoViolation;
using testing::RandomBytes;
using testing::StartWatchdogShorterThan;

// One loader with its target and the values expected of both. A sector is several pages: 8 for V
// and 16 for W. Erases work on sectors, programming on pages.
struct DapCase {
  const char* name;
  const FlashLoader* loader;
  std::function<std::unique_ptr<ControllerTarget>()> make;
  uint32_t page;
  uint32_t sector;
  // Written out here instead of being taken from the loader, so a change to the loader that moves
  // an entry point has to be made in both places.
  std::array<uint32_t, kDapTableWords> table;  // the words the probe reads
};

void PrintTo(const DapCase& c, std::ostream* os) {
  *os << c.name;
}

// Loads the code once in SetUp and then calls its routines one by one, so whatever a routine
// leaves in RAM or in the controller is there for the next. Tests that change the flash therefore
// call Unlock() first, as the controller starts out locked.
class DapLoaderTest : public ::testing::TestWithParam<DapCase> {
 protected:
  void SetUp() override {
    target_ = GetParam().make();
    loader_ = GetParam().loader;
    target_->runner().LoadLoader(loader_->code, loader_->table[kDapLoadAddress]);
    // Worked out by the harness. The first test compares it with the address that the loader's own
    // table gives.
    buffer_ = DataBuffer(*loader_);
  }
  void TearDown() override {
    ExpectNoStrayAccess(target_->runner());
    if (!misuse_expected_) ExpectNoViolation(target_->controller().violations());
  }
  // Calls a routine through its table entry. Arguments that a routine does not use stay 0.
  sim::CallResult Call(DapTableWord routine, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0) {
    return CallAt(loader_->table[routine], r0, r1, r2);
  }
  // Takes the entry address directly, for the CRC routine, which is reached by its offset in the
  // code. Stack pointer, static base and return address still come from the table.
  sim::CallResult CallAt(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2) {
    const sim::ArmFrame frame{loader_->table[kDapStackPointer], loader_->table[kDapStaticBase],
                              loader_->table[kDapReturnTrap]};
    return target_->runner().Call(entry, r0, r1, r2, sim::TargetRunner::kDefaultBudget, frame);
  }
  // Runs the initialise routine and expects 0. A failure is recorded but does not stop the test.
  void Unlock() { EXPECT_LOADER_RESULT(Call(kDapInit, kBase), 0u); }
  void FillFlash(uint8_t v) {
    std::fill(target_->controller().flash().begin(), target_->controller().flash().end(), v);
  }

  static constexpr uint32_t kBase = 0x08000000;
  std::unique_ptr<ControllerTarget> target_;
  const FlashLoader* loader_ = nullptr;
  uint32_t buffer_ = 0;  // the probe's data buffer
  bool misuse_expected_ = false;
};

TEST_P(DapLoaderTest, TableHoldsTheWordsTheProbeReads) {
  // Has to be an assertion that stops the test, since the loop below indexes the table up to this
  // size.
  ASSERT_EQ(loader_->table.size(), kDapTableWords);
  for (size_t i = 0; i < kDapTableWords; ++i) {
    EXPECT_EQ(loader_->table[i], GetParam().table[i]) << "word " << i;
  }
  EXPECT_EQ(loader_->code.size(), GetParam().table[kDapCodeLength]);
  // A Thumb breakpoint is 0xBE00 plus an 8-bit number. Stored little-endian, its fixed half is the
  // byte at offset 1.
  EXPECT_EQ(loader_->code[1], 0xBE) << "no breakpoint at offset 0";
  EXPECT_EQ(loader_->table[kDapDataBuffer], buffer_) << "not where the probe puts the data";
}

TEST_P(DapLoaderTest, InitialiseUnlocksAndTamesAHardwareWatchdog) {
  target_->controller().set_hardware_watchdog(true);
  target_->watchdog().Start(0, 0xFFF);
  // The address lies well inside the flash, so the stored word checked below shows that the
  // routine reduces it to the start of the flash.
  EXPECT_LOADER_RESULT(Call(kDapInit, kBase + 0x12345, 7, 9), 0u);
  EXPECT_FALSE(target_->controller().locked());
  EXPECT_FALSE(target_->controller().fast_locked());
  // The reload value was at 0xFFF from the start, so the longer period comes from the prescaler,
  // raised from 0 to 6.
  EXPECT_EQ(target_->watchdog().prescaler(), 6u);
  EXPECT_EQ(target_->watchdog().reload(), 0xFFFu);
  // The first word at the static base, little-endian: 0x08000000.
  const auto window = target_->runner().ReadRam(loader_->table[kDapStaticBase], 4);
  EXPECT_EQ(window, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x08}));
}

// Without the hardware watchdog setting, the routine must leave both the prescaler and the reload
// value as they were started.
TEST_P(DapLoaderTest, InitialiseLeavesASoftwareWatchdogAlone) {
  target_->watchdog().Start(0, 0x200);
  EXPECT_LOADER_RESULT(Call(kDapInit, kBase), 0u);
  EXPECT_EQ(target_->watchdog().prescaler(), 0u);
  EXPECT_EQ(target_->watchdog().reload(), 0x200u);
}

TEST_P(DapLoaderTest, UninitialiseLocksTheFlash) {
  Unlock();
  EXPECT_LOADER_RESULT(Call(kDapUninit, 0), 0u);
  EXPECT_TRUE(target_->controller().locked());
  // Locked, nothing is erased any more, and the controller saw the writes to
  // its locked control register.
  FillFlash(0x00);
  // The erase routine returns 0 even though the lock kept it from erasing, so the result alone
  // does not tell. The flash contents and the violations do.
  EXPECT_LOADER_RESULT(Call(kDapEraseChip, 0), 0u);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase, 0x1000), 0x00));
  misuse_expected_ = true;
  const auto& violations = target_->controller().violations();
  EXPECT_TRUE(std::any_of(violations.begin(), violations.end(), [](const std::string& v) {
    return v.find("locked") != std::string::npos;
  }));
}

// The unlock is done once, ahead of the loop, and has to last through the chip erase into the
// sector erase. Each case gets a freshly started watchdog that is shorter than its erase.
TEST_P(DapLoaderTest, EveryEraseFeedsAWatchdogShorterThanTheErase) {
  const sim::FlashControllerConfig& config = target_->controller().config();
  const uint32_t sector = GetParam().sector;
  struct EraseCase {
    const char* what;
    DapTableWord routine;
    uint32_t erased;  // bytes from kBase
    uint32_t time;    // of the erase
  };
  const EraseCase cases[] = {
      {"chip erase", kDapEraseChip, config.flash_size, config.mass_erase_time},
      {"sector erase", kDapEraseSector, sector, config.sector_erase_time},
  };
  Unlock();
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.what);
    FillFlash(0x00);
    StartWatchdogShorterThan(target_->watchdog(), c.time);
    // A watchdog that outlasts the erase would make the case pass without any feeding, so the test
    // stops here instead.
    ASSERT_LT(target_->watchdog().period(), c.time);
    EXPECT_LOADER_RESULT(Call(c.routine, kBase), 0u);
    EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase, c.erased), 0xFF));
    // Bits 1 and 2, which the loader has to clear again once the erase is over.
    EXPECT_EQ(target_->controller().control() & 0x06, 0u) << "erase mode left set";
  }
}

// The address points 17 bytes into the third sector and must be taken down to its start. For V
// that is offset 0x811, which erases 0x800 to 0xBFF and nothing on either side.
TEST_P(DapLoaderTest, EraseSectorErasesItsSectorOnly) {
  FillFlash(0x00);
  Unlock();
  const uint32_t sector = GetParam().sector;
  EXPECT_LOADER_RESULT(Call(kDapEraseSector, kBase + 2 * sector + 17), 0u);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase, 2 * sector), 0x00));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase + 2 * sector, sector), 0xFF));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase + 3 * sector, sector), 0x00));
  EXPECT_EQ(target_->controller().control() & 0x02, 0u);
}

TEST_P(DapLoaderTest, ProgramPageWritesTheCoveredPages) {
  Unlock();
  const uint32_t page = GetParam().page;
  // Three full pages go into the buffer although the count ends one byte into the third. The
  // routine programs that page whole and so reads the buffer beyond the count. For V, 257 bytes
  // become 384.
  const auto data = RandomBytes(3 * page, 17);
  target_->runner().WriteRam(buffer_, data);
  // A count that ends inside the third page still programs all of it.
  EXPECT_LOADER_RESULT(Call(kDapProgramPage, kBase + page, 2 * page + 1, buffer_), 0u);
  EXPECT_EQ(target_->ReadFlash(kBase + page, 3 * page), data);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase, page), 0xFF));
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase + 4 * page, page), 0xFF));
  EXPECT_EQ(target_->controller().control() & 0x3F0000, 0u) << "page mode left on";
}

// The buffer holds random data, so a routine that programmed a page before testing the count would
// leave something other than 0xFF. The mode bits must be clear on this path too.
TEST_P(DapLoaderTest, ProgramPageOfNoBytesProgramsNothing) {
  Unlock();
  const uint32_t page = GetParam().page;
  target_->runner().WriteRam(buffer_, RandomBytes(2 * page, 23));
  EXPECT_LOADER_RESULT(Call(kDapProgramPage, kBase + page, 0, buffer_), 0u);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase, 4 * page), 0xFF));
  EXPECT_EQ(target_->controller().control() & 0x3F0000, 0u) << "page mode left on";
}

// The routine returns 1 here, not one of the result codes of the other loaders. It must also clear
// the error flag, or the next page would seem to fail as well.
TEST_P(DapLoaderTest, ProgramPageReportsAProtectedPage) {
  Unlock();
  const uint32_t page = GetParam().page;
  target_->controller().ProtectRange(kBase, page);
  const auto data = RandomBytes(page, 19);
  target_->runner().WriteRam(buffer_, data);
  EXPECT_LOADER_RESULT(Call(kDapProgramPage, kBase, page, buffer_), 1u);
  EXPECT_TRUE(AllBytes(target_->ReadFlash(kBase, page), 0xFF));
  EXPECT_EQ(target_->controller().status() & 0x14, 0u) << "error flag not written back";
}

// The entry lies directly after the two-byte breakpoint at the load address. It takes the data,
// its length and the CRC so far, with 0 to begin. 0xCBF43926 is the well-known CRC-32 check value
// for these nine digits.
TEST_P(DapLoaderTest, CrcRoutineAtOffsetTwo) {
  const std::string check = "123456789";
  const uint32_t buffer = buffer_;
  target_->runner().WriteRam(buffer,
                             {reinterpret_cast<const uint8_t*>(check.data()), check.size()});
  const auto call = CallAt(loader_->table[kDapLoadAddress] + 2, buffer, 9, 0);
  EXPECT_LOADER_RESULT(call, 0xCBF43926u);
  // Continuing from a partial CRC gives the same result.
  const auto first = CallAt(loader_->table[kDapLoadAddress] + 2, buffer, 4, 0);
  // The first four digits, then the other five with the first result passed in, so a long area can
  // be summed up in pieces.
  EXPECT_LOADER_RESULT(CallAt(loader_->table[kDapLoadAddress] + 2, buffer + 4, 5, first.result),
                       0xCBF43926u);
}

// After the factory come the page size, the sector size and the table. The entry points in it are
// odd because bit 0 of a branch address selects Thumb state. The last word is the code length in
// bytes, 564 for V and 412 for W.
INSTANTIATE_TEST_SUITE_P(
    Loaders, DapLoaderTest,
    ::testing::Values(DapCase{"V",
                              &kLoaderV,
                              sim::MakeTargetV,
                              128,
                              1024,
                              {0x20000021, 0x20000065, 0x20000077, 0x200000B3, 0x200001BB,
                               0x20000001, 0x20000C00, 0x20001000, 0x20000400, 0x20000000, 564}},
                      DapCase{"W",
                              &kLoaderW,
                              sim::MakeTargetW,
                              256,
                              4096,
                              {0x20000021, 0x20000065, 0x20000077, 0x200000B3, 0x200000F3,
                               0x20000001, 0x20000C00, 0x20001000, 0x20000400, 0x20000000, 412}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvex
