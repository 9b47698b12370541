// SPDX-License-Identifier: MIT OR Apache-2.0
// The images `lorvex flash` takes: raw BIN, Intel HEX (CR LF or LF line
// ends) and 32-bit little-endian ELF executables, read into the address
// ranges they give. The library itself reads only BIN and CR LF HEX, so the
// tool programs a BIN it writes from these ranges and the flash it keeps
// around them (see scratch_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvex::cli {

enum class ImageKind { kBin, kHex, kElf };

struct Segment {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
  // An ELF segment that loads the file's own header as well, as a linker
  // without a script of its own may lay out the first one.
  bool holds_elf_header = false;
  uint64_t End() const { return static_cast<uint64_t>(address) + bytes.size(); }
};

struct FlashImage {
  ImageKind kind = ImageKind::kBin;
  // Sorted by address, none overlapping and none adjacent to the next. A BIN
  // file has no addresses: its one segment starts at 0 and belongs at the
  // start of the chip's flash.
  std::vector<Segment> segments;
};

// Tells the kind by content (ELF magic; text of `:` records), then by a .bin
// name. Fails with EX_NOINPUT for a file that cannot be read and EX_DATAERR
// for an empty, unknown, malformed or truncated one.
FlashImage LoadFlashImage(const std::string& path);

const char* KindName(ImageKind kind);

// CRC-32 (the zlib and Ethernet one) of `bytes`, so that users can compare
// what was programmed with what their build reports.
uint32_t Crc32(const std::vector<uint8_t>& bytes);

}  // namespace lorvex::cli
