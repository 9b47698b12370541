// Erasing the target's flash and resetting the target, on the native link
// and on the DAP link. The probe does the work; one request, one checked
// reply, except for the native whole erase, which first uploads the flash
// loader of a chip whose flash only a loader can erase, and identifies the
// chip again after it.
#include "target/erase_reset.h"

#include <memory>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "lorvex/lorvex.h"
#include "target/download.h"

namespace lorvex::erase_reset {

namespace {

using namespace command::rows;
namespace step = cmd::flash_step;
namespace reset = cmd::reset_target;
namespace setting = cmd::probe_setting;

// The serial-flash chip is erased by its download loader.
constexpr uint8_t kLoaderErasedChip = 10;

// Only probes of model code 2 and above know the code-flash erases.
constexpr uint32_t kCodeFlashModel = 2;
constexpr command::Gate kNativeModelGate =
    ModelCodeAtLeast(kCodeFlashModel, kNotOffered, kAfterLink);
constexpr command::Gate kDapModelGate = ModelCodeAtLeast(kCodeFlashModel, kNotOffered, kBeforeLink);

// The B erase says one payload byte and carries two.
// clang-format off
//                                  link     not open           gate              request                                                         space            pause  check                           yield  refusals       fail              transport
constexpr CommandRow kReset{        kNative, kNotOpen,          kNoGate,          Request(cmd::kResetTarget, 1, {reset::kNative}),                space::kTarget,  false, {1, reset::kNative},            kZero, kReasons1And2, kUnexpectedReply, kTransportFailure};
constexpr CommandRow kResetDap{     kDap,    kTransportFailure, kNoGate,          Request(cmd::kResetTarget, 1, {reset::kDap}),                   space::kCommand, false, {1, reset::kDap},               kZero, kReason1Only,  kUnexpectedReply, kTransportFailure};
constexpr CommandRow kCodeFlash{    kNative, kNotOpen,          kNativeModelGate, Request(cmd::kProbeSetting, 2, {setting::kCodeFlashErase}, 1),  space::kCommand, false, {1, setting::kCodeFlashErase},  kZero, kReasons1And2, kUnexpectedReply, kTransportFailure};
constexpr CommandRow kCodeFlashDap{ kDap,    kTransportFailure, kDapModelGate,    Request(cmd::kProbeSetting, 2, {setting::kCodeFlashErase}, 1),  space::kCommand, false, {1, setting::kCodeFlashErase},  kZero, kReason1Only,  kUnexpectedReply, kTransportFailure};
constexpr CommandRow kCodeFlashB{   kNative, kNotOpen,          kNativeModelGate, Request(cmd::kProbeSetting, 1, {setting::kCodeFlashEraseB}, 1), space::kCommand, false, {1, setting::kCodeFlashEraseB}, kZero, kReasons1And2, kUnexpectedReply, kTransportFailure};
constexpr CommandRow kCodeFlashBDap{kDap,    kTransportFailure, kDapModelGate,    Request(cmd::kProbeSetting, 1, {setting::kCodeFlashEraseB}, 1), space::kCommand, false, {1, setting::kCodeFlashEraseB}, kZero, kReason1Only,  kUnexpectedReply, kTransportFailure};
constexpr CommandRow kEraseAll{     kNative, kNotOpen,          kNoGate,          Request(cmd::kFlashStep, 1, {step::kEraseAll}),                 space::kTarget,  false, {{}, step::kEraseAll},          kZero, kReasons1And2, kUnexpectedReply, kTransportFailure};
constexpr CommandRow kIdentifyAfter{kNative, kNotOpen,          kNoGate,          Request(cmd::kProbeSetting, 1, {setting::kIdentifyChip}),       space::kTarget,  false, {},                             kReply, kNoRefusals,  kOk,              kTransportFailure};
constexpr CommandRow kEraseAllDap{  kDap,    kTransportFailure, kNoGate,          Request(cmd::kFlashStep, 1, {step::kEraseAll}),                 space::kCommand, false, {{}, step::kEraseAll},          kZero, kReason1Only,  kUnexpectedReply, kTransportFailure};
// clang-format on

}  // namespace

int32_t Reset() {
  return command::Execute(kReset);
}

int32_t ResetDap() {
  return command::Execute(kResetDap);
}

// A reply other than the confirmation does not stop the sequence: the chip
// is identified again whatever the erase did, and its reply is not read.
int32_t Clear() {
  const auto work = std::make_unique_for_overwrite<uint8_t[]>(download::kLoaderWorkSize);
  const LinkSession& session = Session();
  if (!session.NativeOpen()) return kNotOpen;
  if (session.clear_blocked != 0) return kNotOffered;
  if (session.chip.chip_type == kLoaderErasedChip) {
    uint32_t packet_size = 0;
    const FlashLoader* loader = download::NativeLoaderOf(kLoaderErasedChip, packet_size);
    if (const int32_t r = download::UploadNativeLoader(*loader, packet_size,
                                                       {work.get(), download::kLoaderWorkSize});
        r != kOk) {
      return r;
    }
  }
  const int32_t erased = command::Execute(kEraseAll);
  if (erased == kRefusedReason1 || erased == kTransportFailure) return erased;
  if (const int32_t r = command::Execute(kIdentifyAfter); r != kOk) return r;
  return erased;
}

}  // namespace lorvex::erase_reset

using namespace lorvex;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Reset() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return erase_reset::Reset(); });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Reset_DAP() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return erase_reset::ResetDap(); });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Clear() {
  // The work's only allocation is its buffer: a failed one is the lack of
  // working memory.
  return Guarded(kNoMemory, [&]() -> int32_t { return erase_reset::Clear(); });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Clear_DAP() {
  return command::Execute(erase_reset::kEraseAllDap);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlash(int32_t value) {
  return command::Execute(erase_reset::kCodeFlash, {value});
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlashB(int32_t value) {
  return command::Execute(erase_reset::kCodeFlashB, {value});
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlash_DAP(int32_t value) {
  return command::Execute(erase_reset::kCodeFlashDap, {value});
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlashB_DAP(int32_t value) {
  return command::Execute(erase_reset::kCodeFlashBDap, {value});
}
