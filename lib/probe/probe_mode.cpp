// SPDX-License-Identifier: MIT OR Apache-2.0
// The probe's mode and boot-loader type, and the switch into its boot loader.
#include "core/boundary.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "link/native_link.h"
#include "lorvex/lorvex.h"

namespace lorvex::probe_mode {

namespace {

using namespace command::rows;
namespace mode = cmd::probe_mode;

// clang-format off
constexpr CommandRow kModeQuery{      .link = kNative, .not_open = kModeLinkNotOpen,  .gate = kNoGate, .request = Request(cmd::kProbeMode, 1, {mode::kQuery}),           .reply_space = space::kModeQuery, .pause = true, .check = {.byte2 = 1}, .yield = kReply,   .refusals = kNoRefusals, .fail = kModeUnrecognised,   .transport = kTransportFailure};
// `.fail` and `.transport` are both kSwitchNotSent; only a link that is not open has its own code,
// kModeLinkNotOpen.
constexpr CommandRow kEnterBootLoader{.link = kNative, .not_open = kModeLinkNotOpen,  .gate = kNoGate, .request = Request(cmd::kProbeMode, 1, {mode::kEnterBootLoader}), .reply_space = 0,                 .pause = true, .check = {},           .yield = kNoReply, .refusals = kNoRefusals, .fail = kSwitchNotSent,      .transport = kSwitchNotSent};
// Sends the same request as kModeQuery but has no reply check and its own result codes. IapType
// reads reply[4], so the reply space must reach that byte.
constexpr CommandRow kIapType{        .link = kNative, .not_open = kIapLinkNotOpened, .gate = kNoGate, .request = Request(cmd::kProbeMode, 1, {mode::kQuery}),           .reply_space = space::kIapType,   .pause = true, .check = {},           .yield = kReply,   .refusals = kNoRefusals, .fail = kIapReplyUnexpected, .transport = kTransportFailure};
// Same request again, with a different reply space: IapTypeEx reads reply[5] as well as reply[4].
constexpr CommandRow kIapTypeEx{      .link = kNative, .not_open = kIapLinkNotOpened, .gate = kNoGate, .request = Request(cmd::kProbeMode, 1, {mode::kQuery}),           .reply_space = space::kCommand,   .pause = true, .check = {},           .yield = kReply,   .refusals = kNoRefusals, .fail = kIapReplyUnexpected, .transport = kTransportFailure};
// clang-format on

constexpr uint8_t kRvModeByte = 0;
constexpr uint8_t kBootLoaderModeByte = 2;

// Reads a reply byte as two's complement: 0x05 stays 5, 0xFF becomes -1.
int32_t Signed(uint8_t byte) {
  return static_cast<int8_t>(byte);
}

// The type queries open their own link at index 0 first.
command::Outcome QueryIapType(const CommandRow& row) {
  // The result of reopening is not looked at here; the rows carry kIapLinkNotOpened for a link
  // that is not open. Mode and EnterBootLoader do not reopen, so they work on the native link as
  // it stands.
  native::ReopenAtIndexZero();
  return command::Run(row);
}

}  // namespace

// Maps byte 3 of a confirmed reply: 0 is RV mode, 2 the boot loader. Any other value, such as 1,
// is kModeUnrecognised, the code the row also has as its `.fail`.
int32_t Mode() {
  const command::Outcome out = command::Run(kModeQuery);
  if (!out.confirmed) return out.result;
  if (out.reply[3] == kRvModeByte) return kRvMode;
  if (out.reply[3] == kBootLoaderModeByte) return kBootLoaderMode;
  return kModeUnrecognised;
}

int32_t EnterBootLoader() {
  return command::Execute(kEnterBootLoader);
}

// A confirmed reply gives its byte 4, sign-extended, so a type can be negative; otherwise the
// command's own result is returned.
int32_t IapType() {
  const command::Outcome out = QueryIapType(kIapType);
  return out.confirmed ? Signed(out.reply[4]) : out.result;
}

// Joins two signed reply bytes as tens and units: bytes 1 and 2 give 12. The sign applies to each
// byte on its own, so 0xFF and 3 give -10 + 3 = -7.
int32_t IapTypeEx() {
  const command::Outcome out = QueryIapType(kIapTypeEx);
  return out.confirmed ? Signed(out.reply[4]) * 10 + Signed(out.reply[5]) : out.result;
}

}  // namespace lorvex::probe_mode

using namespace lorvex;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceMode() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return probe_mode::Mode(); });
}
// The code handed to Guarded is the row's own `.transport` code, so callers see one value for a
// switch that did not go out.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetIAPMode() {
  return Guarded(kSwitchNotSent, [&]() -> int32_t { return probe_mode::EnterBootLoader(); });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetIAPType() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return probe_mode::IapType(); });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetIAPTypeEx() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return probe_mode::IapTypeEx(); });
}
