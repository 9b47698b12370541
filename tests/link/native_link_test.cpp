// The native link's exports through the shipped library and the simulated
// driver libraries.
#include <chrono>
#include <cstring>
#include <filesystem>

#include "lorvex/lorvex.h"
#include "sim_fixture.h"

namespace lorvex::test {
namespace {

using sim::ProbeMode;

class NativeLink : public SimTest {};

TEST_F(NativeLink, EnumerationCountsNativeProbesOnlyButForeignDevicesKeepTheirIndex) {
  rig().AddForeignDevice(0x1A86, 0x7523);
  rig().AddForeignDevice(0x0483, 0x8010);
  rig().AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 1);

  // The probe is the third device the driver lists.
  EXPECT_EQ(Lorvex_SetLinkIndex(2), 0);
  EXPECT_EQ(Lorvex_OpenDevice(), 0);
  ASSERT_EQ(rig().opens.size(), 1u);
  EXPECT_EQ(rig().opens[0].device, 2u);
  EXPECT_EQ(rig().opens[0].front_end, "libVantrelDll.so");
  EXPECT_TRUE(rig().probe(2).opened);
}

TEST_F(NativeLink, EnumerationLooksAtTenIndexesAndStopsAtTheFirstMissingPath) {
  for (int i = 0; i < 12; ++i) rig().AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 10);

  rig().probe(4).name_missing = true;
  EXPECT_EQ(Lorvex_EnumLink(), 4);
}

TEST_F(NativeLink, EnumerationSkipsDevicesThatCannotBeReadAsProbes) {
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
  rig().AddProbe();
  rig().AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 2);
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  rig().Reset();
  EXPECT_EQ(Lorvex_EnumLink(), 0);
  EXPECT_TRUE(rig().closes.empty());
}

TEST_F(NativeLink, OpenAtTheSelectedIndexAndCloseIt) {
  rig().AddProbe();
  rig().AddProbe();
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
  rig().AddProbe();
  rig().AddProbe();
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  Lorvex_SetLinkIndex(1);
  EXPECT_EQ(Lorvex_OpenDevice(), 0);
  // The close names the index selected now, as every driver call does.
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{1});
  ASSERT_EQ(rig().opens.size(), 2u);
  EXPECT_EQ(rig().opens[1].device, 1u);
}

TEST_F(NativeLink, IndexIsPassedToTheDriverUnchecked) {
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

class NativeOpenRetry : public SimTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(NativeOpenRetry, AttemptsAndPausesFollowTheLinkCountAndTheLastError) {
  const RetryCase c = GetParam();
  for (int i = 0; i < c.probes; ++i) rig().AddProbe();
  if (c.probes == 0) {
    rig().AddProbe();  // present, but never enumerated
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
  rig().AddProbe().open_failures = 1;
  EXPECT_EQ(Lorvex_OpenDevice(), 2);
  // Closed: the close export does not reach the driver.
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_TRUE(rig().closes.empty());
  EXPECT_EQ(Lorvex_OpenDevice(), 0);
}

}  // namespace
}  // namespace lorvex::test
