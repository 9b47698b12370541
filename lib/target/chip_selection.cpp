// SPDX-License-Identifier: MIT OR Apache-2.0
// Chip selection: the probe confirms the attached target's chip type and
// reports its ID, which fills the chip record.
#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "target/chip_id.h"
#include "target/chip_info.h"

namespace lorvex::chip_selection {

namespace {

using namespace command::rows;
namespace setting = cmd::probe_setting;

// The chip-information block is taken as it comes: only the two mapped
// refusals stop the selection.
// clang-format off
constexpr CommandRow kIdentify{  .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kProbeSetting, 1, {setting::kIdentifyChip}), .reply_space = space::kTarget,  .pause = false, .check = {},                       .yield = kReply, .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kChipInfo{  .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kChipInfo, 1, {}, 1),                        .reply_space = space::kTarget,  .pause = false, .check = {},                       .yield = kReply, .refusals = kReasons1And2, .fail = kOk,              .transport = kTransportFailure};
constexpr CommandRow kSetDapType{.link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kTwoByteSetting, 2, {}, 2),                  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = 1}, .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
// clang-format on

// The identification reply: 0x82 0x0D, any length byte, the chip type, the ID.
constexpr size_t kIdentifiedTypeAt = 3;
constexpr size_t kIdAt = 4;
constexpr uint32_t kIdReached = 8;

// The identification shared by both native forms: 0 with `decoded` set when
// the ID was decoded, 0 with it clear when the reply was too short to carry
// one, or the failure result (`decode_failed` for a refused ID). A
// confirmation that ends before the ID acknowledges the chip type without
// identifying the chip (probe firmware that sends no ID answers so): the
// selection succeeds and records nothing, so the record and the caller's
// variant keep what they had.
int32_t Identify(uint8_t chip_type, int32_t decode_failed, bool& decoded) {
  decoded = false;
  const command::Outcome out = command::Run(kIdentify);
  if (!out.confirmed) return out.result;
  if (out.reply[kIdentifiedTypeAt] != chip_type) return kUnexpectedReply;
  if (out.received < kIdReached) return kOk;
  LinkSession& session = Session();
  const std::span<const uint8_t, 4> id(out.reply.data() + kIdAt, 4);
  if (DecodeChipId(chip_type, id, session.chip, session.clear_blocked) != kDecodeOk) {
    return decode_failed;
  }
  session.chip.chip_type = chip_type;
  decoded = true;
  return kOk;
}

void Put(uint8_t* out, uint8_t value) {
  if (out != nullptr) *out = value;
}

}  // namespace

int32_t Select(int32_t chip_type_argument, uint8_t* variant_out, bool identify_only) {
  const auto chip_type = static_cast<uint8_t>(chip_type_argument & 0xFF);
  bool decoded = false;
  if (const int32_t result = Identify(chip_type, kChipNotRecognised, decoded); !decoded) {
    return result;
  }
  LinkSession& session = Session();
  Put(variant_out, session.chip.variant);
  if (identify_only) return kOk;

  const command::Outcome out = command::Run(kChipInfo, {chip_type});
  if (out.result != kOk) return out.result;
  if (out.received < chip_info::kBlockSize) return kChipInfoShort;
  chip_info::StoreWords(out.reply.data());
  session.chip.chip_type = chip_type;
  const std::span<const uint8_t, 4> id(out.reply.data() + chip_info::kIdAt, 4);
  if (DecodeChipId(chip_type, id, session.chip, session.clear_blocked) != kDecodeOk) {
    return kChipNotRecognised;
  }
  Put(variant_out, session.chip.variant);
  return kOk;
}

int32_t SelectPacked(int32_t chip_type_argument) {
  const auto chip_type = static_cast<uint8_t>(chip_type_argument & 0xFF);
  bool decoded = false;
  const int32_t result = Identify(chip_type, kChipIdUnknown, decoded);
  return decoded ? Session().chip.variant * 10 : result;
}

}  // namespace lorvex::chip_selection

using namespace lorvex;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType(int32_t chip_type,
                                                             uint8_t* variant_out,
                                                             int32_t identify_only) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return chip_selection::Select(chip_type, variant_out, identify_only != 0);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType_J(int32_t chip_type) {
  return Guarded(kTransportFailure,
                 [&]() -> int32_t { return chip_selection::SelectPacked(chip_type); });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType_DAP(int32_t chip_type, int32_t extra) {
  return command::Execute(chip_selection::kSetDapType, {chip_type, extra});
}
