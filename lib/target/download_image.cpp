// SPDX-License-Identifier: MIT OR Apache-2.0
// A download from an image in memory that keeps the rest of the flash: the
// probe erases and programs from the flash start to the image's end, so the
// bytes there that the image does not give are read back first, saved to a
// file that outlives the process, and written again with the image. Hosts
// (the command-line tool, the Python package, C programs) share this one
// implementation instead of each writing it over the exports.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/progress.h"
#include "core/result_codes.h"
#include "lorvex/lorvex.h"
#include "platform/file.h"
#include "target/download.h"

namespace lorvex::download_image {

namespace {

// The largest unit a flash loader widens an erase to: the flash up to the
// end of the block in which the image ends is erased with it.
constexpr uint64_t kEraseUnit = 4096;
// Holes closer than this are read as one: a few more bytes cost less than
// the probe's fixed pause before another read.
constexpr uint64_t kJoinHoles = 16 * 1024;
// The most one memory read asks for.
constexpr uint32_t kReadPiece = 1U << 20;
// The probe's DAP download programs whole units of this size.
constexpr uint32_t kDapUnit = 256;

// A range of flash bytes, as offsets from the flash start.
struct Span {
  uint64_t from = 0;
  uint64_t to = 0;
};

// Progress of the steps as one count for the host: each step's reports are
// moved by what the steps before it did.
class Steps {
 public:
  Steps(uint64_t total) : host_(progress::CurrentListener()), total_(total) {
    if (host_.callback != nullptr) progress::CurrentListener() = {&Forward, this};
  }
  ~Steps() { progress::CurrentListener() = host_; }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  void Done(uint64_t units) { before_ += units; }
  // Reports stop, for work that is no part of the count (a write-back).
  void Mute() { progress::CurrentListener() = {}; }

 private:
  static void LORVEX_CALL Forward(uint32_t done, uint32_t /*total*/, void* context) {
    const auto* self = static_cast<const Steps*>(context);
    self->host_.callback(static_cast<uint32_t>(self->before_ + done),
                         static_cast<uint32_t>(self->total_), self->host_.context);
  }

  progress::Listener host_;
  uint64_t total_;
  uint64_t before_ = 0;
};

uint32_t Crc32(std::span<const uint8_t> bytes) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFFU;
  for (const uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFU;
}

// The flash from the start up to `size` that no segment gives.
std::vector<Span> Holes(std::span<const LorvexSegment> segments, uint32_t base, uint64_t size) {
  std::vector<Span> holes;
  uint64_t at = 0;
  auto add = [&](uint64_t from, uint64_t to) {
    if (from >= to) return;
    if (!holes.empty() && from - holes.back().to < kJoinHoles) {
      holes.back().to = to;
    } else {
      holes.push_back({from, to});
    }
  };
  for (const LorvexSegment& s : segments) {
    add(at, s.address - base);
    at = uint64_t{s.address} + s.size - base;
  }
  add(at, size);
  return holes;
}

// Intel HEX of the flash's bytes in `holes`, CR LF, so that both the tool's
// reader and the library's own take it back.
std::string HexOf(std::span<const Span> holes, uint32_t base, const uint8_t* flat) {
  std::string text;
  auto record = [&](uint8_t type, uint16_t offset, const uint8_t* data, uint32_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto put = [&](uint8_t byte) {
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    };
    auto sum = static_cast<uint8_t>(count + (offset >> 8) + (offset & 0xFF) + type);
    text += ':';
    put(static_cast<uint8_t>(count));
    put(static_cast<uint8_t>(offset >> 8));
    put(static_cast<uint8_t>(offset));
    put(type);
    for (uint32_t i = 0; i < count; ++i) {
      put(data[i]);
      sum = static_cast<uint8_t>(sum + data[i]);
    }
    put(static_cast<uint8_t>(-sum));
    text += "\r\n";
  };
  int64_t upper = -1;
  for (const Span& hole : holes) {
    for (uint64_t at = hole.from; at < hole.to;) {
      const uint64_t address = base + at;
      if (static_cast<int64_t>(address >> 16) != upper) {
        upper = static_cast<int64_t>(address >> 16);
        const uint8_t high[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
        record(0x04, 0, high, 2);
      }
      // A record never crosses a 64 KiB boundary.
      const auto n = static_cast<uint32_t>(
          std::min<uint64_t>({16, hole.to - at, 0x10000 - (address & 0xFFFF)}));
      record(0x00, static_cast<uint16_t>(address), flat + at, n);
      at += n;
    }
  }
  record(0x01, 0, nullptr, 0);
  return text;
}

class Job {
 public:
  Job(int32_t chip_type, std::span<const LorvexSegment> segments, uint32_t flags,
      const char* keep_path, LorvexDownloadReport& report)
      : chip_type_(chip_type),
        segments_(segments),
        keep_((flags & LORVEX_KEEP_FLASH) != 0),
        verify_((flags & LORVEX_VERIFY_FLASH) != 0),
        keep_path_(keep_path),
        report_(report),
        dap_(download::IsDapLoaderKind(chip_type)) {}

  int32_t Run();

 private:
  int32_t Read(uint32_t address, uint32_t length, uint8_t* out, int32_t failure);
  int32_t Program(std::span<uint8_t> image);
  int32_t Fail(int32_t result, int32_t step_result) {
    report_.step_result = step_result;
    return result;
  }

  int32_t chip_type_;
  std::span<const LorvexSegment> segments_;
  bool keep_;
  bool verify_;
  const char* keep_path_;
  LorvexDownloadReport& report_;
  bool dap_;
};

// Reads target memory in pieces into `out`; `failure` names the step.
int32_t Job::Read(uint32_t address, uint32_t length, uint8_t* out, int32_t failure) {
  for (uint32_t done = 0; done < length;) {
    const uint32_t ask = std::min(length - done, kReadPiece);
    uint32_t count = 0;
    const int32_t r = dap_ ? Lorvex_ReadDevMemory_DAP(address + done, ask, out + done, &count)
                           : Lorvex_ReadDevMemory(address + done, ask, out + done, &count);
    if (r != kOk || count != ask) {
      report_.address = address + done;
      report_.held = count;
      return Fail(failure, r);
    }
    done += count;
  }
  return kOk;
}

int32_t Job::Program(std::span<uint8_t> image) {
  const auto length = static_cast<uint32_t>(report_.length);
  if (dap_) return download::ProgramDapImage(0, chip_type_, image, length);
  const std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[download::kLoaderWorkSize]);
  if (!work) return kNoMemory;
  return download::ProgramNativeImage(0, chip_type_, 0, image, length,
                                      {work.get(), download::kLoaderWorkSize});
}

int32_t Job::Run() {
  const LinkSession& session = Session();
  if (!dap_ && !session.NativeOpen()) return kNotOpen;
  if (dap_ && session.dap.handle == nullptr) return kTransportFailure;
  uint64_t previous_end = 0;
  for (const LorvexSegment& s : segments_) {
    if (s.size == 0 || s.data == nullptr || s.address < previous_end) return kBadArgument;
    previous_end = uint64_t{s.address} + s.size;
  }
  const ChipRecord chip = session.chip;
  const uint32_t base = chip.flash_base;
  const uint64_t flash_end = uint64_t{base} + chip.flash_size;
  if (chip.chip_type != static_cast<uint8_t>(chip_type_) || chip.flash_size == 0 ||
      segments_.front().address < base || previous_end > flash_end) {
    return kOutsideFlash;
  }

  // The download covers the flash from its start; kept, up to the end of the
  // erase block the image ends in. Whole words for the native link, whole
  // units for the DAP link, either way 0xFF where nothing else goes.
  const uint64_t end =
      keep_ ? std::min(flash_end, (previous_end + kEraseUnit - 1) / kEraseUnit * kEraseUnit)
            : previous_end;
  const uint64_t length = std::min(flash_end - base, (end - base + 3) / 4 * 4);
  const uint64_t room = (length + kDapUnit - 1) / kDapUnit * kDapUnit;
  const std::unique_ptr<uint8_t[]> flat(new (std::nothrow) uint8_t[room]);
  if (!flat) return kNoMemory;
  std::fill_n(flat.get(), room, uint8_t{0xFF});
  report_.start = base;
  report_.length = static_cast<uint32_t>(length);

  const std::vector<Span> holes = keep_ ? Holes(segments_, base, length) : std::vector<Span>{};
  uint64_t kept = 0;
  for (const Span& hole : holes) kept += hole.to - hole.from;
  Steps steps(kept + length + (verify_ ? length : 0));

  if (kept != 0) {
    const int32_t protection = dap_ ? Lorvex_CheckReadPro_DAP() : Lorvex_CheckReadPro();
    if (protection == kReadProtected) return kKeepProtected;
    if (protection != kNotReadProtected) return Fail(kKeepReadFailed, protection);
    for (const Span& hole : holes) {
      const auto size = static_cast<uint32_t>(hole.to - hole.from);
      if (const int32_t r = Read(static_cast<uint32_t>(base + hole.from), size,
                                 flat.get() + hole.from, kKeepReadFailed);
          r != kOk) {
        return r;
      }
      steps.Done(size);
    }
    report_.kept = static_cast<uint32_t>(kept);
  }
  // What only the flash holds goes to a file before anything is erased.
  if (kept != 0 && keep_path_ != nullptr) {
    const std::string hex = HexOf(holes, base, flat.get());
    if (const int error = platform::WriteFileSafely(
            keep_path_, reinterpret_cast<const uint8_t*>(hex.data()), hex.size());
        error != 0) {
      return Fail(kKeepFileFailed, error);
    }
    report_.keep_file = 1;
  }
  // What was read, 0xFF elsewhere: what a failed download writes back.
  std::vector<uint8_t> before;
  if (kept != 0) before.assign(flat.get(), flat.get() + length);
  for (const LorvexSegment& s : segments_) {
    std::memcpy(flat.get() + (s.address - base), s.data, s.size);
  }
  // The downloads set no byte below the length (the room past it is 0xFF
  // already), so what goes out is the buffer's first `length` bytes.
  const std::span<const uint8_t> written(flat.get(), static_cast<size_t>(length));
  report_.crc32 = Crc32(written);

  if (const int32_t r = Program({flat.get(), static_cast<size_t>(room)}); r != kOk) {
    report_.step_result = r;
    if (kept != 0) {
      // The flash goes back to what was read of it; what was not read (the
      // image's range beyond the holes) is left erased.
      steps.Mute();
      std::fill_n(flat.get(), room, uint8_t{0xFF});
      std::copy(before.begin(), before.end(), flat.get());
      report_.restored = Program({flat.get(), static_cast<size_t>(room)}) == kOk ? 1 : 0;
    }
    return kDownloadFailed;
  }
  steps.Done(length);

  if (verify_) {
    std::vector<uint8_t> back(written.size());
    if (const int32_t r = Read(base, static_cast<uint32_t>(length), back.data(), kVerifyReadFailed);
        r != kOk) {
      return r;
    }
    const auto differs = std::mismatch(written.begin(), written.end(), back.begin());
    if (differs.first != written.end()) {
      const auto at = static_cast<uint32_t>(differs.first - written.begin());
      report_.address = base + at;
      report_.held = *differs.second;
      report_.wanted = *differs.first;
      return kVerifyDiffers;
    }
  }
  if (report_.keep_file != 0) {
    platform::RemoveFile(keep_path_);
    report_.keep_file = 0;
  }
  return kOk;
}

}  // namespace

}  // namespace lorvex::download_image

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_DownloadImage(int32_t chip_type,
                                                               const LorvexSegment* segments,
                                                               uint32_t count, uint32_t flags,
                                                               const char* keep_path,
                                                               LorvexDownloadReport* report) {
  return lorvex::Guarded(lorvex::kNoMemory, [&]() -> int32_t {
    if (report == nullptr) return lorvex::kBadArgument;
    *report = {};
    if (segments == nullptr || count == 0) return lorvex::kBadArgument;
    lorvex::download_image::Job job(chip_type, {segments, count}, flags, keep_path, *report);
    return job.Run();
  });
}
