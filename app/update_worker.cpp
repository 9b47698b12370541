/*
 * Runs one update, logging its outcome before signalling it.
 */
#include "update_worker.h"

#include "log_pane.h"
#include "lorvex/lorvex.h"

void UpdateWorker::run() {
  emit UpdateStarted();
  // Any nonzero result counts as failure.
  const bool succeeded = Lorvex_Update(firmware_path_.constData(), 0) == 0;
  log_.Write(succeeded ? "Succeed!" : "Failed!");
  emit UpdateFinished(succeeded);
}
