// The tool's own view of BIN and HEX files: the size of a firmware update, the
// HEX records `lorvex flash` places (see flash_image.h), and the files
// `lorvex read` writes.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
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

// A BIN file, or Intel HEX when the name ends in .hex or .ihex (any case).
// Fails with EX_NOINPUT for a file that cannot be read, EX_DATAERR for an
// empty or malformed one.
Image ReadImage(const std::string& path);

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

// The bytes of Intel HEX `text` by address, with CR LF or LF line ends. Fails
// with EX_DATAERR, naming `path` and the line, for a malformed record or a
// file without data.
std::map<uint32_t, uint8_t> ParseHexBytes(const std::string& path, const std::string& text);

// Intel HEX of the bytes `image` gives, each at its address, with CR LF line
// ends: a copy the library reads as the tool read the file, whatever the
// file's own line ends, record order or record sizes.
std::string HexCopy(const Image& image);

bool IsHexName(const std::string& path);
bool IsBinName(const std::string& path);

}  // namespace lorvex::cli
