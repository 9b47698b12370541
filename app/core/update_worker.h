// SPDX-License-Identifier: MIT OR Apache-2.0
// UpdateWorker: one firmware update, run on a thread of its own. It reaches
// the window only through the log and the callback it is given.
#pragma once

#include <functional>
#include <string>

#include "log_pane.h"

namespace lorvex::tarnwick {

class UpdateWorker {
 public:
  UpdateWorker(std::string firmware_path, LogPane& log)
      : firmware_path_(std::move(firmware_path)), log_(&log) {}

  const std::string& firmware_path() const { return firmware_path_; }

  // Calls `started` (on this thread: the window starts the progress bar
  // then), updates the probe, writes the outcome to the log and returns
  // whether the update succeeded.
  bool Run(const std::function<void()>& started);

 private:
  std::string firmware_path_;
  LogPane* log_;
};

}  // namespace lorvex::tarnwick
