// SPDX-License-Identifier: MIT OR Apache-2.0
// Rewrites the probe's own firmware through its boot loader on pipe 2:
// start, every chunk written, every chunk verified, end.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/progress.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/native_link.h"
#include "platform/sleep.h"
#include "probe/image_loader.h"

namespace lorvex {

namespace {

constexpr uint32_t kImageCapacity = kUpdateImageCapacity;
constexpr uint32_t kChunkBytes = 60;

namespace boot = cmd::boot_loader;

// Writes one boot-loader packet; on success reads its two status bytes.
// Returns kOk when accepted; `need_bytes` makes an empty status a failure.
int32_t SendPacket(const std::array<uint8_t, 64>& packet, uint32_t count, bool need_bytes) {
  if (!native::Write(native::kDataPipe, packet.data(), count)) return kTransportFailure;
  platform::SleepMilliseconds(1);
  std::array<uint8_t, 4> status{};
  uint32_t received = 0;
  if (!native::Read(native::kDataPipe, status.data(), reply_space::kBootLoaderStatus, received))
    return kTransportFailure;
  if (need_bytes && received == 0) return kTransportFailure;
  return status[0] == 0 && status[1] == 0 ? kOk : kUpdateRejected;
}

std::array<uint8_t, 64> Header(uint8_t kind, uint8_t second, uint32_t address) {
  std::array<uint8_t, 64> packet{};
  packet[0] = kind;
  packet[1] = second;
  packet[2] = static_cast<uint8_t>(address);
  packet[3] = static_cast<uint8_t>(address >> 8);
  return packet;
}

// One pass over the image, as write chunks or as verify chunks. Progress
// counts both passes: `pass` (0 or 1) places this one in the whole.
int32_t ChunkPass(uint32_t start, uint32_t length, const uint8_t* image, uint8_t kind,
                  uint32_t pass) {
  if (!Session().NativeOpen()) return kNotOpen;
  if (image == nullptr || length == 0) return kBadArgument;
  uint32_t offset = start;
  uint32_t remaining = length > start ? length - start : length;
  const uint32_t pass_bytes = remaining;
  if (static_cast<uint64_t>(offset) + remaining > kImageCapacity) return kBadArgument;
  while (remaining > 0) {
    const uint32_t n = std::min(remaining, kChunkBytes);
    std::array<uint8_t, 64> chunk = Header(kind, static_cast<uint8_t>(n), offset);
    std::memcpy(chunk.data() + 4, image + offset, n);
    if (const int32_t result = SendPacket(chunk, n + 4, true); result != kOk) return result;
    offset += n;
    remaining -= n;
    progress::Report(pass * pass_bytes + (pass_bytes - remaining), 2 * pass_bytes);
  }
  return kOk;
}

int32_t Update(const char* path, int32_t flag) {
  native::ReopenAtIndexZero();
  if (!Session().NativeOpen()) return kNotOpen;

  // Zeroed, so the gaps a HEX file leaves never carry stale heap bytes to the
  // boot loader.
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kImageCapacity]());
  if (!image) return kUpdateNoMemory;
  uint32_t length = 0;
  LoadFirmwareImage(path, image.get(), kImageCapacity, &length);
  const uint32_t start = Session().image_start_address;
  // The start packet makes the boot loader give up the firmware it has: a
  // file that did not load must not cost the probe its firmware. The lone
  // start packet of a nonzero flag carries no image and goes out as before.
  if (flag == 0 && length == 0) return kBadArgument;

  if (const int32_t result = SendPacket(Header(boot::kStart, 0x02, start), 4, false);
      result != kOk) {
    return result;
  }
  if (flag != 0) return kOk;
  uint32_t pass = 0;
  for (const uint8_t kind : {boot::kWriteChunk, boot::kVerifyChunk}) {
    if (const int32_t result = ChunkPass(start, length, image.get(), kind, pass++); result != kOk)
      return result;
  }
  const std::array<uint8_t, 64> end = Header(boot::kEnd, 0x02, 0);
  return native::Write(native::kDataPipe, end.data(), 4) ? kOk : kTransportFailure;
}

}  // namespace

}  // namespace lorvex

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_Update(const char* firmware_path, int32_t flag) {
  return lorvex::Guarded(lorvex::kTransportFailure,
                         [&]() -> int32_t { return lorvex::Update(firmware_path, flag); });
}
