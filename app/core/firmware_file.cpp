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

// What became of reading a file whole.
struct FileRead {
  const char* fault = nullptr;  // the log's text when the file was not read
  std::vector<uint8_t> bytes;
};

// The whole of the regular file at `path`, when it has 1 to `max_size`
// bytes. The library reads it the same way (lib/platform/platform_*.cpp):
// opened for reading only, nothing ever created.
FileRead ReadFirmwareFile(const char* path, ImageKind kind, size_t max_size) {
  FileRead read;
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    read.fault = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
                         error == ERROR_INVALID_DRIVE
                     ? kFileMissing
                     : kFileUnreadable;
    return read;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    read.fault = kPathIsFolder;
    return read;
  }
  if (kind == ImageKind::kUnknown) {
    read.fault = kNotAnImage;
    return read;
  }
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    read.fault = kFileUnreadable;
    return read;
  }
  LARGE_INTEGER length{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) || length.QuadPart < 0) {
    read.fault = kFileUnreadable;
  } else if (length.QuadPart == 0) {
    read.fault = kFileEmpty;
  } else if (static_cast<uint64_t>(length.QuadPart) > max_size) {
    read.fault = kind == ImageKind::kBin ? kImageTooLarge : kNotAnImage;
  } else {
    const auto size = static_cast<size_t>(length.QuadPart);
    read.bytes.resize(size);
    size_t done = 0;
    while (done < size) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, size_t{1} << 30));
      DWORD got = 0;
      if (!ReadFile(file, read.bytes.data() + done, want, &got, nullptr) || got == 0) break;
      done += got;
    }
    if (done != size) read.fault = kFileUnreadable;
  }
  CloseHandle(file);
#else
  struct stat info {};
  if (stat(path, &info) != 0) {
    read.fault = errno == ENOENT || errno == ENOTDIR ? kFileMissing : kFileUnreadable;
    return read;
  }
  if (S_ISDIR(info.st_mode)) {
    read.fault = kPathIsFolder;
    return read;
  }
  // A pipe or a device is never opened: opening a pipe would wait for a
  // writer.
  if (!S_ISREG(info.st_mode)) {
    read.fault = kFileUnreadable;
    return read;
  }
  if (kind == ImageKind::kUnknown) {
    read.fault = kNotAnImage;
    return read;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    read.fault = kFileUnreadable;
    return read;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    read.fault = kFileUnreadable;
  } else if (info.st_size == 0) {
    read.fault = kFileEmpty;
  } else if (static_cast<uintmax_t>(info.st_size) > max_size) {
    read.fault = kind == ImageKind::kBin ? kImageTooLarge : kNotAnImage;
  } else {
    const auto size = static_cast<size_t>(info.st_size);
    read.bytes.resize(size);
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(fd, read.bytes.data() + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    if (done != size) read.fault = kFileUnreadable;
  }
  close(fd);
#endif
  return read;
}

}  // namespace

const char* FirmwareFileFault(const std::string& path) {
  // The path goes to the library as a C string: one with a zero inside
  // would name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return kFileMissing;
  const ImageKind kind = ImageKindOf(path.c_str());
  try {
    const FileRead file =
        ReadFirmwareFile(path.c_str(), kind, MaxImageFileBytes(kind, kUpdateImageCapacity));
    if (file.fault != nullptr) return file.fault;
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
