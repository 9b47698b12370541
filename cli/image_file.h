// SPDX-License-Identifier: MIT OR Apache-2.0
// The tool's own view of BIN and HEX files: the size of a firmware update, the
// HEX records `lorvex flash` places (see flash_image.h), and the files
// `lorvex read` writes.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::cli {

struct Image {
  // From the image's first byte (a HEX file's lowest address) to its last.
  std::vector<uint8_t> bytes;
  // Which bytes the file gives; a HEX file may leave gaps, whose content after
  // a download is the chip's business.
  std::vector<bool> given;
  std::optional<uint32_t> hex_base;
};

// A BIN file, or Intel HEX when the name ends in .hex or .ihex (any case),
// for a use that takes at most `max_span` bytes from the image's first byte
// to its last; `what` names that use in the sentence of a refusal ("the
// probe's firmware"). Fails with EX_NOINPUT for a file that cannot be read,
// EX_DATAERR for an empty, malformed or wider one. A HEX file's span is
// checked before any memory is taken for it.
Image ReadImage(const std::string& path, uint64_t max_span, std::string_view what);

// The whole file; fails with EX_NOINPUT for a file that cannot be read and
// EX_DATAERR for an empty one.
std::string ReadImageFile(const std::string& path);

// Writes memory read from `address` on as Intel HEX (.hex, .ihex) or raw
// bytes (.bin), a piece at a time as it arrives. The file is created at once,
// so that a name of no known kind (EX_USAGE) or a folder that cannot take it
// (EX_CANTCREAT) fails before any reading; a writer destroyed before Finish
// removes the file.
class ImageWriter {
 public:
  ImageWriter(const std::string& path, uint32_t address);
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  void Write(const uint8_t* bytes, size_t count);
  void Finish();

 private:
  void Record(uint8_t type, uint16_t offset, const uint8_t* data, uint32_t count);

  std::string path_;
  bool hex_;
  uint32_t next_;
  std::optional<uint32_t> upper_;
  std::ofstream file_;
  bool finished_ = false;
};

// A run of bytes an Intel HEX file gives, from `address` on.
struct HexRun {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
  uint64_t End() const { return uint64_t{address} + bytes.size(); }
};

// The bytes of Intel HEX `text`, with CR LF or LF line ends, as runs sorted
// by address, none overlapping and none adjacent to the next. A data record
// places its bytes one after the other from upper * 65536 + segment * 16 +
// its 16-bit address field, where a type 04 record sets `upper` and a type
// 02 record sets `segment`, each on its own (as the library's loader does):
// a record crossing a 64 KiB boundary goes on past it. Fails with
// EX_DATAERR, naming `path` and the line, for a malformed record, a record
// running past 0xFFFFFFFF, an address given two different values (naming
// both lines) or a file without data. Memory goes with the data the file
// gives, not with the addresses it spans.
std::vector<HexRun> ParseHexBytes(const std::string& path, const std::string& text);

// Intel HEX of the bytes `image` gives, each at its address, with CR LF line
// ends: a copy the library reads as the tool read the file, whatever the
// file's own line ends, record order or record sizes.
std::string HexCopy(const Image& image);

bool IsHexName(const std::string& path);
bool IsBinName(const std::string& path);

}  // namespace lorvex::cli
