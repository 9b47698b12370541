// Asking a probe in DAP mode for its mode, and sending it to another mode.
// A switch is not answered: the probe leaves the bus, so the link is closed
// as soon as the request is out.
#include "core/boundary.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "lorvex/lorvex.h"

namespace lorvex::dap_mode {

namespace {

using namespace command::rows;
namespace mode = cmd::probe_mode;
namespace letter = cmd::mode_letter;

// clang-format off
//                           link  not open           gate     request                                              space           pause  check    yield     refusals      fail           transport
constexpr CommandRow kToRv{       kDap, kTransportFailure, kNoGate, Request(cmd::kModeSwitch, 1, {letter::kToRv}),      0,              false, {},      kNoReply, kNoRefusals,  kOk,           kTransportFailure};
constexpr CommandRow kToHid{      kDap, kTransportFailure, kNoGate, Request(cmd::kModeSwitch, 1, {letter::kDapToHid}),  0,              false, {},      kNoReply, kNoRefusals,  kOk,           kTransportFailure};
constexpr CommandRow kToBootLoader{kDap, kTransportFailure, kNoGate, Request(cmd::kProbeMode, 1, {mode::kEnterBootLoader}), 0,           false, {},      kNoReply, kNoRefusals,  kOk,           kTransportFailure};
constexpr CommandRow kModeQuery{  kDap, kTransportFailure, kNoGate, Request(cmd::kProbeMode, 1, {mode::kQuery}),        space::kCommand, false, {1, {}}, kReply,   kReason1Only, kDapModeByte2, kTransportFailure};
// clang-format on

constexpr uint8_t kReportedModeByte = 2;

}  // namespace

int32_t QueryMode() {
  const command::Outcome out = command::Run(kModeQuery);
  if (!out.confirmed) return out.result;
  return out.reply[3] == kReportedModeByte ? kDapModeByte2 : kDapModeOther;
}

}  // namespace lorvex::dap_mode

using namespace lorvex;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetDeviceToRV_DAP() {
  return command::Execute(dap_mode::kToRv);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeDAPToHidLink() {
  return command::Execute(dap_mode::kToHid);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetDeviceToIAP_DAP() {
  return command::Execute(dap_mode::kToBootLoader);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceMode_DAP() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return dap_mode::QueryMode(); });
}
