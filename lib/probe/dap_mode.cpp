// SPDX-License-Identifier: MIT OR Apache-2.0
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
constexpr CommandRow kToRv{        .link = kDap, .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kModeSwitch, 1, {letter::kToRv}),         .reply_space = 0,               .pause = false, .check = {},           .yield = kNoReply, .refusals = kNoRefusals,  .fail = kOk,           .transport = kTransportFailure};
// Differs from kToRv only in the letter sent. Both a closed link and a failed transfer give
// kTransportFailure here, where the HID rows for the same kind of switch use kSwitchNotSent.
constexpr CommandRow kToHid{       .link = kDap, .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kModeSwitch, 1, {letter::kDapToHid}),     .reply_space = 0,               .pause = false, .check = {},           .yield = kNoReply, .refusals = kNoRefusals,  .fail = kOk,           .transport = kTransportFailure};
// Entering the boot loader is a kProbeMode request, the same command as the mode query below, and
// not a kModeSwitch letter. Only the payload byte tells the two apart.
constexpr CommandRow kToBootLoader{.link = kDap, .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kProbeMode, 1, {mode::kEnterBootLoader}), .reply_space = 0,               .pause = false, .check = {},           .yield = kNoReply, .refusals = kNoRefusals,  .fail = kOk,           .transport = kTransportFailure};
// The one row here that expects an answer, so it has reply space and a check on byte 2. Its
// `.fail` is kDapModeByte2, the code QueryMode also returns for a reported mode byte of 2.
constexpr CommandRow kModeQuery{   .link = kDap, .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kProbeMode, 1, {mode::kQuery}),           .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1}, .yield = kReply,   .refusals = kReason1Only, .fail = kDapModeByte2, .transport = kTransportFailure};
// clang-format on

constexpr uint8_t kReportedModeByte = 2;

}  // namespace

// Runs the query row and turns the mode byte of a confirmed reply into a result code.
int32_t QueryMode() {
  const command::Outcome out = command::Run(kModeQuery);
  // The reply bytes are looked at only once the outcome is confirmed; otherwise the result from
  // command::Run goes back unchanged.
  if (!out.confirmed) return out.result;
  // Two-way choice: 2 gives kDapModeByte2, and any other value, such as 0 or 7, gives
  // kDapModeOther. There is no separate code for an unknown mode.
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
// Unlike the three switches, which return what command::Execute gives, this decodes a reply. The
// code handed to Guarded is the one the row uses for a closed link or a failed transfer.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceMode_DAP() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return dap_mode::QueryMode(); });
}
