// SPDX-License-Identifier: MIT OR Apache-2.0
// A private folder for the files a fuzz target hands to code that reads
// files, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"

namespace lorvex::fuzz {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lorvex-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "no scratch folder in %s", pattern.c_str());
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  // Writes `size` bytes to the file `name` in the folder (replacing it) and
  // returns its path.
  std::string Write(const std::string& name, const uint8_t* bytes, size_t size) const {
    const std::string path = Path(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write %s", path.c_str());
    const size_t written = size == 0 ? 0 : std::fwrite(bytes, 1, size, file);
    FUZZ_CHECK(std::fclose(file) == 0 && written == size, "cannot write %s", path.c_str());
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace lorvex::fuzz
