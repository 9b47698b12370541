// SPDX-License-Identifier: MIT OR Apache-2.0
#include <fmt/format.h>

#include "failure.h"
#include "flash_image.h"
#include "gang.h"

namespace lorvex::cli {

// Gang programming runs a child process of the tool per probe and reads its
// progress from a descriptor it passes on; the Windows build leaves it out.
void FlashAllCommand(Context&, const FlashOptions& options) {
  LoadFlashImage(options.image);  // a bad image fails as it does elsewhere
  throw Failure(EX_UNAVAILABLE,
                fmt::format("Nothing was written: flash --all is not available in the Windows "
                            "build. Flash each probe in turn with `lorvex --probe N flash --chip "
                            "{} {}`; `lorvex list` shows their numbers.",
                            options.chip_type, options.image));
}

}  // namespace lorvex::cli
