// SPDX-License-Identifier: MIT OR Apache-2.0
// What the probe's DAP-mode firmware answers on its bulk endpoints: requests
// arrive on the OUT endpoint, replies wait on the IN endpoint.
#include "rig.h"

namespace lorvex::sim {

namespace {
// The mode byte this firmware reports to the mode query.
constexpr uint8_t kDapModeByte = 2;
}  // namespace

void Probe::HandleDapCommand(const std::vector<uint8_t>& request) {
  if (request.size() < 3 || request[0] != kRequest) return;  // not a packet: ignored
  if (TakeScriptedRefusal(request, kBulkInEndpoint)) return;
  const uint8_t command = request[1];
  const uint8_t sub = request.size() > 3 ? request[3] : 0;
  switch (command) {
    case 0x0D:
      if (sub == 0x01) {
        Reply(kBulkInEndpoint,
              {kConfirm, 0x0D, 0x04, version_v1, version_v2, model_code, model_extension});
        return;
      }
      break;
    case 0x0F:
      if (sub == 0x02) {
        Reply(kBulkInEndpoint, {kConfirm, 0x0F, 0x01, kDapModeByte});
        return;
      }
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
      if (sub == 0x63) {
        SwitchMode(ProbeMode::kHid);
        return;
      }
      break;
    default:
      break;
  }
  if (HandleDownloadCommand(request, true) || HandleTargetCommand(request, true)) return;
  // A command this firmware does not offer.
  Reply(kBulkInEndpoint, {kRequest, 0x55, 0x01, 0x02});
}

}  // namespace lorvex::sim
