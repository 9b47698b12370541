// SPDX-License-Identifier: MIT OR Apache-2.0
// The firmware image loader on any file content, read once as BIN and once
// as Intel HEX (the kind comes from the file name), into buffers of each
// capacity its callers give it: whatever the file holds, the loader either
// refuses it or leaves an image that fits the buffer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/fuzz_check.h"
#include "common/guarded_buffer.h"
#include "common/scratch_folder.h"
#include "core/link_session.h"
#include "probe/image_loader.h"

namespace {

using lorvex::fuzz::GuardedBuffer;
using lorvex::fuzz::ScratchFolder;

// The capacities the callers pass: the probe firmware update, the native
// download and the DAP download.
constexpr std::array<uint32_t, 3> kCapacities{0x80000, 6'144'000, 3'072'000};

struct Rig {
  ScratchFolder folder;
  std::array<GuardedBuffer, 3> buffers{GuardedBuffer(kCapacities[0]), GuardedBuffer(kCapacities[1]),
                                       GuardedBuffer(kCapacities[2])};
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void CheckBin(const uint8_t* data, size_t size, const GuardedBuffer& buffer, bool loaded,
              uint32_t length) {
  const uint64_t padded = (static_cast<uint64_t>(size) + 3) / 4 * 4;
  const bool fits = size > 0 && padded <= buffer.size();
  FUZZ_CHECK(loaded == fits, "BIN of %zu bytes, capacity %zu: loaded %d", size, buffer.size(),
             loaded);
  if (!loaded) return;
  FUZZ_CHECK(length == padded, "BIN of %zu bytes gave length %u", size, length);
  FUZZ_CHECK(std::memcmp(buffer.data(), data, size) == 0, "BIN bytes not copied as they are");
  FUZZ_CHECK(
      std::all_of(buffer.data() + size, buffer.data() + length, [](uint8_t b) { return b == 0; }),
      "BIN padding is not zero");
  FUZZ_CHECK(lorvex::Session().image_start_address == 0, "BIN start address %u",
             lorvex::Session().image_start_address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig& rig = TheRig();
  const std::string bin = rig.folder.Write("image.bin", data, size);
  const std::string hex = rig.folder.Write("image.hex", data, size);
  for (const GuardedBuffer& buffer : rig.buffers) {
    const auto capacity = static_cast<uint32_t>(buffer.size());
    for (const std::string& path : {bin, hex}) {
      uint32_t length = 0xDEADBEEF;
      const bool loaded = lorvex::LoadFirmwareImage(path.c_str(), buffer.data(), capacity, &length);
      FUZZ_CHECK(loaded || length == 0, "%s refused with length %u", path.c_str(), length);
      FUZZ_CHECK(!loaded || (length <= capacity && length % 4 == 0),
                 "%s loaded with length %u into %u bytes", path.c_str(), length, capacity);
      if (path == bin) {
        CheckBin(data, size, buffer, loaded, length);
      } else {
        FUZZ_CHECK(!loaded || length <= lorvex::kMaxHexImage, "HEX image of %u bytes", length);
      }
    }
  }
  return 0;
}
