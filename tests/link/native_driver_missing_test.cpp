// No driver library on the search path.
#include "lorvex/lorvex.h"
#include "sim_fixture.h"

namespace lorvex::test {
namespace {

class NoDriver : public SimTest {};

TEST_F(NoDriver, EnumerationFindsNothingAndOpenReportsTheMissingLibrary) {
  bench().AddProbe();
  EXPECT_EQ(Lorvex_EnumLink(), 0);
  EXPECT_EQ(Lorvex_OpenDevice(), 1);
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_TRUE(bench().opens.empty());
  EXPECT_TRUE(bench().closes.empty());
}

}  // namespace
}  // namespace lorvex::test
