// SPDX-License-Identifier: MIT OR Apache-2.0
// The progress bar's line on terminals of any width: it must never reach the
// last column, or the terminal wraps it and every redraw in place adds lines.
#include <gtest/gtest.h>

#include <string>

#include "progress_bar.h"

namespace lorvex::cli {
namespace {

TEST(ProgressText, TheBarFitsTheTerminalAndKeepsThePercent) {
  const std::string wide = BarText("verify", 300, 1000, 2.0);
  EXPECT_NE(wide.find("[=========                     ]"), std::string::npos) << wide;
  for (const int width : {120, 80, 60, 45, 40, 30, 12}) {
    SCOPED_TRACE(width);
    const std::string line = BarText("verify", 300, 1000, 2.0, width);
    EXPECT_LT(line.size(), static_cast<size_t>(width)) << line;
    if (width >= 40) {
      EXPECT_NE(line.find(" 30%"), std::string::npos) << line;
    }
  }
  // A bar too narrow to read gives way to the numbers.
  EXPECT_EQ(BarText("verify", 300, 1000, 2.0, 40).find('['), std::string::npos);
  EXPECT_NE(BarText("verify", 300, 1000, 2.0, 60).find('['), std::string::npos);
}

}  // namespace
}  // namespace lorvex::cli
