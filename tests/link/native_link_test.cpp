// SPDX-License-Identifier: MIT OR Apache-2.0
// The native link's exports through the shipped library and a driver library:
// the simulated one, or ours for real probes (see native_fixture.h).
#include <chrono>
#include <cstring>
#include <filesystem>

#include "lorvex/lorvex.h"
#include "native_fixture.h"

namespace lorvex::test {
namespace {

using sim::ProbeMode;

class NativeLink : public NativeTest {};

TEST_F(NativeLink, EnumerationCountsNativeProbesOnlyButForeignDevicesKeepTheirIndex) {
  SKIP_WITH_REAL_DRIVER("it lists no foreign device, so none takes an index");
  rig().AddForeignDevice(0x1A86, 0x7523);
  rig().AddForeignDevice(0x0483, 0x8010);
  rig().AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 1);

  // The probe is the third device the driver lists.
  EXPECT_EQ(Lorvex_SetLinkIndex(2), 0);
  EXPECT_EQ(Lorvex_OpenDevice(), 0);
  ASSERT_EQ(rig().opens.size(), 1u);
  EXPECT_EQ(rig().opens[0].device, 2u);
  ExpectOpenedThrough(kVantrelDriver);
  EXPECT_TRUE(rig().probe(2).opened);
}

TEST_F(NativeLink, TheLinksCountedAreTheIndexesOpenedEvenWithABootLoaderFirstOnTheBus) {
  if (!kRealDriver) GTEST_SKIP() << "the simulated driver lists every probe in bus order";
  AddProbe(ProbeMode::kIap);  // first on the bus
  AddProbe(ProbeMode::kRv);
  AddProbe(ProbeMode::kRv);
  ASSERT_EQ(Lorvex_EnumLink(), 2);
  for (const auto& [link, probe] : {std::pair{0, 1u}, {1, 2u}}) {
    Lorvex_SetLinkIndex(link);
    ASSERT_EQ(Lorvex_OpenDevice(), 0) << link;
    EXPECT_TRUE(rig().probe(probe).opened) << link;
    EXPECT_FALSE(rig().probe(0).opened) << link;
    Lorvex_CloseDevice();
  }
}

TEST_F(NativeLink, EnumerationLooksAtTenIndexes) {
  for (int i = 0; i < 12; ++i) AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 10);
}

TEST_F(NativeLink, EnumerationStopsAtTheFirstMissingPath) {
  SKIP_WITH_REAL_DRIVER("every probe it lists has a path");
  for (int i = 0; i < 12; ++i) AddProbe();
  rig().probe(4).name_missing = true;
  EXPECT_EQ(Lorvex_EnumLink(), 4);
}

TEST_F(NativeLink, EnumerationSkipsDevicesThatCannotBeReadAsProbes) {
  SKIP_WITH_REAL_DRIVER("its paths are usbfs nodes, short and present, that read as descriptors");
  rig().AddProbe().long_path = true;  // too long to copy
  rig().AddProbe().path_missing = true;
  rig().AddProbe().descriptor_empty = true;
  rig().AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 1);

  // The long path exists and opens: it is the length rule that refuses it.
  const char* long_path = rig().NativeDevicePath(0);
  EXPECT_GT(std::strlen(long_path), 259u);
  EXPECT_TRUE(std::filesystem::exists(long_path));
}

TEST_F(NativeLink, EnumerationResetsTheCountAndChangesNoLinkState) {
  AddProbe();
  AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 2);
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  rig().Reset();
  Refresh();
  EXPECT_EQ(Lorvex_EnumLink(), 0);
  EXPECT_TRUE(rig().closes.empty());
}

TEST_F(NativeLink, OpenAtTheSelectedIndexAndCloseIt) {
  AddProbe();
  AddProbe();
  Lorvex_SetLinkIndex(1);
  EXPECT_EQ(Lorvex_OpenDevice(), 0);
  EXPECT_TRUE(rig().probe(1).opened);
  EXPECT_FALSE(rig().probe(0).opened);

  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{1});
  EXPECT_FALSE(rig().probe(1).opened);

  // Closing a closed link does not reach the driver.
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_EQ(rig().closes.size(), 1u);
}

TEST_F(NativeLink, OpeningAnOpenLinkClosesItFirst) {
  AddProbe();
  AddProbe();
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  Lorvex_SetLinkIndex(1);
  EXPECT_EQ(Lorvex_OpenDevice(), 0);
  ASSERT_EQ(rig().opens.size(), 2u);
  EXPECT_EQ(rig().opens[1].device, 1u);
  // The close names the index selected now, as every driver call does; to
  // our driver, index 1 was not open, so the bus sees no close.
  if (!kRealDriver) {
    EXPECT_EQ(rig().closes, std::vector<uint32_t>{1});
  }
}

TEST_F(NativeLink, IndexIsPassedToTheDriverUnchecked) {
  SKIP_WITH_REAL_DRIVER("an open at an index where no probe is never reaches the bus");
  rig().AddProbe();
  for (int32_t index : {-1, 0x7FFFFFFF, 7}) {
    rig().opens.clear();
    EXPECT_EQ(Lorvex_SetLinkIndex(index), 0);
    EXPECT_EQ(Lorvex_OpenDevice(), 2);
    ASSERT_EQ(rig().opens.size(), 1u) << index;
    EXPECT_EQ(rig().opens[0].device, static_cast<uint32_t>(index));
  }
}

TEST_F(NativeLink, SelectingAnotherIndexWhileOpenDoesNotReopen) {
  SKIP_WITH_REAL_DRIVER("its close at index 1, where nothing is open, never reaches the bus");
  rig().AddProbe();
  rig().AddProbe();
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  Lorvex_SetLinkIndex(1);
  EXPECT_EQ(rig().opens.size(), 1u);
  EXPECT_TRUE(rig().closes.empty());
  // The link still counts as open: closing it reaches the driver at index 1.
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{1});
}

struct RetryCase {
  const char* name;
  int probes;    // enumerated before the open
  int failures;  // opens that fail
  int error;     // errno the failing driver leaves
  int32_t result;
  size_t attempts;
  int pauses;  // 400 ms pauses expected
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

class NativeOpenRetry : public NativeTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(NativeOpenRetry, AttemptsAndPausesFollowTheLinkCountAndTheLastError) {
  const RetryCase c = GetParam();
  if (c.error == 0 && c.attempts > 1) {
    SKIP_WITH_REAL_DRIVER("a failed open always says why, so the library never retries it");
  }
  for (int i = 0; i < c.probes; ++i) AddProbe();
  if (c.probes == 0) {
    AddProbe();  // present, but never enumerated
  } else {
    Lorvex_EnumLink();
  }
  rig().probe(0).open_failures = c.failures;
  rig().probe(0).open_failure_errno = c.error;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Lorvex_OpenDevice(), c.result);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(rig().opens.size(), c.attempts);
  EXPECT_GE(elapsed, std::chrono::milliseconds(400 * c.pauses));
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeOpenRetry,
                         ::testing::Values(RetryCase{"NothingEnumerated", 0, 5, 0, 2, 1, 0},
                                           RetryCase{"OneProbe", 1, 5, 0, 2, 1, 0},
                                           // a pause after every attempt, the last one too
                                           RetryCase{"TwoProbes", 2, 5, 0, 2, 3, 3},
                                           RetryCase{"ReasonGiven", 2, 5, 5, 2, 1, 0},
                                           RetryCase{"SecondAttemptOpens", 2, 1, 0, 0, 2, 1},
                                           RetryCase{"ThirdAttemptOpens", 3, 2, 0, 0, 3, 2}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                           return info.param.name;
                         });

TEST_F(NativeLink, FailedOpenLeavesTheLinkClosedAndTheNextOpenWorks) {
  AddProbe().open_failures = 1;
  EXPECT_EQ(Lorvex_OpenDevice(), 2);
  // Closed: the close export does not reach the driver.
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_TRUE(rig().closes.empty());
  EXPECT_EQ(Lorvex_OpenDevice(), 0);
}

}  // namespace
}  // namespace lorvex::test
