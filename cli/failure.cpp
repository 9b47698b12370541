#include "failure.h"

#include <fmt/format.h>

namespace lorvex::cli {

namespace {
constexpr int32_t kRefusedByTarget = 10001;
constexpr int32_t kTransferFailed = 10002;
int g_probe_for_advice = -1;

// "lorvex --probe N WORDS" for the probe at hand, so that advice copied from
// a row of flash --all reaches the probe it was about.
std::string Command(std::string_view words) {
  if (g_probe_for_advice < 0) return fmt::format("`lorvex {}`", words);
  return fmt::format("`lorvex --probe {} {}`", g_probe_for_advice, words);
}
}  // namespace

void SetProbeForAdvice(int index) {
  g_probe_for_advice = index;
}

void FailWithResult(int32_t result, std::string_view what) {
  switch (result) {
    case kTransferFailed:
      throw Failure(EX_IOERR,
                    fmt::format("A transfer to the probe failed during {}. Check the USB cable "
                                "and the probe, then run the command again.",
                                what));
    case kRefusedByTarget:
      throw Failure(EX_IOERR,
                    fmt::format("The target refused {}. It may be read-protected "
                                "(see {}) or without power (see {}).",
                                what, Command("protect status"), Command("power 3v3 on")));
    default:
      throw Failure(EX_IOERR, fmt::format("The probe gave an unexpected answer to {} (result {}). "
                                          "Run the command again; if it keeps failing, unplug "
                                          "and replug the probe.",
                                          what, result));
  }
}

}  // namespace lorvex::cli
