// SPDX-License-Identifier: MIT OR Apache-2.0
// A private folder for the files a test writes, removed with the test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace lorvex::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lorvex-test-XXXXXX").string();
#ifdef _WIN32
    // No mkdtemp: the X's become random letters, and the folder is taken
    // only when it was not there.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      for (size_t i = pattern.size() - 6; i < pattern.size(); ++i) {
        pattern[i] = "abcdefghijklmnopqrstuvwxyz"[random() % 26];
      }
      std::error_code error;
      if (std::filesystem::create_directory(pattern, error)) path_ = pattern;
    }
#else
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }

  std::string Write(const std::string& name, const std::string& contents) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file.string();
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  std::filesystem::path path_;
};

// One Intel HEX record with its checksum, ended by CR LF.
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                             const char* line_end = "\r\n") {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text + line_end;
}
inline std::string HexEnd() {
  return HexRecord(1, 0, {});
}
inline std::string HexUpper(uint16_t value) {
  return HexRecord(4, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}
inline std::string HexSegment(uint16_t value) {
  return HexRecord(2, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// Intel HEX for `bytes` placed at `address`: records of `record_size` bytes,
// with a linear address record wherever the upper half of the address
// changes.
inline std::string HexImage(uint32_t address, const std::vector<uint8_t>& bytes,
                            size_t record_size = 32) {
  std::string text;
  uint32_t upper = UINT32_MAX;
  for (size_t at = 0; at < bytes.size(); at += record_size) {
    const uint32_t here = address + static_cast<uint32_t>(at);
    if (here >> 16 != upper) {
      upper = here >> 16;
      text += HexUpper(static_cast<uint16_t>(upper));
    }
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    const auto count = static_cast<std::ptrdiff_t>(std::min(record_size, bytes.size() - at));
    text += HexRecord(0, static_cast<uint16_t>(here), std::vector<uint8_t>(from, from + count));
  }
  return text + HexEnd();
}

// Bytes 0, 1, 2, ... of the given length, wrapping at 251 so that chunk
// boundaries never line up with the pattern.
inline std::vector<uint8_t> Pattern(size_t length, uint8_t seed = 0) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>((i + seed) % 251);
  return out;
}

}  // namespace lorvex::test
