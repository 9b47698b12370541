// SPDX-License-Identifier: MIT OR Apache-2.0
// Flash downloads, over the native link and over the DAP link. The library
// never drives the target's flash itself: it names the region, uploads the
// flash loader that the probe runs on the target, names the operation and
// streams the image, reading one status per group of packets.
#include "target/download.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/progress.h"
#include "link/command_rows.h"
#include "link/dap_link.h"
#include "link/native_link.h"
#include "platform/sleep.h"
#include "probe/image_loader.h"
#include "target/read_protection.h"

namespace lorvex::download {

namespace {

using namespace command::rows;
namespace step = cmd::flash_step;

// The operation code the probe is given: 0 erases and programs, 1 verifies,
// anything else programs (the probe firmware decides what each means).
uint8_t OperationCode(int32_t operation) {
  switch (operation) {
    case 0:
      return 2;
    case 1:
      return 3;
    default:
      return 4;
  }
}

// ---- rows ----

// No reply's length byte is looked at; the operation's rows differ only in
// the code they carry and accept.
// clang-format off
consteval CommandRow NativeOperation(uint8_t code) { return {.link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kFlashStep, 1, {code}), .reply_space = space::kTarget, .pause = false, .check = {.byte3 = code}, .yield = kZero, .refusals = kReasons1And2, .fail = kOperationNotConfirmed,    .transport = kTransportFailure}; }
consteval CommandRow DapOperation(uint8_t code)    { return {.link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kFlashStep, 1, {code}), .reply_space = space::kTarget, .pause = false, .check = {.byte3 = code}, .yield = kZero, .refusals = kReason1Only,  .fail = kStatusUnexpected,.transport = kTransportFailure}; }

constexpr CommandRow kRegion{        .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kAnnounceRange, 8, {}, 8),            .reply_space = space::kTarget,  .pause = false, .check = {.byte3 = 1},                  .yield = kZero, .refusals = kReasons1And2, .fail = kSetupReplyUnexpected, .transport = kTransportFailure};
constexpr CommandRow kLoaderBegin{   .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kFlashStep, 1, {step::kLoaderBegin}), .reply_space = space::kTarget,  .pause = false, .check = {.byte3 = step::kLoaderBegin}, .yield = kZero, .refusals = kReasons1And2, .fail = kSetupReplyUnexpected, .transport = kTransportFailure};
constexpr CommandRow kLoaderEnd{     .link = kNative, .not_open = kNotOpen,          .gate = kNoGate, .request = Request(cmd::kFlashStep, 1, {step::kLoaderEnd}),   .reply_space = space::kTarget,  .pause = false, .check = {.byte3 = step::kLoaderEnd},   .yield = kZero, .refusals = kReasons1And2, .fail = kSetupReplyUnexpected, .transport = kTransportFailure};
constexpr CommandRow kRegionDap{     .link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kAnnounceRange, 8, {}, 8),            .reply_space = space::kTarget,  .pause = false, .check = {.byte3 = 1},                  .yield = kZero, .refusals = kReason1Only,  .fail = kSetupReplyUnexpected, .transport = kTransportFailure};
constexpr CommandRow kLoaderBeginDap{.link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kFlashStep, 1, {step::kLoaderBegin}), .reply_space = space::kCommand, .pause = false, .check = {.byte3 = step::kLoaderBegin}, .yield = kZero, .refusals = kReason1Only,  .fail = kStatusUnexpected, .transport = kTransportFailure};
constexpr CommandRow kOperations[]{NativeOperation(2), NativeOperation(3), NativeOperation(4)};
constexpr CommandRow kOperationsDap[]{DapOperation(2), DapOperation(3), DapOperation(4)};
// clang-format on

const CommandRow& OperationRow(const CommandRow (&rows)[3], uint8_t code) {
  return rows[code - 2];
}

// ---- the native download plan ----

// How each chip type's flash is programmed over the native link: the loader
// the probe runs, the packet sizes of the loader and of the image on pipe 2,
// and the bytes between two statuses.
struct NativePlan {
  uint8_t chip_type;
  const FlashLoader* loader;
  uint32_t loader_packet;
  uint32_t image_packet;
  uint32_t group;
  bool asks_protection;  // programs only after the probe reports no read protection
};

// clang-format off
constexpr NativePlan kNativePlans[] = {
    {.chip_type = 1,  .loader = &kLoaderP, .loader_packet = 128, .image_packet = 128, .group = 4096, .asks_protection = true},
    {.chip_type = 2,  .loader = &kLoaderQ, .loader_packet = 256, .image_packet = 256, .group = 4096, .asks_protection = false},
    {.chip_type = 3,  .loader = &kLoaderR, .loader_packet = 256, .image_packet = 256, .group = 4096, .asks_protection = false},
    {.chip_type = 5,  .loader = &kLoaderS, .loader_packet = 128, .image_packet = 256, .group = 4096, .asks_protection = true},
    {.chip_type = 6,  .loader = &kLoaderS, .loader_packet = 128, .image_packet = 256, .group = 4096, .asks_protection = true},
    {.chip_type = 7,  .loader = &kLoaderQ, .loader_packet = 256, .image_packet = 256, .group = 4096, .asks_protection = false},
    {.chip_type = 9,  .loader = &kLoaderT, .loader_packet = 128, .image_packet = 64,  .group = 1024, .asks_protection = true},
    {.chip_type = 10, .loader = &kLoaderU, .loader_packet = 128, .image_packet = 256, .group = 4096, .asks_protection = false},
};
// clang-format on

const NativePlan* FindNativePlan(uint8_t chip_type) {
  for (const NativePlan& plan : kNativePlans) {
    if (plan.chip_type == chip_type) return &plan;
  }
  return nullptr;
}

constexpr uint32_t kNativeImageCapacity = 6'144'000;
constexpr uint32_t kMaxPacket = 256;

// Chip type 9 also takes a download into its information block, which is
// always written whole.
constexpr uint8_t kInfoBlockChip = 9;
constexpr uint32_t kInfoBlockBase = 0x1FFFF000;
constexpr uint32_t kInfoBlockLength = 1920;
constexpr uint32_t kMainFlashBase = 0x08000000;

// The probe's status after a group of image packets: 0x41 0x01, any byte,
// then the state.
constexpr uint8_t kStatusMark = 0x41;
constexpr uint8_t kStatusKind = 0x01;
constexpr uint8_t kNativeGroupDone = 0x04;
constexpr uint8_t kDapProgramDone = 0x04;
constexpr uint8_t kDapProgramFailed = 0x03;
constexpr uint8_t kDapVerifyDone = 0x07;
constexpr uint8_t kDapVerifyFailed = 0x05;

bool IsStatus(std::span<const uint8_t> reply) {
  return reply[0] == kStatusMark && reply[1] == kStatusKind;
}

int32_t NativeGroupStatus() {
  std::array<uint8_t, space::kTarget> reply{};
  uint32_t received = 0;
  if (!native::Read(native::kDataPipe, reply.data(), space::kTarget, received)) {
    return kTransportFailure;
  }
  const packet::Classification c = packet::Classify(reply, kStatusKind, {});
  if (c.kind == packet::ReplyKind::kRefusal) {
    return packet::RefusalResult(kReasons1And2, c.reason, kStatusUnexpected);
  }
  return IsStatus(reply) && reply[3] == kNativeGroupDone ? kOk : kStatusUnexpected;
}

// Every packet goes out whole, 0xFF after the image's end; the probe answers
// after each group and after the last packet.
int32_t SendNativeImage(const uint8_t* image, uint32_t length, const NativePlan& plan) {
  std::array<uint8_t, kMaxPacket> packet{};
  uint32_t offset = 0;
  for (;;) {
    packet.fill(0xFF);
    std::memcpy(packet.data(), image + offset, std::min(plan.image_packet, length - offset));
    if (!native::Write(native::kDataPipe, packet.data(), plan.image_packet)) {
      return kTransportFailure;
    }
    offset += plan.image_packet;
    if (offset % plan.group != 0 && offset < length) continue;
    if (const int32_t status = NativeGroupStatus(); status != kOk) return status;
    progress::Report(std::min(offset, length), length);
    if (offset >= length) return kOk;
  }
}

int32_t Download(int32_t operation, int32_t chip_type_argument, int32_t region_flag,
                 const char* path) {
  // Without room for these, the export gives kNoMemory (see below). The
  // image starts zeroed: the HEX loader clears only as many bytes as the file
  // holds, and the gaps of a sparse image reach past that; they must not go
  // out as whatever the memory held before.
  const auto image = std::make_unique<uint8_t[]>(kNativeImageCapacity);
  const auto loader_work = std::make_unique_for_overwrite<uint8_t[]>(kLoaderWorkSize);
  if (!Session().NativeOpen()) return kNotOpen;
  if (path == nullptr) return kBadArgument;
  uint32_t length = 0;
  // A HEX file of nothing but its end record loads as an image of no bytes:
  // no image to program either.
  if (!LoadFirmwareImage(path, image.get(), kNativeImageCapacity, &length) || length == 0) {
    return kImageNotLoaded;
  }
  return ProgramNativeImage(operation, chip_type_argument, region_flag,
                            {image.get(), kNativeImageCapacity}, length,
                            {loader_work.get(), kLoaderWorkSize});
}

}  // namespace

int32_t ProgramNativeImage(int32_t operation, int32_t chip_type_argument, int32_t region_flag,
                           std::span<uint8_t> image, uint32_t length,
                           std::span<uint8_t> loader_work) {
  std::fill(loader_work.begin(), loader_work.end(), uint8_t{0xFF});
  LinkSession& session = Session();
  if (!session.NativeOpen()) return kNotOpen;
  if (length == 0 || length > image.size()) return kImageNotLoaded;
  const auto chip_type = static_cast<uint8_t>(chip_type_argument & 0xFF);
  const bool info_block = chip_type == kInfoBlockChip && region_flag != 0;
  if (info_block) {
    if (length > kInfoBlockLength || image.size() < kInfoBlockLength) return kImageNotLoaded;
    // The block is written whole; what the image leaves open stays erased.
    std::fill(image.data() + length, image.data() + kInfoBlockLength, uint8_t{0xFF});
    length = kInfoBlockLength;
  }
  ChipRecord& chip = session.chip;
  if (chip_type != chip.chip_type) return kChipTypeMismatch;
  if (length > chip.flash_size) return kImageTooLarge;
  const NativePlan* plan = FindNativePlan(chip_type);
  if (plan == nullptr) return kNotOffered;
  if (plan->asks_protection && read_protection::CheckNative() != kNotReadProtected) {
    return kFlashReadProtected;
  }

  if (chip_type == kInfoBlockChip) chip.flash_base = info_block ? kInfoBlockBase : kMainFlashBase;
  const std::array<uint8_t, 8> region = packet::AddressAndLength(chip.flash_base, length);
  if (const int32_t r = command::Execute(kRegion, command::Arguments(region)); r != kOk) return r;
  if (const int32_t r = UploadNativeLoader(*plan->loader, plan->loader_packet, loader_work);
      r != kOk) {
    return r;
  }
  if (const int32_t r = command::Execute(OperationRow(kOperations, OperationCode(operation)));
      r != kOk) {
    return r;
  }
  return SendNativeImage(image.data(), length, *plan);
}

namespace {

// ---- the DAP download ----

constexpr uint32_t kDapImageCapacity = 3'072'000;
constexpr uint32_t kDapLoaderCopy = 2000;
constexpr uint32_t kDapPacket = 64;
constexpr uint32_t kDapRegionUnit = 256;  // the probe programs whole units of this size
constexpr uint32_t kDapUploadPauseMs = 200;

struct DapLoaderKind {
  int32_t kind;
  const FlashLoader* loader;
};

constexpr DapLoaderKind kDapLoaders[] = {
    {.kind = 4, .loader = &kLoaderV},
    {.kind = 8, .loader = &kLoaderW},
};

const FlashLoader* FindDapLoader(int32_t kind) {
  for (const DapLoaderKind& entry : kDapLoaders) {
    if (entry.kind == kind) return entry.loader;
  }
  return nullptr;
}

int32_t DapWriteAll(const uint8_t* bytes, uint32_t count) {
  uint32_t length = count;
  return DapWrite(bytes, &length) == kOk ? kOk : kTransportFailure;
}

// A status is read after every packet while verifying, else after every
// second one, and always after the last; the probe's done or failed state
// ends the call at once.
// The rounded length makes every packet a whole 64 bytes of the image, so
// each goes out straight from the image buffer.
int32_t SendDapImage(const uint8_t* image, uint32_t length, bool verify) {
  std::array<uint8_t, space::kDataBlock> reply{};
  const uint32_t packets = length / kDapPacket;
  for (uint32_t n = 1; n <= packets; ++n) {
    if (DapWriteAll(image + (n - 1) * kDapPacket, kDapPacket) != kOk) return kTransportFailure;
    if (!verify && n % 2 != 0 && n != packets) continue;
    reply.fill(0xFF);
    uint32_t received = space::kDataBlock;
    if (DapRead(reply.data(), &received) != kOk) return kTransportFailure;
    const packet::Classification c = packet::Classify(reply, kStatusKind, {});
    if (c.kind == packet::ReplyKind::kRefusal && c.reason == 1) return kRefusedReason1;
    if (!IsStatus(reply)) return kStatusUnexpected;
    const uint8_t state = reply[3];
    if (state == (verify ? kDapVerifyFailed : kDapProgramFailed)) return kStatusUnexpected;
    // The probe's done state ends the image whatever is left of it.
    if (state == (verify ? kDapVerifyDone : kDapProgramDone)) {
      progress::Report(length, length);
      return kOk;
    }
    progress::Report(n * kDapPacket, length);
  }
  return kOk;
}

int32_t DownloadDap(int32_t operation, int32_t loader_kind, const char* path) {
  const auto image = std::make_unique_for_overwrite<uint8_t[]>(kDapImageCapacity);
  std::fill_n(image.get(), kDapImageCapacity, uint8_t{0xFF});
  if (path == nullptr) return kBadArgument;
  uint32_t length = 0;
  if (!LoadFirmwareImage(path, image.get(), kDapImageCapacity, &length) || length == 0) {
    return kImageNotLoaded;
  }
  return ProgramDapImage(operation, loader_kind, {image.get(), kDapImageCapacity}, length);
}

}  // namespace

int32_t ProgramDapImage(int32_t operation, int32_t loader_kind, std::span<uint8_t> image,
                        uint32_t length) {
  // The file's capacity is a whole number of units, so the rounded length
  // fits it. The HEX reader zeroes the buffer behind its image; the added
  // bytes are erased flash all the same.
  const uint64_t rounded =
      (uint64_t{length} + kDapRegionUnit - 1) / kDapRegionUnit * kDapRegionUnit;
  if (length == 0 || rounded > image.size()) return kImageNotLoaded;
  std::fill(image.data() + length, image.data() + rounded, uint8_t{0xFF});
  length = static_cast<uint32_t>(rounded);

  const bool verify = operation == 1;
  if (!verify) {
    // Copies of the table and the code as they go out; a kind without a
    // loader leaves them empty, which the upload refuses.
    std::array<uint8_t, kDapLoaderCopy> table{};
    std::array<uint8_t, kDapLoaderCopy> code{};
    uint32_t table_size = 0;
    uint32_t code_size = 0;
    if (const FlashLoader* loader = FindDapLoader(loader_kind); loader != nullptr) {
      for (const uint32_t word : loader->table) {
        for (int shift = 0; shift < 32; shift += 8) {
          table[table_size++] = static_cast<uint8_t>(word >> shift);
        }
      }
      code_size = static_cast<uint32_t>(loader->code.size());
      std::copy(loader->code.begin(), loader->code.end(), code.begin());
    }
    if (UploadDapLoader(table_size != 0 ? table.data() : nullptr, table_size,
                        code_size != 0 ? code.data() : nullptr, code_size) != kOk) {
      return kDapLoaderUploadFailed;
    }
    platform::SleepMilliseconds(kDapUploadPauseMs);
  }

  const std::array<uint8_t, 8> region = packet::AddressAndLength(Session().chip.flash_base, length);
  if (const int32_t r = command::Execute(kRegionDap, command::Arguments(region)); r != kOk) {
    return r;
  }
  const uint8_t code = OperationCode(operation);
  if (const int32_t r = command::Execute(OperationRow(kOperationsDap, code)); r != kOk) return r;
  // Operation 2 adds a request of its own after the operation.
  if (operation == 2) {
    if (const int32_t r = command::Execute(OperationRow(kOperationsDap, 2)); r != kOk) return r;
  }
  return SendDapImage(image.data(), length, verify);
}

bool IsDapLoaderKind(int32_t kind) {
  return FindDapLoader(kind) != nullptr;
}

const FlashLoader* NativeLoaderOf(uint8_t chip_type, uint32_t& packet_size) {
  const NativePlan* plan = FindNativePlan(chip_type);
  if (plan == nullptr) return nullptr;
  packet_size = plan->loader_packet;
  return plan->loader;
}

int32_t UploadNativeLoader(const FlashLoader& loader, uint32_t packet_size,
                           std::span<uint8_t> work) {
  const size_t size = loader.code.size();
  assert(packet_size != 0 && packet_size <= kMaxPacket && work.size() >= size);
  if (const int32_t r = command::Execute(kLoaderBegin); r != kOk) return r;
  std::copy(loader.code.begin(), loader.code.end(), work.begin());
  std::array<uint8_t, kMaxPacket> packet{};
  for (size_t offset = 0; offset < size; offset += packet_size) {
    packet.fill(0xFF);
    std::copy_n(work.begin() + static_cast<std::ptrdiff_t>(offset),
                std::min<size_t>(packet_size, size - offset), packet.begin());
    if (!native::Write(native::kDataPipe, packet.data(), packet_size)) return kTransportFailure;
  }
  return command::Execute(kLoaderEnd);
}

}  // namespace lorvex::download

namespace lorvex {

int32_t UploadDapLoader(const uint8_t* table, uint32_t table_size, const uint8_t* code,
                        uint32_t code_size) {
  if (table == nullptr || code == nullptr || table_size == 0 || code_size == 0) {
    return kBadArgument;
  }
  if (const int32_t r = command::Execute(download::kLoaderBeginDap); r != kOk) return r;
  // The table travels as one packet, zero-filled to its end.
  std::array<uint8_t, download::kDapPacket> packet{};
  std::copy_n(table, std::min(table_size, download::kDapPacket), packet.begin());
  if (download::DapWriteAll(packet.data(), download::kDapPacket) != kOk) return kTransportFailure;
  for (uint32_t offset = 0; offset < code_size; offset += download::kDapPacket) {
    const uint32_t count = std::min(download::kDapPacket, code_size - offset);
    if (download::DapWriteAll(code + offset, count) != kOk) return kTransportFailure;
  }
  return kOk;
}

}  // namespace lorvex

using namespace lorvex;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Download(int32_t operation, int32_t chip_type,
                                                          int32_t region_flag,
                                                          const char* image_path) {
  // The work's only allocations are its buffers: a failed one is the lack of
  // working memory.
  return Guarded(kNoMemory, [&]() -> int32_t {
    return download::Download(operation, chip_type, region_flag, image_path);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Download_DAP(int32_t operation,
                                                              int32_t loader_kind,
                                                              int32_t /*ignored*/,
                                                              const char* image_path) {
  return Guarded(kNoMemory, [&]() -> int32_t {
    return download::DownloadDap(operation, loader_kind, image_path);
  });
}
