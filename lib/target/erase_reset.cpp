// SPDX-License-Identifier: MIT OR Apache-2.0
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
constexpr CommandRow kReset{        .link = kNative, .not_open = kNotOpen,          .gate = kNoGate,          .request = Request(cmd::kResetTarget, 1, {reset::kNative}),                .reply_space = space::kTarget,  .pause = false, .check = {.byte2 = 1, .byte3 = reset::kNative},            .yield = kZero,  .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kResetDap{     .link = kDap,    .not_open = kTransportFailure, .gate = kNoGate,          .request = Request(cmd::kResetTarget, 1, {reset::kDap}),                   .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = reset::kDap},               .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kCodeFlash{    .link = kNative, .not_open = kNotOpen,          .gate = kNativeModelGate, .request = Request(cmd::kProbeSetting, 2, {setting::kCodeFlashErase}, 1),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kCodeFlashErase},  .yield = kZero,  .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kCodeFlashDap{ .link = kDap,    .not_open = kTransportFailure, .gate = kDapModelGate,    .request = Request(cmd::kProbeSetting, 2, {setting::kCodeFlashErase}, 1),  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kCodeFlashErase},  .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kCodeFlashB{   .link = kNative, .not_open = kNotOpen,          .gate = kNativeModelGate, .request = Request(cmd::kProbeSetting, 1, {setting::kCodeFlashEraseB}, 1), .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kCodeFlashEraseB}, .yield = kZero,  .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kCodeFlashBDap{.link = kDap,    .not_open = kTransportFailure, .gate = kDapModelGate,    .request = Request(cmd::kProbeSetting, 1, {setting::kCodeFlashEraseB}, 1), .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = setting::kCodeFlashEraseB}, .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kEraseAll{     .link = kNative, .not_open = kNotOpen,          .gate = kNoGate,          .request = Request(cmd::kFlashStep, 1, {step::kEraseAll}),                 .reply_space = space::kTarget,  .pause = false, .check = {.byte3 = step::kEraseAll},                       .yield = kZero,  .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kIdentifyAfter{.link = kNative, .not_open = kNotOpen,          .gate = kNoGate,          .request = Request(cmd::kProbeSetting, 1, {setting::kIdentifyChip}),       .reply_space = space::kTarget,  .pause = false, .check = {},                                               .yield = kReply, .refusals = kNoRefusals,   .fail = kOk,              .transport = kTransportFailure};
constexpr CommandRow kEraseAllDap{  .link = kDap,    .not_open = kTransportFailure, .gate = kNoGate,          .request = Request(cmd::kFlashStep, 1, {step::kEraseAll}),                 .reply_space = space::kCommand, .pause = false, .check = {.byte3 = step::kEraseAll},                       .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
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
