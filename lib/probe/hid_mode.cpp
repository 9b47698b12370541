// SPDX-License-Identifier: MIT OR Apache-2.0
// Sending a probe in HID mode to another mode, and a probe in RV mode to HID
// mode. A switch is not answered: the probe leaves the bus, so the link it
// went out on is closed as soon as the request is written. On the HID link
// that happens whether or not the write completed.
#include "core/boundary.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "link/hid_link.h"
#include "lorvex/lorvex.h"

namespace lorvex::hid_mode {

namespace {

using namespace command::rows;
namespace mode = cmd::probe_mode;
namespace letter = cmd::mode_letter;

// clang-format off
constexpr CommandRow kToRv{        .link = kHid,    .not_open = kSwitchNotSent, .gate = kNoGate, .request = Request(cmd::kModeSwitch, 1, {letter::kToRv}),         .reply_space = 0, .pause = false, .check = {}, .yield = kNoReply, .refusals = kNoRefusals, .fail = kOk, .transport = kSwitchNotSent};
constexpr CommandRow kToDap{       .link = kHid,    .not_open = kSwitchNotSent, .gate = kNoGate, .request = Request(cmd::kModeSwitch, 1, {letter::kHidToDap}),     .reply_space = 0, .pause = false, .check = {}, .yield = kNoReply, .refusals = kNoRefusals, .fail = kOk, .transport = kSwitchNotSent};
constexpr CommandRow kToBootLoader{.link = kHid,    .not_open = kSwitchNotSent, .gate = kNoGate, .request = Request(cmd::kProbeMode, 1, {mode::kEnterBootLoader}), .reply_space = 0, .pause = false, .check = {}, .yield = kNoReply, .refusals = kNoRefusals, .fail = kOk, .transport = kSwitchNotSent};
constexpr CommandRow kRvToHid{     .link = kNative, .not_open = kSwitchNotSent, .gate = kNoGate, .request = Request(cmd::kModeSwitch, 1, {letter::kRvToHid}),      .reply_space = 0, .pause = true,  .check = {}, .yield = kNoReply, .refusals = kNoRefusals, .fail = kOk, .transport = kSwitchNotSent};
// clang-format on

}  // namespace

int32_t SearchAndSendToRv() {
  if (hid::Search() != kOk) {
    hid::Close();
    return kArmLinkNotFound;
  }
  return command::Execute(kToRv);
}

}  // namespace lorvex::hid_mode

using namespace lorvex;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SearchAndSetArmLink() {
  return Guarded(kArmLinkNotFound, [&]() -> int32_t { return hid_mode::SearchAndSendToRv(); });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeArmToRvLink() {
  return command::Execute(hid_mode::kToRv);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeHIDToDAPLink() {
  return command::Execute(hid_mode::kToDap);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeHIDToIAP() {
  return command::Execute(hid_mode::kToBootLoader);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetArmFlag() {
  return command::Execute(hid_mode::kRvToHid);
}
