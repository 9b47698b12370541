// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/chip_id.h"

#include <array>
#include <optional>

namespace lorvex {

namespace {

// Turns a chip type and four ID bytes into flash size, flash start, variant and a clear-blocked
// flag by searching one constant table. The decoder joins the bytes into a 32-bit number and walks
// the rows from the top; the first row whose chip type and ID test both fit supplies the outcome.
// Row order therefore matters: a catch-all row has to stand last among the rows of its chip type.
// Nothing is kept here between calls; results go into the record and flag the caller passes in.
enum class IdTest : uint8_t {
  kAny,      // not examined
  kMasked,   // ID AND 0xFF00000F equals the value
  kExact,    // the whole ID, low nibble of the last byte included
  kTopByte,  // ID shifted right by 24 equals the value
};

// One outcome for one chip type. Several rows may share a type, and a kAny row ignores its value
// field.
struct DecodeRow {
  uint8_t chip_type;
  IdTest test;
  // Must fit the row's test: a kMasked value with bits outside 0xFF00000F, or a kExact value with
  // bits 4 to 7 set, could never match.
  uint32_t value;
  std::optional<uint32_t> flash_size;  // none: left as it was
  // Zero is a real start address here and gets written; only an empty optional keeps the old one.
  std::optional<uint32_t> flash_base;
  uint8_t variant;
  int32_t result;
  // Set only for two IDs of chip type 6, 0x30500508 and 0x30520508.
  bool clear_blocked;
};

constexpr auto kKeep = std::nullopt;
constexpr uint32_t kFlashWindow = 0x08000000;
constexpr int32_t kOk = kDecodeOk;
// Used by the catch-all rows of types 4, 5, 6 and 8, so a known type with an unlisted ID gives 3,
// not the 2 of an unknown type.
constexpr int32_t kRefused = kDecodeUnknownId;
using enum IdTest;

// The first row that matches the chip type and its test decides.
// clang-format off
constexpr DecodeRow kRows[] = {
    // type  test      value        flash_size  flash_base    variant result    clear_blocked
    {1,  kMasked,  0x25000002, 0x8000,    kFlashWindow, 0, kOk,      false},
    {1,  kAny,     0,          0x10000,   kFlashWindow, 0, kOk,      false},
    {2,  kAny,     0,          0x70000,   0,            0, kOk,      false},
    {3,  kAny,     0,          0x70000,   0,            0, kOk,      false},
    {7,  kAny,     0,          0x70000,   0,            0, kOk,      false},
    {4,  kMasked,  0x20000002, 0x8000,    kFlashWindow, 0, kOk,      false},
    {4,  kMasked,  0x2000000F, 0x10000,   kFlashWindow, 0, kOk,      false},
    {4,  kAny,     0,          kKeep,     kKeep,        0, kRefused, false},
    {5,  kExact,   0x20300500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x20310500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x20320500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x20330500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x20350500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x20360500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x20370500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x20390500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x203A0500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x203B0500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x203C0500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x203D0500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x203E0500, 0x38000,   kFlashWindow, 0, kOk,      false},
    {5,  kExact,   0x2034050C, 0x78000,   kFlashWindow, 2, kOk,      false},
    {5,  kExact,   0x2080050C, 0x78000,   kFlashWindow, 2, kOk,      false},
    {5,  kExact,   0x2081050C, 0x78000,   kFlashWindow, 2, kOk,      false},
    {5,  kExact,   0x2082050C, 0x78000,   kFlashWindow, 2, kOk,      false},
    {5,  kExact,   0x2083050C, 0x78000,   kFlashWindow, 2, kOk,      false},
    {5,  kAny,     0,          kKeep,     kKeep,        0, kRefused, false},
    {6,  kExact,   0x30300504, 0x78000,   kFlashWindow, 1, kOk,      false},
    {6,  kExact,   0x30310504, 0x78000,   kFlashWindow, 1, kOk,      false},
    {6,  kExact,   0x30700508, 0x78000,   kFlashWindow, 1, kOk,      false},
    {6,  kExact,   0x30710508, 0x78000,   kFlashWindow, 1, kOk,      false},
    {6,  kExact,   0x30730508, 0x78000,   kFlashWindow, 1, kOk,      false},
    {6,  kExact,   0x30320504, 0x78000,   kFlashWindow, 0, kOk,      false},
    {6,  kExact,   0x30330504, 0x78000,   kFlashWindow, 0, kOk,      false},
    {6,  kExact,   0x30500508, 0x78000,   kFlashWindow, 0, kOk,      true},
    {6,  kExact,   0x30520508, 0x38000,   kFlashWindow, 0, kOk,      true},
    {6,  kExact,   0x30530508, 0x38000,   kFlashWindow, 3, kOk,      false},
    {6,  kExact,   0x30720508, 0x38000,   kFlashWindow, 3, kOk,      false},
    {6,  kExact,   0x30740508, 0x38000,   kFlashWindow, 3, kOk,      false},
    {6,  kAny,     0,          kKeep,     kKeep,        0, kRefused, false},
    {8,  kExact,   0x20300404, 0x78000,   kFlashWindow, 1, kOk,      false},
    {8,  kExact,   0x20310404, 0x78000,   kFlashWindow, 1, kOk,      false},
    {8,  kExact,   0x20700408, 0x78000,   kFlashWindow, 1, kOk,      false},
    {8,  kExact,   0x20320404, 0x78000,   kFlashWindow, 0, kOk,      false},
    {8,  kExact,   0x20500408, 0x78000,   kFlashWindow, 0, kOk,      false},
    {8,  kExact,   0x20300400, 0x38000,   kFlashWindow, 0, kOk,      false},
    {8,  kExact,   0x20310400, 0x38000,   kFlashWindow, 0, kOk,      false},
    {8,  kExact,   0x20320400, 0x38000,   kFlashWindow, 0, kOk,      false},
    {8,  kExact,   0x20330400, 0x38000,   kFlashWindow, 0, kOk,      false},
    {8,  kExact,   0x2080040C, 0x78000,   kFlashWindow, 2, kOk,      false},
    {8,  kExact,   0x2081040C, 0x78000,   kFlashWindow, 2, kOk,      false},
    {8,  kAny,     0,          kKeep,     kKeep,        0, kRefused, false},
    {9,  kAny,     0,          0x4000,    kFlashWindow, 0, kOk,      false},
    {10, kTopByte, 0,          0x1E000,   0,            0, kOk,      false},
    {10, kTopByte, 1,          0x3E000,   0,            0, kOk,      false},
    {10, kTopByte, 2,          0x7E000,   0,            0, kOk,      false},
    {10, kTopByte, 3,          0xFE000,   0,            0, kOk,      false},
    {10, kAny,     0,          kKeep,     0,            0, kOk,      false},
};
// clang-format on

constexpr uint32_t kMask = 0xFF00000F;

// Tests the ID only; the caller has already compared the chip type. For example, 0x20123402 masked
// gives 0x20000002, which fits the first row of type 4 and means 0x8000 bytes of flash.
bool Matches(const DecodeRow& row, uint32_t id) {
  switch (row.test) {
    case kAny:
      return true;
    case kMasked:
      return (id & kMask) == row.value;
    case kExact:
      return id == row.value;
    case kTopByte:
      return id >> 24 == row.value;
  }
  // Reached only by a value outside the four enumerators; such a row matches nothing.
  return false;
}

}  // namespace

// Does not set the record's chip type, which is left to the callers. ID bytes 20 34 05 9C become
// 0x2034050C, so type 5 yields size 0x78000 and variant 2.
int32_t DecodeChipId(uint8_t chip_type, std::span<const uint8_t, 4> id, ChipRecord& record,
                     uint32_t& clear_blocked) {
  // Both resets come before the search, so a failed decode cannot leave the variant or flag of an
  // earlier chip behind. Flash size and start do survive a failure.
  record.variant = 0;
  clear_blocked = 0;
  // The first byte is the most significant; only the low nibble of the last
  // byte belongs to the ID.
  const uint32_t value = static_cast<uint32_t>(id[0]) << 24 | static_cast<uint32_t>(id[1]) << 16 |
                         static_cast<uint32_t>(id[2]) << 8 | (id[3] & 0x0FU);
  for (const DecodeRow& row : kRows) {
    if (row.chip_type != chip_type || !Matches(row, value)) continue;
    // Tests whether a size is present, not whether it is nonzero. The last row of type 10 has
    // none, so it succeeds with the earlier size still in the record.
    if (row.flash_size) record.flash_size = *row.flash_size;
    if (row.flash_base) record.flash_base = *row.flash_base;
    record.variant = row.variant;
    clear_blocked = row.clear_blocked ? 1 : 0;
    return row.result;
  }
  // Each type in the table ends with a kAny row, so the loop runs out only for a type without
  // rows, such as 0 or 11.
  return kDecodeUnknownType;
}

}  // namespace lorvex
