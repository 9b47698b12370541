// SPDX-License-Identifier: MIT OR Apache-2.0
// `lorvex flash --all`: gang programming. The library keeps one link per
// process, so each probe present gets a child process of this tool running
// `flash` on its own --probe number; they run side by side, their progress
// shows as one line per probe, and a summary table ends the run.
#pragma once

#include "commands.h"

namespace lorvex::cli {

// Fails (with the first failed probe's exit code) unless every probe was
// flashed, and verified unless `options.verify` is off.
void FlashAllCommand(Context& context, const FlashOptions& options);

}  // namespace lorvex::cli
