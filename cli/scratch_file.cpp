// SPDX-License-Identifier: MIT OR Apache-2.0
#include "scratch_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "failure.h"
#include "interrupt.h"
#include "platform.h"
#include "sentences.h"

namespace lorvex::cli {

using namespace fmt::literals;

namespace {

// Keeps a byte buffer in a private temporary file for as long as a ScratchFile lives, and provides
// the folder checks and names that go with it. The constructor makes a folder, then a file inside
// it, and registers each for removal on interruption as soon as it exists; Remove undoes both. A
// constructor that throws gets no destructor call, so its failure paths clean up by hand before
// they end here. Failures leave as a Failure with EX_CANTCREAT.
[[noreturn]] void FailToCreate(const std::string& where, int error) {
  throw Failure(EX_CANTCREAT, fmt::format(sentences::kCannotWriteTemp, "where"_a = where,
                                          "why"_a = std::strerror(error),
                                          "variable"_a = TemporaryFolderVariable()));
}

}  // namespace

ScratchFile::ScratchFile(const std::string& suffix, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) FailToCreate(TemporaryFolderName(), error.value());
  std::string folder = (temp / "lorvex-XXXXXX").string();
  if (!MakeScratchFolder(folder)) FailToCreate(temp.string(), errno);
  folder_ = folder;
  RemoveOnInterruption(folder_.c_str());
  std::string file = folder_ + "/image-XXXXXX" + suffix;
  const int fd = MakeScratchFile(file, suffix.size());
  if (fd < 0) {
    // Saved first, because rmdir and the calls after it may change errno. Only the folder exists
    // at this point, so Remove is not used.
    const int error = errno;
    rmdir(folder_.c_str());
    KeepOnInterruption(folder_.c_str());
    FailToCreate(folder_, error);
  }
  path_ = file;
  RemoveOnInterruption(path_.c_str());
  size_t written = 0;
  // A write may take fewer bytes than asked, so the loop goes on from what was written. With no
  // bytes the file stays empty.
  while (written < bytes.size()) {
    // At most 1 GiB a call: Windows counts a write in an unsigned int.
    const auto chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - written, 1u << 30));
    const auto n = write(fd, bytes.data() + written, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a full disk is reported in its place.
      const int error = n < 0 ? errno : ENOSPC;
      // Closed before Remove, since Windows does not normally delete a file that is still open.
      close(fd);
      Remove();
      FailToCreate(folder_, error);
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the file counts as written only once
  // this succeeds.
  if (close(fd) != 0) {
    const int error = errno;
    Remove();
    FailToCreate(folder_, error);
  }
}

ScratchFile::~ScratchFile() {
  Remove();
}

void ScratchFile::Remove() {
  // The file goes first because rmdir takes only an empty folder. Both stay registered until they
  // have been removed, so an interruption in between still finds them.
  unlink(path_.c_str());
  rmdir(folder_.c_str());
  KeepOnInterruption(path_.c_str());
  KeepOnInterruption(folder_.c_str());
}

std::string KeepFilePath(int probe) {
  const std::filesystem::path folder = StateFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error) {
    // Runs for a folder that already existed too, replacing whatever permissions it had with
    // access for the owner alone.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  if (error) {
    throw Failure(EX_CANTCREAT,
                  fmt::format("Cannot make {}, where the tool saves the flash outside the image "
                              "while it writes: {}. Set {} to a folder you may write to, or "
                              "flash with --no-preserve to give that flash up.",
                              folder.string(), error.message(), StateFolderVariable()));
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to localtime_r.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // The process id keeps apart two runs that start on the same probe within one second. Only the
  // name is made here, not the file.
  return (folder / fmt::format("kept-probe{}-{}-{}.hex", probe, stamp, getpid())).string();
}

std::string TemporaryFolderName() {
  const char* variable = TemporaryFolderVariable();
  const char* tmpdir = std::getenv(variable);
  // An empty variable counts as unset. The result, such as "TMPDIR (/scratch)", is wording for
  // messages and not a path to open.
  return tmpdir != nullptr && *tmpdir != '\0' ? fmt::format("{} ({})", variable, tmpdir)
                                              : DefaultTemporaryFolder();
}

void RequireTemporaryFolder() {
  std::error_code error;
  // Only the error matters: the call sets it when the path does not exist or is not a folder.
  [[maybe_unused]] const auto folder = std::filesystem::temp_directory_path(error);
  if (!error) return;
  throw Failure(EX_CANTCREAT,
                fmt::format("The temporary folder {} is unusable: {}. Set {} to "
                            "a folder that exists and that you may write to.",
                            TemporaryFolderName(), error.message(), TemporaryFolderVariable()));
}

}  // namespace lorvex::cli
