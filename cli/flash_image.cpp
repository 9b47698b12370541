// SPDX-License-Identifier: MIT OR Apache-2.0
#include "flash_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "failure.h"
#include "image_file.h"
#include "sentences.h"

namespace lorvex::cli {

using namespace fmt::literals;

namespace {

// Ends the load with EX_DATAERR. Being noreturn, it lets the checks in ElfSegments stand as plain
// ifs, with the code after each relying on what it tested.
[[noreturn]] void BadElf(const std::string& path, std::string_view why) {
  throw Failure(EX_DATAERR, fmt::format(sentences::kBadElf, "path"_a = path, "why"_a = why));
}

bool IsElf(const std::string& contents) {
  // The literal is in two pieces because \x takes in each hex digit that follows it: written
  // whole, the E would become part of the escape.
  return contents.size() >= 4 && contents.compare(0, 4,
                                                  "\x7F"
                                                  "ELF") == 0;
}

// Intel HEX is printable text whose first record starts the file (blank
// lines aside); anything else with a HEX name is no HEX file at all.
bool LooksLikeHex(const std::string& contents) {
  // Leading blank lines are skipped here just as ParseHexBytes skips them.
  const size_t first = contents.find_first_not_of("\r\n \t");
  if (first == std::string::npos || contents[first] != ':') return false;
  // One foreign character anywhere rules HEX out, so a raw binary that happens to begin with a
  // colon still gets its chance as a .bin. Only the alphabet is tested; record lengths and
  // checksums are left to ParseHexBytes.
  return std::all_of(contents.begin(), contents.end(), [](char c) {
    return c == ':' || c == '\r' || c == '\n' || c == ' ' || c == '\t' ||
           std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Merges a sorted run of segments where one ends where the next begins, so
// that the ranges a user reads do not depend on how a tool cut its records.
std::vector<Segment> Coalesce(std::vector<Segment> segments) {
  std::vector<Segment> out;
  for (Segment& s : segments) {
    // 16 bytes at 0x100 end at 0x110 and take in a segment that starts there; one at 0x111 starts
    // anew. End() is 64-bit, so a segment reaching the top of the address space does not seem to
    // touch address 0.
    if (!out.empty() && out.back().End() == s.address) {
      out.back().bytes.insert(out.back().bytes.end(), s.bytes.begin(), s.bytes.end());
    } else {
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<Segment> HexSegments(const std::string& path, const std::string& contents) {
  // The runs arrive sorted and free of overlaps, as Coalesce needs them, so no sort follows here.
  std::vector<HexRun> runs = ParseHexBytes(path, contents);
  std::vector<Segment> segments;
  segments.reserve(runs.size());
  for (HexRun& run : runs) segments.push_back({run.address, std::move(run.bytes)});
  return segments;
}

// Little-endian fields of the ELF file, read byte by byte so that the host's
// own byte order and alignment play no part.
uint32_t Field(const std::string& contents, uint64_t at, size_t size) {
  // Goes from the highest byte down: 34 12 in the file gives 0x12, then 0x1234. Nothing is
  // bounds-checked, so callers must first prove that the range lies inside the file, and size may
  // be at most 4.
  uint32_t value = 0;
  for (size_t i = size; i > 0; --i) {
    value = value << 8 | static_cast<uint8_t>(contents[static_cast<size_t>(at) + i - 1]);
  }
  return value;
}

// The parts of a 32-bit ELF file the tool reads: the header's identification,
// type and program header table, and each program header's type, file range
// and load address.
constexpr size_t kIdentSize = 16;
// Class and byte order are offsets into the identification bytes; the constants after them are the
// values found there.
constexpr size_t kClass = 4;
constexpr size_t kData = 5;
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint8_t kBigEndian = 2;
constexpr size_t kHeaderSize = 52;
constexpr uint32_t kTypeRelocatable = 1;
constexpr uint32_t kTypeExecutable = 2;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;
// A program header count that does not fit the header's 16 bits is kept in
// the first section header's info field, and the header says this instead.
constexpr uint32_t kCountInSection = 0xFFFF;
constexpr uint32_t kLoad = 1;

// The order of the checks matters: each one makes the reads after it valid. Class and byte order
// come before the full header size, since 52 bytes and the field offsets below hold for 32-bit
// files alone.
std::vector<Segment> ElfSegments(const std::string& path, const std::string& contents) {
  if (contents.size() < kIdentSize) BadElf(path, "its header is truncated");
  const auto elf_class = static_cast<uint8_t>(contents[kClass]);
  const auto data = static_cast<uint8_t>(contents[kData]);
  if (elf_class != kClass32) {
    BadElf(path, elf_class == kClass64
                     ? "it is built for a 64-bit machine; the targets take 32-bit images"
                     : "its class is neither 32- nor 64-bit");
  }
  if (data != kLittleEndian) {
    BadElf(path, data == kBigEndian
                     ? "it is built for a big-endian machine; the targets are little-endian"
                     : "its byte order is unknown");
  }
  if (contents.size() < kHeaderSize) {
    BadElf(path,
           fmt::format("its header is truncated ({} of {} bytes)", contents.size(), kHeaderSize));
  }
  const uint32_t type = Field(contents, 16, 2);
  if (type != kTypeExecutable) {
    BadElf(path, type == kTypeRelocatable ? "it is an object file; link it into an executable"
                                          : "it is not an executable");
  }
  const uint64_t table_at = Field(contents, 28, 4);
  const uint64_t entry_size = Field(contents, 42, 2);
  uint64_t count = Field(contents, 44, 2);
  if (count == kCountInSection) {
    const uint64_t sections_at = Field(contents, 32, 4);
    // Offsets are held in 64 bits, so a huge one cannot wrap round and pass as inside the file.
    if (sections_at == 0 || sections_at + kSectionHeaderSize > contents.size()) {
      BadElf(path,
             "its program headers are unreadable (their count is in a section header "
             "the file does not hold)");
    }
    count = Field(contents, sections_at + 28, 4);
  }
  // A count of zero goes through, whatever the entry size, and fails below for want of a loadable
  // segment.
  if (count != 0 && entry_size != kProgramHeaderSize) {
    BadElf(path, fmt::format("its program headers are unreadable (entries of {} bytes, not {})",
                             entry_size, kProgramHeaderSize));
  }
  // Two entries from offset 52 need 52 + 2 * 32 = 116 bytes. Even a 32-bit count times 32 fits in
  // 64 bits.
  if (table_at + count * kProgramHeaderSize > contents.size()) {
    BadElf(path, fmt::format("its program headers are truncated ({} entries from offset {} in a "
                             "file of {} bytes)",
                             count, table_at, contents.size()));
  }
  std::vector<Segment> segments;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = table_at + i * kProgramHeaderSize;
    const uint32_t p_type = Field(contents, at, 4);
    const uint32_t p_offset = Field(contents, at + 4, 4);
    // The physical address, not the virtual one at + 8: initialised data may run in RAM, but its
    // contents are stored in flash.
    const uint32_t p_paddr = Field(contents, at + 12, 4);
    const uint32_t p_filesz = Field(contents, at + 16, 4);
    // A segment without file bytes, such as one of zeroed data alone, leaves nothing to program.
    if (p_type != kLoad || p_filesz == 0) continue;
    if (static_cast<uint64_t>(p_offset) + p_filesz > contents.size()) {
      BadElf(path, fmt::format("the file is truncated: segment {} needs bytes up to offset {} of "
                               "a file of {}",
                               i, static_cast<uint64_t>(p_offset) + p_filesz, contents.size()));
    }
    // Ending exactly at 2^32 is allowed: 0x100 bytes at 0xFFFFFF00 fit, one more does not.
    if (static_cast<uint64_t>(p_paddr) + p_filesz > (uint64_t{1} << 32)) {
      BadElf(path, fmt::format("segment {} runs past the end of the address space", i));
    }
    const auto from = contents.begin() + static_cast<std::ptrdiff_t>(p_offset);
    segments.push_back({p_paddr,
                        std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(p_filesz)),
                        p_offset == 0});
  }
  if (segments.empty()) BadElf(path, "it has no loadable segment with contents");
  // Program headers need not come in order of load address, yet the overlap check and Coalesce
  // both count on it.
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.address < b.address; });
  for (size_t i = 1; i < segments.size(); ++i) {
    // Once sorted, comparing neighbours is enough, as the first overlap ends the load. Segments
    // that just touch pass and are merged later.
    if (segments[i].address < segments[i - 1].End()) {
      BadElf(path, fmt::format("two loadable segments overlap at 0x{:08X}", segments[i].address));
    }
  }
  return segments;
}

}  // namespace

const char* KindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::kHex:
      return "hex";
    case ImageKind::kElf:
      return "elf";
    case ImageKind::kBin:
      break;
  }
  return "bin";
}

FlashImage LoadFlashImage(const std::string& path) {
  const std::string contents = ReadImageFile(path);
  FlashImage image;
  // Content goes before the name, so an ELF or HEX file called .bin is not taken as raw bytes.
  if (IsElf(contents)) {
    image.kind = ImageKind::kElf;
    image.segments = ElfSegments(path, contents);
  } else if (LooksLikeHex(contents)) {
    image.kind = ImageKind::kHex;
    image.segments = HexSegments(path, contents);
  } else if (IsBinName(path)) {
    image.segments.push_back({0, std::vector<uint8_t>(contents.begin(), contents.end())});
  } else {
    throw Failure(EX_DATAERR, fmt::format(sentences::kUnknownKind, "path"_a = path));
  }
  image.segments = Coalesce(std::move(image.segments));
  return image;
}

// Works a byte at a time through a table built on the first call. No bytes give 0; the ASCII text
// 123456789 gives 0xCBF43926.
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // Eight shifts, one per bit, lowest bit first, with the polynomial in the matching reflected
      // form.
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFFU;
  for (const uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFU;
}

}  // namespace lorvex::cli
