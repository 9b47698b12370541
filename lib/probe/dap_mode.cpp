// Asking a probe in DAP mode for its mode, and sending it to another mode.
// A switch is not answered: the probe leaves the bus, so the link is closed
// as soon as the request is out.
#include <array>

#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/command_packet.h"
#include "link/dap_link.h"

namespace lorvex::dap_mode {

namespace {

constexpr uint8_t kModeCommand = 0x0F;
constexpr uint8_t kModeQuery = 0x02;
constexpr uint8_t kEnterBootLoader = 0x01;
constexpr uint8_t kSwitchCommand = 0xFF;
constexpr uint8_t kRvModeLetter = 0x52;
constexpr uint8_t kHidModeLetter = 0x63;

constexpr uint8_t kReportedModeByte = 2;
constexpr int32_t kModeByte2 = 0;
constexpr int32_t kOtherModeByte = 1;
constexpr uint32_t kReplySpace = 10;

int32_t Switch(uint8_t command, uint8_t argument) {
  const std::array<uint8_t, 1> payload{argument};
  const packet::Request request = packet::BuildRequest(command, 0x01, payload);
  uint32_t length = request.length;
  if (DapWrite(request.bytes.data(), &length) != kOk) return kTransportFailure;
  dap::Close();
  return kOk;
}

}  // namespace

int32_t QueryMode() {
  constexpr std::array<uint8_t, 1> kPayload{kModeQuery};
  const packet::ExchangeOutcome outcome = packet::RunExchange(
      dap::CommandChannel(), {
                                 .not_open_result = kTransportFailure,
                                 .request = packet::BuildRequest(kModeCommand, 0x01, kPayload),
                                 .pause_after_write = false,
                                 .reply_space = kReplySpace,
                                 .check = {.byte2 = 0x01, .byte3 = {}},
                                 .refusals = packet::RefusalMap::kReason1Only,
                                 // An unrecognised reply reads as mode byte 2.
                                 .fail_result = kModeByte2,
                                 .transport_result = kTransportFailure,
                             });
  if (!outcome.confirmed) return outcome.result;
  return outcome.reply[3] == kReportedModeByte ? kModeByte2 : kOtherModeByte;
}

int32_t ToRv() {
  return Switch(kSwitchCommand, kRvModeLetter);
}
int32_t ToHid() {
  return Switch(kSwitchCommand, kHidModeLetter);
}
int32_t ToBootLoader() {
  return Switch(kModeCommand, kEnterBootLoader);
}

}  // namespace lorvex::dap_mode

extern "C" LORVEX_API int32_t Lorvex_SetDeviceToRV_DAP() {
  return lorvex::dap_mode::ToRv();
}

extern "C" LORVEX_API int32_t Lorvex_ChangeDAPToHidLink() {
  return lorvex::dap_mode::ToHid();
}

extern "C" LORVEX_API int32_t Lorvex_SetDeviceToIAP_DAP() {
  return lorvex::dap_mode::ToBootLoader();
}

extern "C" LORVEX_API int32_t Lorvex_GetDeviceMode_DAP() {
  return lorvex::dap_mode::QueryMode();
}
