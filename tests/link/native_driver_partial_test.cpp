// SPDX-License-Identifier: MIT OR Apache-2.0
// A driver library that lacks one of the entry points the open step binds.
#include "lorvex/lorvex.h"
#include "sim_fixture.h"

namespace lorvex::test {
namespace {

class PartialDriver : public SimTest {};

TEST_F(PartialDriver, OpenCountsAsALibraryNotLoadedAndNeverCallsTheDriver) {
  rig().AddProbe();
  // Enumeration binds only the two entry points it uses.
  EXPECT_EQ(Lorvex_EnumLink(), 1);
  EXPECT_EQ(Lorvex_OpenDevice(), 1);
  EXPECT_TRUE(rig().opens.empty());
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_TRUE(rig().closes.empty());
}

}  // namespace
}  // namespace lorvex::test
