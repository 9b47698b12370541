#include "probe/image_loader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/link_session.h"
#include "platform/file.h"

namespace lorvex {

namespace {

constexpr uint32_t kFlashWindow = 0x08000000;
constexpr uint8_t kInvalidDigit = 0xFF;

constexpr std::array<uint8_t, 256> MakeDigitTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalidDigit);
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

enum class FileKind { kHex, kBin, kUnknown };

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

FileKind KindOf(const char* path) {
  if (Contains(path, ".HEX")) return FileKind::kHex;
  if (Contains(path, ".BIN")) return FileKind::kBin;
  return FileKind::kUnknown;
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
bool LoadHex(const uint8_t* text, size_t size, uint8_t* buffer, uint32_t capacity,
             uint32_t& length) {
  std::memset(buffer, 0, std::min<size_t>(size, capacity));
  uint32_t& start_address = Session().image_start_address;
  start_address = 0;
  bool start_seen = false;
  if (size < 2) return false;

  uint32_t upper = 0;    // extended linear address, already shifted
  uint32_t segment = 0;  // extended segment address, already shifted
  bool base_fixed = false;
  uint32_t base = 0;
  size_t pos = 0;
  for (;;) {
    if (pos >= size || text[pos] != ':') return false;
    // ':' count(2) address(4) type(2) data(2N) checksum(2)
    if (size - pos < 3) return false;
    uint8_t count = 0;
    if (!HexByte(text + pos + 1, count)) return false;
    const size_t record_chars = 1 + 2 * (static_cast<size_t>(count) + 5);
    if (size - pos < record_chars) return false;
    const uint8_t* field = text + pos + 3;
    uint8_t address_high = 0, address_low = 0, type = 0;
    if (!HexByte(field, address_high) || !HexByte(field + 2, address_low) ||
        !HexByte(field + 4, type)) {
      return false;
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
        if (static_cast<uint64_t>(offset) + count > capacity) return false;
        uint8_t* out = buffer + offset;
        for (uint32_t i = 0; i < count; ++i) {
          if (!HexByte(data + 2 * i, out[i])) return false;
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
          if (!HexByte(data + 2 * i, values[i])) return false;
          sum += values[i];
        }
        const uint32_t value = static_cast<uint32_t>(values[0]) << 8 | values[1];
        if (type == kExtendedSegment) segment = value << 4;
        if (type == kExtendedLinear) upper = value << 16;
        step = (type == kExtendedSegment || type == kExtendedLinear) ? 17 : 21;
        break;
      }
      default:
        return false;
    }
    uint8_t checksum = 0;
    if (!HexByte(data + 2 * count, checksum)) return false;
    if (static_cast<uint8_t>(sum + checksum) != 0) return false;
    if (type == kEndOfFile) return length <= kMaxHexImage;
    pos += step;
    if (pos + 2 > size) return false;  // the file ended before its end record
  }
}

}  // namespace

bool LoadFirmwareImage(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  *length = 0;
  if (buffer == nullptr || path == nullptr) return false;
  const FileKind kind = KindOf(path);
  if (kind == FileKind::kUnknown) return false;
  const platform::FileBlock file =
      platform::ReadWholeFile(path, kind == FileKind::kHex ? kMaxHexText : capacity);
  if (file.size == 0) return false;

  uint32_t loaded = 0;
  switch (kind) {
    case FileKind::kHex:
      if (!LoadHex(file.bytes.get(), file.size, buffer, capacity, loaded)) return false;
      break;
    case FileKind::kBin:
      if (file.size > capacity) return false;
      loaded = static_cast<uint32_t>(file.size);
      std::memcpy(buffer, file.bytes.get(), file.size);
      Session().image_start_address = 0;
      break;
    case FileKind::kUnknown:
      return false;
  }

  const uint32_t padded = (loaded + 3) & ~3U;
  if (padded > capacity || padded < loaded) return false;
  std::memset(buffer + loaded, 0, padded - loaded);
  *length = padded;
  return true;
}

}  // namespace lorvex
