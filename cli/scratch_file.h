// SPDX-License-Identifier: MIT OR Apache-2.0
// A file of the tool's own in a folder only this user can enter, removed with
// the object on every path out of the command that made it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvex::cli {

class ScratchFile {
 public:
  // Writes `bytes` to a new file whose name ends in `suffix`; fails with
  // EX_CANTCREAT when the temporary folder cannot take it.
  ScratchFile(const std::string& suffix, const std::vector<uint8_t>& bytes);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  void Remove();

  std::string folder_;
  std::string path_;
};

// A new name for the file in which a flash of probe `probe` saves the flash
// outside its image, in the tool's state folder (made when missing, for this
// user alone); fails with EX_CANTCREAT when the folder cannot be made.
std::string KeepFilePath(int probe);

// Fails with EX_CANTCREAT, naming TMPDIR, when the temporary folder does not
// exist: the tool and the probe's support both keep files there.
void RequireTemporaryFolder();
std::string TemporaryFolderName();

}  // namespace lorvex::cli
