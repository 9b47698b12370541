// SPDX-License-Identifier: MIT OR Apache-2.0
// No driver library on the search path.
#include "lorvex/lorvex.h"
#include "sim_fixture.h"

namespace lorvex::test {
namespace {

class NoDriver : public SimTest {};

TEST_F(NoDriver, EnumerationFindsNothingAndOpenReportsTheMissingLibrary) {
  rig().AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 0);
  EXPECT_EQ(Lorvex_OpenDevice(), 1);
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_TRUE(rig().opens.empty());
  EXPECT_TRUE(rig().closes.empty());
}

}  // namespace
}  // namespace lorvex::test
