// SPDX-License-Identifier: MIT OR Apache-2.0
#include "firmware_file.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "messages.h"
#include "probe/image_parse.h"

namespace lorvex::tarnwick {

namespace {

// Why `path` names no regular file, as the log's text; nullptr when it does.
// Nothing is opened: a pipe would wait for a writer.
const char* PathFault(const char* path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
                   error == ERROR_INVALID_DRIVE
               ? kFileMissing
               : kFileUnreadable;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kPathIsFolder;
#else
  struct stat info {};
  if (stat(path, &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kFileMissing : kFileUnreadable;
  }
  if (S_ISDIR(info.st_mode)) return kPathIsFolder;
  if (!S_ISREG(info.st_mode)) return kFileUnreadable;
#endif
  return nullptr;
}

// What became of reading a file whole.
struct FileRead {
  bool read = false;      // false: it could not be read
  bool too_long = false;  // longer than it was worth reading: left unread
  std::vector<uint8_t> bytes;
};

// The whole of the file at `path`, as the library reads it
// (lib/platform/platform_*.cpp): a regular file, opened for reading only,
// read when it has at most `max_size` bytes.
FileRead ReadWholeFile(const char* path, size_t max_size) {
  FileRead file;
#if defined(_WIN32)
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return file;
  LARGE_INTEGER length{};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &length) &&
      length.QuadPart >= 0) {
    if (static_cast<uint64_t>(length.QuadPart) > max_size) {
      file.read = file.too_long = true;
    } else {
      const auto size = static_cast<size_t>(length.QuadPart);
      file.bytes.resize(size);
      size_t done = 0;
      while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, size_t{1} << 30));
        DWORD got = 0;
        if (!ReadFile(handle, file.bytes.data() + done, want, &got, nullptr) || got == 0) break;
        done += got;
      }
      file.read = done == size;
    }
  }
  CloseHandle(handle);
#else
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return file;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
    if (static_cast<uintmax_t>(info.st_size) > max_size) {
      file.read = file.too_long = true;
    } else {
      const auto size = static_cast<size_t>(info.st_size);
      file.bytes.resize(size);
      size_t done = 0;
      while (done < size) {
        const ssize_t got = ::read(fd, file.bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
      }
      file.read = done == size;
    }
  }
  close(fd);
#endif
  return file;
}

}  // namespace

const char* FirmwareFileFault(const std::string& path) {
  // The library takes the path as a C string: one with a zero inside would
  // name another file.
  if (path.find('\0') != std::string::npos) return kFileMissing;
  if (const char* fault = PathFault(path.c_str())) return fault;
  const ImageKind kind = ImageKindOf(path.c_str());
  if (kind == ImageKind::kUnknown) return kNotAnImage;
  try {
    const FileRead file =
        ReadWholeFile(path.c_str(), MaxImageFileBytes(kind, kUpdateImageCapacity));
    if (!file.read) return kFileUnreadable;
    // HEX text that long places no image the loader takes; a BIN file that
    // long is an image too large for the buffer.
    if (file.too_long) return kind == ImageKind::kHex ? kNotAnImage : kImageTooLarge;
    std::vector<uint8_t> image(kUpdateImageCapacity);
    uint32_t length = 0;
    uint32_t start_address = 0;
    switch (ParseFirmwareImage(path.c_str(), file.bytes.data(), file.bytes.size(), image.data(),
                               kUpdateImageCapacity, &length, &start_address)) {
      case ImageResult::kLoaded:
        return length == 0 ? kNoImage : nullptr;
      case ImageResult::kEmpty:
        return kFileEmpty;
      case ImageResult::kTooLarge:
        return kImageTooLarge;
      case ImageResult::kUnknownKind:
      case ImageResult::kMalformed:
        break;
    }
    return kNotAnImage;
  } catch (const std::bad_alloc&) {
    return kFileUnreadable;
  }
}

}  // namespace lorvex::tarnwick
