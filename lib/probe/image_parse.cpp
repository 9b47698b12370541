// SPDX-License-Identifier: MIT OR Apache-2.0
#include "probe/image_parse.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lorvex {

namespace {

constexpr uint32_t kFlashWindow = 0x08000000;
constexpr uint8_t kInvalidDigit = 0xFF;

// Filled by index, not with fill(): this source is built as C++17 too.
constexpr std::array<uint8_t, 256> MakeDigitTable() {
  std::array<uint8_t, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) table[c] = kInvalidDigit;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c)
    table[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c)
    table[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'a' + 10);
  return table;
}
constexpr std::array<uint8_t, 256> kDigit = MakeDigitTable();

// Two hexadecimal digits at `text` into `out`; false when either is not one.
inline bool HexByte(const uint8_t* text, uint8_t& out) {
  const uint8_t high = kDigit[text[0]];
  const uint8_t low = kDigit[text[1]];
  out = static_cast<uint8_t>(high << 4 | low);
  return ((high | low) & 0xF0) == 0;  // kInvalidDigit has the high bits set
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `upper` anywhere in `path`, without regard to case. The caller's string is
// left as it is.
bool Contains(const char* path, const char* upper) {
  for (const char* start = path; *start != '\0'; ++start) {
    size_t i = 0;
    while (upper[i] != '\0' && Upper(start[i]) == upper[i]) ++i;
    if (upper[i] == '\0') return true;
  }
  return false;
}

// One-byte data records take 15 characters with their line end, so the
// largest image needs about 12 MB of text; a file much longer than that is no
// image this loader could place, and is refused before it is read.
constexpr size_t kMaxHexText = 64u << 20;

enum RecordType : uint8_t {
  kData = 0,
  kEndOfFile = 1,
  kExtendedSegment = 2,
  kStartSegment = 3,
  kExtendedLinear = 4,
  kStartLinear = 5,
};

// Parses the HEX text in place. `length` grows as records are placed.
ImageResult LoadHex(const uint8_t* text, size_t size, uint8_t* buffer, uint32_t capacity,
                    uint32_t& length, uint32_t& start_address) {
  std::memset(buffer, 0, std::min<size_t>(size, capacity));
  start_address = 0;
  bool start_seen = false;
  if (size < 2) return ImageResult::kMalformed;

  uint32_t upper = 0;    // extended linear address, already shifted
  uint32_t segment = 0;  // extended segment address, already shifted
  bool base_fixed = false;
  uint32_t base = 0;
  size_t pos = 0;
  for (;;) {
    if (pos >= size || text[pos] != ':') return ImageResult::kMalformed;
    // ':' count(2) address(4) type(2) data(2N) checksum(2)
    if (size - pos < 3) return ImageResult::kMalformed;
    uint8_t count = 0;
    if (!HexByte(text + pos + 1, count)) return ImageResult::kMalformed;
    const size_t record_chars = 1 + 2 * (static_cast<size_t>(count) + 5);
    if (size - pos < record_chars) return ImageResult::kMalformed;
    const uint8_t* field = text + pos + 3;
    uint8_t address_high = 0, address_low = 0, type = 0;
    if (!HexByte(field, address_high) || !HexByte(field + 2, address_low) ||
        !HexByte(field + 4, type)) {
      return ImageResult::kMalformed;
    }
    const uint8_t* data = field + 6;
    uint32_t sum = static_cast<uint32_t>(count) + address_high + address_low + type;
    size_t step = 0;
    switch (type) {
      case kData: {
        const uint32_t full =
            upper + segment + (static_cast<uint32_t>(address_high) << 8 | address_low);
        if (!base_fixed) {
          base = full;
          base_fixed = true;
        }
        const uint32_t offset = full < kFlashWindow ? full : base != 0 ? full - base : full - upper;
        // Widened: an offset near 4 GiB must not wrap around past the check.
        if (static_cast<uint64_t>(offset) + count > capacity) return ImageResult::kTooLarge;
        uint8_t* out = buffer + offset;
        for (uint32_t i = 0; i < count; ++i) {
          if (!HexByte(data + 2 * i, out[i])) return ImageResult::kMalformed;
          sum += out[i];
        }
        length = std::max(length, offset + count);
        if (full < kFlashWindow && (!start_seen || full < start_address)) {
          start_address = full;
          start_seen = true;
        }
        step = 2 * static_cast<size_t>(count) + 13;
        break;
      }
      case kEndOfFile:
      case kExtendedSegment:
      case kStartSegment:
      case kExtendedLinear:
      case kStartLinear: {
        std::array<uint8_t, 255> values{};
        for (uint32_t i = 0; i < count; ++i) {
          if (!HexByte(data + 2 * i, values[i])) return ImageResult::kMalformed;
          sum += values[i];
        }
        const uint32_t value = static_cast<uint32_t>(values[0]) << 8 | values[1];
        if (type == kExtendedSegment) segment = value << 4;
        if (type == kExtendedLinear) upper = value << 16;
        step = (type == kExtendedSegment || type == kExtendedLinear) ? 17 : 21;
        break;
      }
      default:
        return ImageResult::kMalformed;
    }
    uint8_t checksum = 0;
    if (!HexByte(data + 2 * count, checksum)) return ImageResult::kMalformed;
    if (static_cast<uint8_t>(sum + checksum) != 0) return ImageResult::kMalformed;
    if (type == kEndOfFile)
      return length <= kMaxHexImage ? ImageResult::kLoaded : ImageResult::kTooLarge;
    pos += step;
    // The file ended before its end record.
    if (pos + 2 > size) return ImageResult::kMalformed;
  }
}

}  // namespace

ImageKind ImageKindOf(const char* path) {
  if (path == nullptr) return ImageKind::kUnknown;
  if (Contains(path, ".HEX")) return ImageKind::kHex;
  if (Contains(path, ".BIN")) return ImageKind::kBin;
  return ImageKind::kUnknown;
}

size_t MaxImageFileBytes(ImageKind kind, uint32_t capacity) {
  switch (kind) {
    case ImageKind::kHex:
      return kMaxHexText;
    case ImageKind::kBin:
      return capacity;
    case ImageKind::kUnknown:
      break;
  }
  return 0;
}

ImageResult ParseFirmwareImage(const char* path, const uint8_t* bytes, size_t size, uint8_t* buffer,
                               uint32_t capacity, uint32_t* length, uint32_t* start_address) {
  uint32_t unused_start = 0;
  uint32_t& start = start_address != nullptr ? *start_address : unused_start;
  if (length == nullptr) return ImageResult::kEmpty;
  *length = 0;
  if (buffer == nullptr || path == nullptr) return ImageResult::kEmpty;
  const ImageKind kind = ImageKindOf(path);
  if (kind == ImageKind::kUnknown) return ImageResult::kUnknownKind;
  if (bytes == nullptr || size == 0) return ImageResult::kEmpty;

  uint32_t loaded = 0;
  switch (kind) {
    case ImageKind::kHex:
      if (const ImageResult result = LoadHex(bytes, size, buffer, capacity, loaded, start);
          result != ImageResult::kLoaded) {
        return result;
      }
      break;
    case ImageKind::kBin:
      if (size > capacity) return ImageResult::kTooLarge;
      loaded = static_cast<uint32_t>(size);
      std::memcpy(buffer, bytes, size);
      start = 0;
      break;
    case ImageKind::kUnknown:
      return ImageResult::kUnknownKind;
  }

  const uint32_t padded = (loaded + 3) & ~3U;
  if (padded > capacity || padded < loaded) return ImageResult::kTooLarge;
  std::memset(buffer + loaded, 0, padded - loaded);
  *length = padded;
  return ImageResult::kLoaded;
}

}  // namespace lorvex
