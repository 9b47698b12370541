// SPDX-License-Identifier: MIT OR Apache-2.0
// What the probe's native firmware answers on pipe 1. The boot loader shares
// the mode query, so it is answered here in both modes.
#include "rig.h"

namespace lorvex::sim {

void Probe::HandleRvCommand(const std::vector<uint8_t>& request) {
  if (request.size() < 3 || request[0] != kRequest) return;  // not a packet: ignored
  if (TakeScriptedRefusal(request, 1)) return;
  const uint8_t command = request[1];
  const uint8_t sub = request.size() > 3 ? request[3] : 0;
  switch (command) {
    case 0x0F:
      if (sub == 0x02) {
        const uint8_t mode_byte = mode_ == ProbeMode::kIap ? 2 : 0;
        Reply(1, {kConfirm, 0x0F, 0x01, mode_byte, static_cast<uint8_t>(iap_type),
                  static_cast<uint8_t>(iap_subtype)});
        return;
      }
      if (sub == 0x01) {
        SwitchMode(ProbeMode::kIap);  // no reply: the probe leaves the bus
        return;
      }
      break;
    case 0x0D:
      if (sub == 0x01) {
        Reply(1, {kConfirm, 0x0D, 0x01, version_v1, version_v2, model_code, model_extension});
        return;
      }
      break;
    case 0xFF:
      if (sub == 0x41 && mode_ == ProbeMode::kRv) {
        SwitchMode(ProbeMode::kHid);
        return;
      }
      break;
    default:
      break;
  }
  if (mode_ == ProbeMode::kRv &&
      (HandleDownloadCommand(request, false) || HandleTargetCommand(request, false))) {
    return;
  }
  // A command this firmware does not offer.
  Reply(1, {kRequest, 0x55, 0x01, 0x02});
}

}  // namespace lorvex::sim
