#include "failure.h"

#include <fmt/format.h>

namespace lorvex::cli {

namespace {
constexpr int32_t kRefusedByTarget = 10001;
constexpr int32_t kTransferFailed = 10002;
}  // namespace

void FailWithResult(int32_t result, std::string_view what) {
  switch (result) {
    case kTransferFailed:
      throw Failure(EX_IOERR,
                    fmt::format("A transfer to the probe failed during {}. Check the USB cable "
                                "and the probe, then run the command again.",
                                what));
    case kRefusedByTarget:
      throw Failure(EX_IOERR, fmt::format("The target refused {}. It may be read-protected "
                                          "(see `lorvex protect status`) or without power "
                                          "(see `lorvex power`).",
                                          what));
    default:
      throw Failure(EX_IOERR, fmt::format("The probe gave an unexpected answer to {} (result {}). "
                                          "Run the command again; if it keeps failing, unplug "
                                          "and replug the probe.",
                                          what, result));
  }
}

}  // namespace lorvex::cli
