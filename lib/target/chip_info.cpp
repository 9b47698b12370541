// SPDX-License-Identifier: MIT OR Apache-2.0
// Chip information and memory read, over the native and the DAP link.
#include "target/chip_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/progress.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "link/dap_link.h"
#include "link/native_link.h"
#include "platform/sleep.h"
#include "target/chip_id.h"

namespace lorvex::chip_info {

namespace {

using namespace command::rows;
namespace step = cmd::flash_step;

// Whatever block arrives is recorded: no header or refusal test is made.
// The memory read's two requests map only a refusal with reason 1.
// clang-format off
constexpr CommandRow kInfo{         .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kChipInfo, 1, {}, 1),                       .reply_space = space::kTarget,  .pause = false, .check = {},                                              .yield = kReply, .refusals = kNoRefusals,  .fail = kOk,                        .transport = kTransportFailure};
constexpr CommandRow kInfoDap{      .link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kChipInfo, 1, {}, 1),                       .reply_space = space::kTarget,  .pause = false, .check = {},                                              .yield = kReply, .refusals = kNoRefusals,  .fail = kOk,                        .transport = kTransportFailure};
constexpr CommandRow kReadWindow{   .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kAnnounceReadWindow, 8, {}, 8),             .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = 1},                        .yield = kZero,  .refusals = kReason1Only, .fail = kReadWindowNotConfirmed, .transport = kTransportFailure};
constexpr CommandRow kReadWindowDap{.link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kAnnounceRange, 8, {}, 8),                  .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = 1},                        .yield = kZero,  .refusals = kReason1Only, .fail = kReadWindowNotConfirmed, .transport = kTransportFailure};
constexpr CommandRow kReadStart{    .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kFlashStep, 1, {step::kNativeMemoryStart}), .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = step::kNativeMemoryStart}, .yield = kZero,  .refusals = kReason1Only, .fail = kReadStartNotConfirmed,  .transport = kTransportFailure};
constexpr CommandRow kReadStartDap{ .link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kFlashStep, 1, {step::kDapMemoryStart}),    .reply_space = space::kCommand, .pause = false, .check = {.byte2 = 1, .byte3 = step::kDapMemoryStart},    .yield = kZero,  .refusals = kReason1Only, .fail = kReadStartNotConfirmed,  .transport = kTransportFailure};
// clang-format on

// The two links' memory reads differ in their rows, in how many empty reads
// in a row end the data early, and in the DAP probe's one read after the
// last block.
struct MemoryReadForm {
  const CommandRow& window;
  const CommandRow& start;
  int empty_reads_to_end;
  bool read_after_last_block;
  bool (*read_block)(uint8_t* block, uint32_t& received);
};

bool ReadNativeBlock(uint8_t* block, uint32_t& received) {
  return native::Read(native::kDataPipe, block, space::kDataBlock, received);
}

bool ReadDapBlock(uint8_t* block, uint32_t& received) {
  uint32_t length = space::kDataBlock;
  if (DapRead(block, &length) != kOk) return false;
  received = length;
  return true;
}

const MemoryReadForm kNativeRead{kReadWindow, kReadStart, 2, false, ReadNativeBlock};
const MemoryReadForm kDapRead{kReadWindowDap, kReadStartDap, 3, true, ReadDapBlock};

constexpr uint32_t kDataWaitMs = 300;

uint32_t LittleWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int32_t GetInfo(const CommandRow& row, bool needs_whole_block, int32_t chip_type_argument,
                uint8_t* info_out, ChipRecord* record_out) {
  const auto chip_type = static_cast<uint8_t>(chip_type_argument & 0xFF);
  const command::Outcome out = command::Run(row, {chip_type});
  if (out.result != kOk) return out.result;
  if (needs_whole_block && out.received < kBlockSize) return kTransportFailure;

  if (info_out != nullptr) std::memcpy(info_out, out.reply.data(), kBlockSize);
  LinkSession& session = Session();
  session.chip.chip_type = chip_type;
  StoreWords(out.reply.data());
  const std::span<const uint8_t, 4> id(out.reply.data() + kIdAt, 4);
  if (DecodeChipId(chip_type, id, session.chip, session.clear_blocked) != kDecodeOk) {
    return kChipIdUnknown;
  }
  if (record_out != nullptr) std::memcpy(record_out, &session.chip, sizeof(ChipRecord));
  return kOk;
}

bool AllZero(const std::array<uint8_t, space::kDataBlock>& block) {
  return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
}

// The data phase: one 64-byte block per read, copied as it arrives. A block
// read that fails ends the call with a transport failure: the probe is gone
// or no longer answering, which an early end of its data must not hide. A
// short block ends the data early.
int32_t ReadData(const MemoryReadForm& form, uint32_t length, uint8_t* data_out,
                 uint32_t& delivered) {
  delivered = 0;
  int empty_reads = 0;
  std::array<uint8_t, space::kDataBlock> block{};
  for (;;) {
    block.fill(0);
    uint32_t received = 0;
    if (!form.read_block(block.data(), received)) return kTransportFailure;
    if (received == 0 && AllZero(block)) {
      if (++empty_reads == form.empty_reads_to_end) return kOk;  // early end
      continue;
    }
    if (received != 0) empty_reads = 0;
    const uint32_t take = std::min<uint32_t>(space::kDataBlock, length - delivered);
    // A block that brought less than it must carry lost the rest on the way:
    // the data ends before it, and the count tells the caller how much came
    // whole, instead of zeros passing for target memory. (A read that
    // reports no count but brought data counts whole.)
    if (received != 0 && received < take) return kOk;
    std::memcpy(data_out + delivered, block.data(), take);
    delivered += take;
    progress::Report(delivered, length);
    if (delivered == length) break;
  }
  if (form.read_after_last_block) {
    uint32_t ignored = 0;
    block.fill(0);
    form.read_block(block.data(), ignored);
  }
  return kOk;
}

int32_t ReadMemory(const MemoryReadForm& form, uint32_t address, uint32_t length, uint8_t* data_out,
                   uint32_t* count_out) {
  const std::array<uint8_t, 8> window = packet::AddressAndLength(address, length);
  if (const int32_t result = command::Execute(form.window, command::Arguments(window));
      result != kOk) {
    return result;
  }
  if (const int32_t result = command::Execute(form.start); result != kOk) return result;
  platform::SleepMilliseconds(kDataWaitMs);
  uint32_t delivered = 0;
  if (const int32_t result = ReadData(form, length, data_out, delivered); result != kOk) {
    return result;
  }
  *count_out = delivered;
  return kOk;
}

bool ArgumentsGiven(uint32_t length, const uint8_t* data_out, const uint32_t* count_out) {
  return length != 0 && data_out != nullptr && count_out != nullptr;
}

}  // namespace

void StoreWords(const uint8_t* block) {
  ChipRecord& chip = Session().chip;
  chip.info_word0 = LittleWord(block);
  chip.info_word1 = LittleWord(block + 4);
  chip.info_word2 = LittleWord(block + 8);
  chip.info_word3 = LittleWord(block + 12);
}

}  // namespace lorvex::chip_info

using namespace lorvex;
using namespace lorvex::chip_info;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetChipInfo(int32_t chip_type, uint8_t* info_out,
                                                             ChipRecord* record_out) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return GetInfo(kInfo, false, chip_type, info_out, record_out);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetChipInfo_DAP(int32_t chip_type,
                                                                 uint8_t* info_out,
                                                                 ChipRecord* record_out) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    return GetInfo(kInfoDap, true, chip_type, info_out, record_out);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ReadDevMemory(uint32_t start_address,
                                                               uint32_t length, uint8_t* data_out,
                                                               uint32_t* count_out) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    if (!Session().NativeOpen()) return kNotOpen;
    if (!ArgumentsGiven(length, data_out, count_out)) return kBadArgument;
    return ReadMemory(kNativeRead, start_address, length, data_out, count_out);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_ReadDevMemory_DAP(uint32_t start_address,
                                                                   uint32_t length,
                                                                   uint8_t* data_out,
                                                                   uint32_t* count_out) {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    if (!ArgumentsGiven(length, data_out, count_out)) return kBadArgument;
    return ReadMemory(kDapRead, start_address, length, data_out, count_out);
  });
}
