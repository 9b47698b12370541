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
constexpr Gate kSupplyGate = ModelCodeAtLeast(kSupplyModel, kNotOffered, kAfterLink);
constexpr Gate kSupplyGateDap = ModelCodeAtLeast(kSupplyModel, kNotOffered, kBeforeLink);
constexpr uint32_t kHighestRomRam = 3;
constexpr Gate kRomRamGate = ArgumentAtMost(kHighestRomRam, kValueOutOfRange, kAfterLink);
// The two-line speed is confirmed with 0x01, not with an echo.
constexpr uint8_t kSpeedAccepted = 0x01;

// clang-format off
//                                   link     not open            gate            request                                                   space            pause  check                        yield         refusals       fail                       transport
constexpr CommandRow kQeQuery{       kNative, kNotOpen,           kNoGate,        Request(cmd::kProbeSetting, 1, {setting::kQeQuery}),      space::kCommand, false, {1, {}},                     kByte3Signed, kReasons1And2, kQeReplyUnexpected,        kTransportFailure};
constexpr CommandRow kQeQueryDap{    kDap,    kTransportFailure,  kNoGate,        Request(cmd::kProbeSetting, 1, {setting::kQeQuery}),      space::kCommand, false, {1, {}},                     kByte3,       kReason1Only,  kDapOptionReplyUnexpected, kTransportFailure};
constexpr CommandRow kQeEnable{      kNative, kOptionLinkNotOpen, kNoGate,        Request(cmd::kProbeSetting, 1, {setting::kQeEnable}),     space::kCommand, false, {1, setting::kQeEnable},     kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow kQeEnableDap{   kDap,    kTransportFailure,  kNoGate,        Request(cmd::kProbeSetting, 1, {setting::kQeEnable}),     space::kCommand, false, {1, setting::kQeEnable},     kZero,        kReason1Only,  kDapOptionReplyUnexpected, kTransportFailure};
constexpr CommandRow k3V3On{         kNative, kOptionLinkNotOpen, kSupplyGate,    Request(cmd::kProbeSetting, 1, {setting::kSupply3V3On}),  space::kCommand, false, {1, setting::kSupply3V3On},  kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow k3V3Off{        kNative, kOptionLinkNotOpen, kSupplyGate,    Request(cmd::kProbeSetting, 1, {setting::kSupply3V3Off}), space::kCommand, false, {1, setting::kSupply3V3Off}, kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow k3V3OnDap{      kDap,    kTransportFailure,  kSupplyGateDap, Request(cmd::kProbeSetting, 1, {setting::kSupply3V3On}),  space::kCommand, false, {1, setting::kSupply3V3On},  kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow k3V3OffDap{     kDap,    kTransportFailure,  kSupplyGateDap, Request(cmd::kProbeSetting, 1, {setting::kSupply3V3Off}), space::kCommand, false, {1, setting::kSupply3V3Off}, kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow k5VOn{          kNative, kOptionLinkNotOpen, kSupplyGate,    Request(cmd::kProbeSetting, 1, {setting::kSupply5VOn}),   space::kCommand, false, {1, setting::kSupply5VOn},   kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow k5VOff{         kNative, kOptionLinkNotOpen, kSupplyGate,    Request(cmd::kProbeSetting, 1, {setting::kSupply5VOff}),  space::kCommand, false, {1, setting::kSupply5VOff},  kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow k5VOnDap{       kDap,    kTransportFailure,  kSupplyGateDap, Request(cmd::kProbeSetting, 1, {setting::kSupply5VOn}),   space::kCommand, false, {1, setting::kSupply5VOn},   kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow k5VOffDap{      kDap,    kTransportFailure,  kSupplyGateDap, Request(cmd::kProbeSetting, 1, {setting::kSupply5VOff}),  space::kCommand, false, {1, setting::kSupply5VOff},  kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow kRomRamQuery{   kNative, kRomRamLinkNotOpen, kNoGate,        Request(cmd::kProbeSetting, 1, {setting::kRomRamQuery}),  space::kCommand, false, {1, {}},                     kByte3Signed, kReasons1And2, kRomRamReplyUnexpected,    kTransportFailure};
constexpr CommandRow kRomRamQueryDap{kDap,    kTransportFailure,  kNoGate,        Request(cmd::kProbeSetting, 1, {setting::kRomRamQuery}),  space::kCommand, false, {1, {}},                     kByte3,       kReason1Only,  kDapOptionReplyUnexpected, kTransportFailure};
constexpr CommandRow kRomRamSet{     kNative, kRomRamLinkNotOpen, kRomRamGate,    Request(cmd::kProbeSetting, 2, {setting::kRomRamSet}, 1), space::kCommand, false, {1, setting::kRomRamSet},    kZero,        kReasons1And2, kRomRamReplyUnexpected,    kTransportFailure};
constexpr CommandRow kTwoLineSpeed{  kNative, kOptionLinkNotOpen, kNoGate,        Request(cmd::kTwoByteSetting, 2, {}, 2),                  space::kCommand, false, {1, kSpeedAccepted},         kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow kOptionEnd{     kNative, kOptionLinkNotOpen, kNoGate,        Request(cmd::kProbeSetting, 1, {setting::kOptionEnd}),    space::kCommand, false, {1, setting::kOptionEnd},    kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
constexpr CommandRow kDebugOff{      kNative, kNotOpen,           kNoGate,        Request(cmd::kDebugAccess, 1, {debug::kDisable}),         space::kCommand, false, {{}, debug::kDisable},       kZero,        kReasons1And2, kUnexpectedReply,          kTransportFailure};
// clang-format on

}  // namespace

}  // namespace lorvex::options

using namespace lorvex;
namespace opt = options;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE() {
  return command::Execute(opt::kQeQuery);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE_DAP() {
  return command::Execute(opt::kQeQueryDap);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE() {
  return command::Execute(opt::kQeEnable);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE_DAP() {
  return command::Execute(opt::kQeEnableDap);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM() {
  return command::Execute(opt::kRomRamQuery);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM_DAP() {
  return command::Execute(opt::kRomRamQueryDap);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetROMRAM(int32_t configuration) {
  return command::Execute(opt::kRomRamSet, {configuration});
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Opt33VOut(int32_t on) {
  return command::Execute(on != 0 ? opt::k3V3On : opt::k3V3Off);
}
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
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetTwolineLowSpeed(int32_t first, int32_t second) {
  return command::Execute(opt::kTwoLineSpeed, {first, second});
}
