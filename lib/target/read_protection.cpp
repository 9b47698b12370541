// SPDX-License-Identifier: MIT OR Apache-2.0
// Querying, removing and setting the target's read protection. The probe
// makes the change; the plain and the DAP changes then reset the target, the
// option-carrying native changes leave the reset to their caller.
#include "target/read_protection.h"

#include <algorithm>

#include "core/boundary.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "target/erase_reset.h"

namespace lorvex::read_protection {

namespace {

using namespace command::rows;
namespace pro = cmd::read_protection;

// Taken from the image type so that the request length follows it. BuildOptionImage writes up to
// index 6, so the type must keep at least seven bytes.
constexpr uint8_t kImageLength = std::tuple_size_v<OptionImage>;
// The extra byte is the operation code that precedes the image; a seven-byte image makes a payload
// of 8.
constexpr uint8_t kImagePayload = 1 + kImageLength;

// clang-format off
constexpr CommandRow kStatus{   .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kReadProtection, 1, {pro::kStatus}),                           .reply_space = space::kTarget,  .pause = false, .check = {},                      .yield = kReply, .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
// This link's reply must carry 1 in byte 2 before its answer is looked at. The native row checks
// nothing, so there Status judges by byte 3 alone.
constexpr CommandRow kStatusDap{.link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kReadProtection, 1, {pro::kStatus}),                           .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1},            .yield = kReply, .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kRemove{   .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kReadProtection, 1, {pro::kRemove}),                           .reply_space = space::kCommand, .pause = false, .check = {.byte3 = pro::kRemove}, .yield = kZero,  .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kSet{      .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kReadProtection, 1, {pro::kSet}),                              .reply_space = space::kCommand, .pause = false, .check = {.byte3 = pro::kSet},    .yield = kZero,  .refusals = kReasons1And2, .fail = kUnexpectedReply, .transport = kTransportFailure};
// Sends the same operation code as kRemove, followed by the image; the longer payload is what sets
// the two requests apart. Only refusal reason 1 is recognised here, while the plain rows know
// both.
constexpr CommandRow kRemoveEx{ .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kReadProtection, kImagePayload, {pro::kRemove}, kImageLength), .reply_space = space::kCommand, .pause = false, .check = {.byte3 = pro::kRemove}, .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kSetEx{    .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kReadProtection, kImagePayload, {pro::kSet}, kImageLength),    .reply_space = space::kCommand, .pause = false, .check = {.byte3 = pro::kSet},    .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
// On the DAP link a change has only this image-carrying form, so even a chip type that takes no
// options sends a full image.
constexpr CommandRow kRemoveDap{.link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kReadProtection, kImagePayload, {pro::kRemove}, kImageLength), .reply_space = space::kCommand, .pause = false, .check = {.byte3 = pro::kRemove}, .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
constexpr CommandRow kSetDap{   .link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kReadProtection, kImagePayload, {pro::kSet}, kImageLength),    .reply_space = space::kCommand, .pause = false, .check = {.byte3 = pro::kSet},    .yield = kZero,  .refusals = kReason1Only,  .fail = kUnexpectedReply, .transport = kTransportFailure};
// clang-format on

// The status query's data byte for each of the two states.
constexpr uint8_t kAnswerProtected = 0x01;
constexpr uint8_t kAnswerNotProtected = 0x02;

// The row proves only that a usable reply came; the state is decoded here from byte 3. Any value
// but the two known answers becomes the row's fail code, so an odd reply is never reported as a
// protection state.
int32_t Status(const CommandRow& row) {
  const command::Outcome out = command::Run(row);
  if (!out.confirmed) return out.result;
  if (out.reply[3] == kAnswerProtected) return kReadProtected;
  if (out.reply[3] == kAnswerNotProtected) return kNotReadProtected;
  return row.fail;
}

// A confirmed change stands whatever the reset that follows it answers.
int32_t Change(const CommandRow& row, const command::Arguments& arguments, int32_t (*reset)()) {
  // The reset runs only after a confirmed change, so a refused or failed one leaves the target
  // running as it was. A null reset means that the caller wants none.
  const command::Outcome out = command::Run(row, arguments);
  if (out.confirmed && reset != nullptr) reset();
  return out.result;
}

command::Arguments Image(int32_t chip_type, const ReadProOptions* options) {
  const OptionImage image = BuildOptionImage(chip_type, options);
  return command::Arguments(image);
}

// Which fields of the record make up image byte 0 for a chip type; the bits
// of no field taken stay 1.
enum Field : uint8_t {
  // These are flags for the plan table, not masks of the image byte: kBit5 is 0x08 here, while the
  // image bit it stands for is 0x20.
  kBit0 = 1 << 0,
  kBit1 = 1 << 1,
  kBit2 = 1 << 2,
  kBit5 = 1 << 3,
  kBits76 = 1 << 4,
  kBits43 = 1 << 5,
};
// The three low bits are common to all the plans below.
constexpr uint8_t kLowBits = kBit0 | kBit1 | kBit2;

struct ImagePlan {
  uint32_t chip_type;
  uint8_t fields;
};

// clang-format off
constexpr std::array<ImagePlan, 6> kImagePlans{{
    // chip type  fields of byte 0
    {1,           kLowBits | kBit5},
    {4,           kLowBits | kBit5},
    {5,           kLowBits | kBits76},
    {8,           kLowBits | kBits76},
    {6,           kLowBits | kBit5 | kBits76},
    {9,           kLowBits | kBits43},
}};
// clang-format on

// 0, 1 and 2 stand for themselves; anything larger fills the field.
uint8_t TwoBits(uint8_t value) {
  // The cap keeps a large value inside its field. Without it, 4 shifted left by 6 would leave 0 in
  // the byte, and 4 shifted left by 3 would spill into bit 5.
  return std::min<uint8_t>(value, 3);
}

uint8_t Flag(uint32_t value, uint8_t mask) {
  return value != 0 ? mask : 0;
}

}  // namespace

// Uses the same table as BuildOptionImage, so both agree on which types need a record. A negative
// type becomes a very large unsigned number and matches no plan.
bool TakesOptions(int32_t chip_type) {
  const uint32_t type = static_cast<uint32_t>(chip_type);
  return std::any_of(kImagePlans.begin(), kImagePlans.end(),
                     [&](const ImagePlan& p) { return p.chip_type == type; });
}

// For example, type 5 with opt_bit0 = 1, opt_bit1 = 0, opt_bit2 = 1 and opt_bits76 = 2 starts at
// 0xFF, drops bit 1 to give 0xFD, then puts binary 10 in the top bits, so byte 0 ends as 0xBD.
OptionImage BuildOptionImage(int32_t chip_type, const ReadProOptions* options) {
  OptionImage image;
  // Must come before the early return below, which hands back this all-ones image for a type
  // without a plan or a null record.
  image.fill(0xFF);
  const uint32_t type = static_cast<uint32_t>(chip_type);
  const auto plan = std::find_if(kImagePlans.begin(), kImagePlans.end(),
                                 [&](const ImagePlan& p) { return p.chip_type == type; });
  if (plan == kImagePlans.end() || options == nullptr) return image;

  const ReadProOptions& o = *options;
  // Clears the field and then ORs in its new value, so bits must lie within mask. A field outside
  // the plan is skipped, even if the record sets it.
  const auto take = [&](Field field, uint8_t mask, uint8_t bits) {
    if ((plan->fields & field) != 0) image[0] = static_cast<uint8_t>((image[0] & ~mask) | bits);
  };
  take(kBit0, 0x01, Flag(o.opt_bit0, 0x01));
  take(kBit1, 0x02, Flag(o.opt_bit1, 0x02));
  take(kBit2, 0x04, Flag(o.opt_bit2, 0x04));
  // The record's sense is inverted here: a nonzero opt_bit5_clear gives 0 in bit 5, and zero gives
  // 1.
  take(kBit5, 0x20, Flag(o.opt_bit5_clear == 0, 0x20));
  take(kBits76, 0xC0, static_cast<uint8_t>(TwoBits(o.opt_bits76) << 6));
  take(kBits43, 0x18, static_cast<uint8_t>(TwoBits(o.opt_bits43) << 3));
  // From here on the plan's field flags play no part: every type with a plan takes these bytes
  // from the record.
  image[1] = o.opt_byte1;
  image[2] = o.opt_byte2;
  // Stores the word low byte first, whatever the host's byte order: 0x11223344 becomes 44 33 22 11
  // in bytes 3 to 6.
  for (size_t i = 0; i < 4; ++i) image[3 + i] = static_cast<uint8_t>(o.opt_word >> (8 * i));
  return image;
}

int32_t CheckNative() {
  return Status(kStatus);
}

}  // namespace lorvex::read_protection

using namespace lorvex;
using read_protection::Change;
using read_protection::Image;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CheckReadPro() {
  return Guarded(kTransportFailure, [&]() -> int32_t { return read_protection::CheckNative(); });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CheckReadPro_DAP() {
  return Guarded(kTransportFailure,
                 [&]() -> int32_t { return read_protection::Status(read_protection::kStatusDap); });
}
// The plain change sends no image, hence the empty arguments, and it resets over the native link
// once confirmed.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro() {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return Change(read_protection::kRemove, {}, erase_reset::Reset);
  });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro() {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return Change(read_protection::kSet, {}, erase_reset::Reset);
  });
}
namespace {

// A chip type whose image is made from the record needs one: without it the
// change is refused before anything is sent.
int32_t ChangeWithOptions(const lorvex::command::CommandRow& row, int32_t chip_type,
                          const ReadProOptions* options, int32_t (*reset)()) {
  // A null record is accepted for a type without a plan; the request then carries an image of 0xFF
  // bytes.
  if (options == nullptr && read_protection::TakesOptions(chip_type)) return kBadArgument;
  return Change(row, Image(chip_type, options), reset);
}

}  // namespace

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro_Ex(int32_t chip_type,
                                                                   const ReadProOptions* options) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return ChangeWithOptions(read_protection::kRemoveEx, chip_type, options, nullptr);
  });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro_Ex(int32_t chip_type,
                                                                  const ReadProOptions* options) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return ChangeWithOptions(read_protection::kSetEx, chip_type, options, nullptr);
  });
}
// The reset uses the same link as the change, so ResetDap is passed and not Reset. Its result is
// dropped, and the caller sees only the outcome of the change.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro_DAP(int32_t chip_type,
                                                                    const ReadProOptions* options) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return ChangeWithOptions(read_protection::kRemoveDap, chip_type, options,
                             erase_reset::ResetDap);
  });
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro_DAP(int32_t chip_type,
                                                                   const ReadProOptions* options) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return ChangeWithOptions(read_protection::kSetDap, chip_type, options, erase_reset::ResetDap);
  });
}
