// SPDX-License-Identifier: MIT OR Apache-2.0
#include "update_worker.h"

#include "lorvex/lorvex.h"
#include "messages.h"

namespace lorvex::tarnwick {

// Runs `started`, if set, before the library call, which holds this thread until the result to log
// and return is known.
bool UpdateWorker::Run(const std::function<void()>& started) {
  if (started) started();
  const bool succeeded = Lorvex_Update(firmware_path_.c_str(), 0) == LORVEX_OK;
  log_->Write("%s", succeeded ? kSucceeded : kFailed);
  return succeeded;
}

}  // namespace lorvex::tarnwick
