// SPDX-License-Identifier: MIT OR Apache-2.0
// What the probe's HID-mode firmware answers: each output report carries one
// request at its start, and replies go out as input reports. In this mode the
// probe offers its version and the ways out of HID mode, nothing else.
#include "rig.h"

namespace lorvex::sim {

void Probe::HandleHidCommand(const std::vector<uint8_t>& report) {
  if (report.size() < 3 || report[0] != kRequest) return;  // not a packet: ignored
  if (TakeScriptedRefusal(report, kHidInEndpoint)) return;
  const uint8_t command = report[1];
  const uint8_t sub = report.size() > 3 ? report[3] : 0;
  switch (command) {
    case 0x0D:
      if (sub == 0x01) {
        Reply(kHidInEndpoint,
              {kConfirm, 0x0D, 0x01, version_v1, version_v2, model_code, model_extension});
        return;
      }
      break;
    case 0x0F:
      if (sub == 0x01) {
        SwitchMode(ProbeMode::kIap);  // no reply: the probe leaves the bus
        return;
      }
      break;
    case 0xFF:
      if (sub == 0x52) {
        SwitchMode(ProbeMode::kRv);
        return;
      }
      if (sub == 0x74) {
        SwitchMode(ProbeMode::kDap);
        return;
      }
      break;
    default:
      break;
  }
  // A command this firmware does not offer.
  Reply(kHidInEndpoint, {kRequest, 0x55, 0x01, 0x02});
}

}  // namespace lorvex::sim
