#include "scratch_file.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "failure.h"

namespace lorvex::cli {

namespace {

[[noreturn]] void FailToCreate(const std::string& where, int error) {
  throw Failure(EX_CANTCREAT, fmt::format("Cannot write a temporary copy of the image in {}: "
                                          "{}. Set TMPDIR to a folder with room that you may "
                                          "write to.",
                                          where, std::strerror(error)));
}

}  // namespace

ScratchFile::ScratchFile(const std::string& suffix, const std::vector<uint8_t>& bytes) {
  std::error_code ignored;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
  std::string folder = (temp / "lorvex-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) FailToCreate(temp.string(), errno);
  folder_ = folder;
  std::string file = folder_ + "/image-XXXXXX" + suffix;
  const int fd = mkstemps(file.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    const int error = errno;
    rmdir(folder_.c_str());
    FailToCreate(folder_, error);
  }
  path_ = file;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      close(fd);
      unlink(path_.c_str());
      rmdir(folder_.c_str());
      FailToCreate(folder_, error);
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    const int error = errno;
    unlink(path_.c_str());
    rmdir(folder_.c_str());
    FailToCreate(folder_, error);
  }
}

ScratchFile::~ScratchFile() {
  unlink(path_.c_str());
  rmdir(folder_.c_str());
}

}  // namespace lorvex::cli
