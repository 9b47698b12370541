// SPDX-License-Identifier: MIT OR Apache-2.0
// Settings of the probe and of the target behind it: the QE setting, the
// ROM/RAM split, the probe's 3.3 V and 5 V outputs to the target, the
// two-line low speed, the end of a series of option changes and turning the
// target's debug access off. Each is one request and one checked reply; the
// values mean what the probe firmware makes of them.
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "lorvex/lorvex.h"

namespace lorvex::options {

namespace {

using namespace command::rows;
namespace setting = cmd::probe_setting;
namespace debug = cmd::debug_access;

// Probes below model code 2 have no supply outputs to switch.
constexpr uint32_t kSupplyModel = 2;
// With kAfterLink the link is tested first, so a closed native link gives the row's
// kOptionLinkNotOpen even when the probe's model code is also too low. An open link with model
// code 1 gives kNotOffered, and model code 2 passes.
constexpr Gate kSupplyGate = ModelCodeAtLeast(kSupplyModel, kNotOffered, kAfterLink);
// The DAP rows test the model first. A probe below the limit therefore gives kNotOffered here,
// whatever the state of the link, where a missing link would otherwise give kTransportFailure.
constexpr Gate kSupplyGateDap = ModelCodeAtLeast(kSupplyModel, kNotOffered, kBeforeLink);
constexpr uint32_t kHighestRomRam = 3;
// Tests the caller's argument rather than the probe: 3 passes and 4 gives kValueOutOfRange. It
// comes after the link test, so a closed link is reported before a bad value.
constexpr Gate kRomRamGate = ArgumentAtMost(kHighestRomRam, kValueOutOfRange, kAfterLink);
// The two-line speed is confirmed with 0x01, not with an echo.
constexpr uint8_t kSpeedAccepted = 0x01;

// clang-format off
constexpr CommandRow kQeQuery{       .link = kNative, .not_open = kNotOpen,           .gate = kNoGate,        .request = Request(cmd::kProbeSetting, 1, {setting::kQeQuery}),      .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1},                                  .yield = kByte3Signed, .refusals = kReasons1And2, .fail = kQeReplyUnexpected,        .transport = kTransportFailure};
// The data byte is yielded unsigned here and signed in the native row, so a byte of 0xFF reads as
// 255 on this link and as -1 on the other. Byte 3 is the answer itself, which is why the check
// covers byte 2 alone.
constexpr CommandRow kQeQueryDap{    .link = kDap,    .not_open = kTransportFailure,  .gate = kNoGate,        .request = Request(cmd::kProbeSetting, 1, {setting::kQeQuery}),      .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1},                                  .yield = kByte3,       .refusals = kReason1Only,  .fail = kDapOptionReplyUnexpected, .transport = kTransportFailure};
// Byte 3 must echo the setting code, so a reply that belongs to another setting is not taken for
// success. The closed-link code is kOptionLinkNotOpen, while the QE query uses kNotOpen; callers
// that compare codes depend on the difference.
constexpr CommandRow kQeEnable{      .link = kNative, .not_open = kOptionLinkNotOpen, .gate = kNoGate,        .request = Request(cmd::kProbeSetting, 1, {setting::kQeEnable}),     .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kQeEnable},     .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
// Same request as the native row, but a wrong reply gives kDapOptionReplyUnexpected and only the
// first refusal reason is recognised.
constexpr CommandRow kQeEnableDap{   .link = kDap,    .not_open = kTransportFailure,  .gate = kNoGate,        .request = Request(cmd::kProbeSetting, 1, {setting::kQeEnable}),     .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kQeEnable},     .yield = kZero,        .refusals = kReason1Only,  .fail = kDapOptionReplyUnexpected, .transport = kTransportFailure};
// On and off are two setting codes, not one code with an argument, so the payload is a single
// byte. The echo in byte 3 then also proves which of the two directions the probe confirmed.
constexpr CommandRow k3V3On{         .link = kNative, .not_open = kOptionLinkNotOpen, .gate = kSupplyGate,    .request = Request(cmd::kProbeSetting, 1, {setting::kSupply3V3On}),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply3V3On},  .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
constexpr CommandRow k3V3Off{        .link = kNative, .not_open = kOptionLinkNotOpen, .gate = kSupplyGate,    .request = Request(cmd::kProbeSetting, 1, {setting::kSupply3V3Off}), .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply3V3Off}, .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
// The four DAP supply rows recognise both refusal reasons and fail with kUnexpectedReply. The QE
// and ROM/RAM DAP rows recognise reason 1 only and fail with kDapOptionReplyUnexpected, so copying
// one of those rows to add a supply row would change the results.
constexpr CommandRow k3V3OnDap{      .link = kDap,    .not_open = kTransportFailure,  .gate = kSupplyGateDap, .request = Request(cmd::kProbeSetting, 1, {setting::kSupply3V3On}),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply3V3On},  .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
constexpr CommandRow k3V3OffDap{     .link = kDap,    .not_open = kTransportFailure,  .gate = kSupplyGateDap, .request = Request(cmd::kProbeSetting, 1, {setting::kSupply3V3Off}), .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply3V3Off}, .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
// The 5 V rows differ from the 3.3 V rows in their setting codes alone, and the same model gates
// apply to them.
constexpr CommandRow k5VOn{          .link = kNative, .not_open = kOptionLinkNotOpen, .gate = kSupplyGate,    .request = Request(cmd::kProbeSetting, 1, {setting::kSupply5VOn}),   .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply5VOn},   .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
constexpr CommandRow k5VOff{         .link = kNative, .not_open = kOptionLinkNotOpen, .gate = kSupplyGate,    .request = Request(cmd::kProbeSetting, 1, {setting::kSupply5VOff}),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply5VOff},  .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
constexpr CommandRow k5VOnDap{       .link = kDap,    .not_open = kTransportFailure,  .gate = kSupplyGateDap, .request = Request(cmd::kProbeSetting, 1, {setting::kSupply5VOn}),   .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply5VOn},   .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
constexpr CommandRow k5VOffDap{      .link = kDap,    .not_open = kTransportFailure,  .gate = kSupplyGateDap, .request = Request(cmd::kProbeSetting, 1, {setting::kSupply5VOff}),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kSupply5VOff},  .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
// The ROM/RAM rows on the native link have their own codes for a closed link and for a wrong
// reply, shared by the query and the set. As with the QE query, byte 3 carries the value and so
// cannot be checked as an echo.
constexpr CommandRow kRomRamQuery{   .link = kNative, .not_open = kRomRamLinkNotOpen, .gate = kNoGate,        .request = Request(cmd::kProbeSetting, 1, {setting::kRomRamQuery}),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1},                                  .yield = kByte3Signed, .refusals = kReasons1And2, .fail = kRomRamReplyUnexpected,    .transport = kTransportFailure};
constexpr CommandRow kRomRamQueryDap{.link = kDap,    .not_open = kTransportFailure,  .gate = kNoGate,        .request = Request(cmd::kProbeSetting, 1, {setting::kRomRamQuery}),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1},                                  .yield = kByte3,       .refusals = kReason1Only,  .fail = kDapOptionReplyUnexpected, .transport = kTransportFailure};
// The payload is two bytes: the setting code and then one argument byte, which the final 1 of the
// request reserves. The reply echoes the setting code, not the configuration, so a confirmation
// does not repeat the value that was set.
constexpr CommandRow kRomRamSet{     .link = kNative, .not_open = kRomRamLinkNotOpen, .gate = kRomRamGate,    .request = Request(cmd::kProbeSetting, 2, {setting::kRomRamSet}, 1), .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kRomRamSet},    .yield = kZero,        .refusals = kReasons1And2, .fail = kRomRamReplyUnexpected,    .transport = kTransportFailure};
// There is no fixed payload byte: both bytes come from the caller, which leaves no setting code to
// echo. The row has no gate, so neither value is range-checked here.
constexpr CommandRow kTwoLineSpeed{  .link = kNative, .not_open = kOptionLinkNotOpen, .gate = kNoGate,        .request = Request(cmd::kTwoByteSetting, 2, {}, 2),                  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = kSpeedAccepted},         .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
constexpr CommandRow kOptionEnd{     .link = kNative, .not_open = kOptionLinkNotOpen, .gate = kNoGate,        .request = Request(cmd::kProbeSetting, 1, {setting::kOptionEnd}),    .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kOptionEnd},    .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
// Only byte 3 is checked; byte 2 may hold anything, unlike in the other rows of this table. A
// closed link gives kNotOpen here, not the kOptionLinkNotOpen of the other switches.
constexpr CommandRow kDebugOff{      .link = kNative, .not_open = kNotOpen,           .gate = kNoGate,        .request = Request(cmd::kDebugAccess, 1, {debug::kDisable}),         .reply_space = space::kCommand, .pause = false, .check = {.byte3 = debug::kDisable},                    .yield = kZero,        .refusals = kReasons1And2, .fail = kUnexpectedReply,          .transport = kTransportFailure};
// clang-format on

}  // namespace

}  // namespace lorvex::options

using namespace lorvex;
namespace opt = options;

// On success the return value is the probe's data byte, not zero, so callers must not read a
// nonzero result as a failure by itself.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE() {
  return command::Execute(opt::kQeQuery);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE_DAP() {
  return command::Execute(opt::kQeQueryDap);
}
// Zero means that the probe echoed the enable code; the setting is not queried back afterwards.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE() {
  return command::Execute(opt::kQeEnable);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE_DAP() {
  return command::Execute(opt::kQeEnableDap);
}
// Like the QE query, this returns the data byte itself, read as signed on the native link.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM() {
  return command::Execute(opt::kRomRamQuery);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM_DAP() {
  return command::Execute(opt::kRomRamQueryDap);
}
// The row's gate does the range check, so a configuration of 4 comes back as kValueOutOfRange and
// 0 to 3 go on to the probe.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetROMRAM(int32_t configuration) {
  return command::Execute(opt::kRomRamSet, {configuration});
}
// Zero picks the off row and any other value, including a negative one, picks the on row. Both
// rows carry the same gate, so a probe without supply outputs turns down either direction.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Opt33VOut(int32_t on) {
  return command::Execute(on != 0 ? opt::k3V3On : opt::k3V3Off);
}
// Follows the same zero or nonzero rule as the native export, but its rows test the model before
// the link.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Opt33VOut_DAP(int32_t on) {
  return command::Execute(on != 0 ? opt::k3V3OnDap : opt::k3V3OffDap);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Opt50VOut(int32_t on) {
  return command::Execute(on != 0 ? opt::k5VOn : opt::k5VOff);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Opt50VOut_DAP(int32_t on) {
  return command::Execute(on != 0 ? opt::k5VOnDap : opt::k5VOffDap);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_OptEnd() {
  return command::Execute(opt::kOptionEnd);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_DisableDebug() {
  return command::Execute(opt::kDebugOff);
}
// The two values fill the two payload bytes in the order given, so swapping them changes the
// request.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetTwolineLowSpeed(int32_t first, int32_t second) {
  return command::Execute(opt::kTwoLineSpeed, {first, second});
}
