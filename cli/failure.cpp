// SPDX-License-Identifier: MIT OR Apache-2.0
#include "failure.h"

#include <fmt/format.h>

#include "sentences.h"

namespace lorvex::cli {

using namespace fmt::literals;

namespace {
int g_probe_for_advice = -1;

// " --probe N" for the probe at hand, so that advice copied from a row of
// flash --all reaches the probe it was about.
std::string ProbeOption() {
  return g_probe_for_advice < 0 ? std::string() : fmt::format(" --probe {}", g_probe_for_advice);
}
}  // namespace

void SetProbeForAdvice(int index) {
  g_probe_for_advice = index;
}

void FailWithResult(int32_t result, std::string_view what) {
  switch (result) {
    case LORVEX_TRANSFER_FAILED:
      throw Failure(EX_IOERR, fmt::format(sentences::kTransferFailed, "what"_a = what));
    case LORVEX_REFUSED:
      throw Failure(EX_IOERR, fmt::format(sentences::kTargetRefused, "what"_a = what,
                                          "probe"_a = ProbeOption()));
    default:
      throw Failure(EX_IOERR, fmt::format(sentences::kUnexpectedAnswer, "what"_a = what,
                                          "result"_a = result));
  }
}

}  // namespace lorvex::cli
