// SPDX-License-Identifier: MIT OR Apache-2.0
// The tool's image reader on any file content: LoadFlashImage, the reader of
// `lorvex flash` (ELF, Intel HEX or BIN, told by content), and ReadImage, the
// reader of `lorvex update` (HEX by the name, BIN otherwise) with the probe
// firmware's 512 KiB. Whatever the file holds, each either refuses it with
// EX_DATAERR and a sentence or gives an image that keeps the rules its
// callers rely on; and where both read a file as HEX they agree on every
// byte. A file's span is refused before it is laid out, so no input takes
// memory beyond its own size many times over (libFuzzer's memory limit
// catches one that does).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "cli/failure.h"
#include "cli/flash_image.h"
#include "cli/image_file.h"
#include "common/fuzz_check.h"
#include "common/scratch_folder.h"

namespace {

using lorvex::cli::FlashImage;
using lorvex::cli::Image;
using lorvex::cli::ImageKind;
using lorvex::cli::Segment;
using lorvex::fuzz::ScratchFolder;

// What `lorvex update` passes (kFirmwareCapacity in cli/commands.cpp).
constexpr uint64_t kFirmwareCapacity = 512 * 1024;

ScratchFolder& TheFolder() {
  static ScratchFolder folder;
  return folder;
}

// The reader's result, or nothing when it refused the file as the tool
// refuses a bad file: with EX_DATAERR and a sentence. Anything else it
// throws is a fault.
template <typename Read>
auto Refusable(const char* reader, const Read& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const lorvex::cli::Failure& failure) {
    FUZZ_CHECK(failure.exit_code() == EX_DATAERR, "%s refused with exit code %d: %s", reader,
               failure.exit_code(), failure.what());
    FUZZ_CHECK(std::strlen(failure.what()) > 0, "%s refused without a sentence", reader);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "%s threw %s", reader, e.what());
  }
  return std::nullopt;
}

void CheckFlash(const FlashImage& image, const uint8_t* data, size_t size) {
  const auto& segments = image.segments;
  FUZZ_CHECK(!segments.empty(), "%s image without segments", lorvex::cli::KindName(image.kind));
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    FUZZ_CHECK(!s.bytes.empty(), "segment %zu at 0x%08X is empty", i, s.address);
    FUZZ_CHECK(s.End() <= uint64_t{1} << 32, "segment %zu runs past 4 GiB", i);
    // Sorted, none overlapping and none adjacent to the next.
    FUZZ_CHECK(i == 0 || s.address > segments[i - 1].End(),
               "segment %zu at 0x%08X overlaps or touches the one before", i, s.address);
  }
  if (image.kind == ImageKind::kBin) {
    FUZZ_CHECK(segments.size() == 1 && segments[0].address == 0 &&
                   segments[0].bytes.size() == size &&
                   std::equal(segments[0].bytes.begin(), segments[0].bytes.end(), data),
               "a BIN image is not the file's bytes from address 0");
  }
}

void CheckUpdateBin(const std::optional<Image>& image, const uint8_t* data, size_t size) {
  FUZZ_CHECK(image.has_value() == (size > 0 && size <= kFirmwareCapacity),
             "BIN of %zu bytes: read %d", size, image.has_value());
  if (!image) return;
  FUZZ_CHECK(!image->hex_base, "BIN read with a HEX base");
  FUZZ_CHECK(
      image->bytes.size() == size && std::equal(image->bytes.begin(), image->bytes.end(), data),
      "BIN bytes not read as they are");
  FUZZ_CHECK(image->given.size() == size &&
                 std::all_of(image->given.begin(), image->given.end(), [](bool b) { return b; }),
             "a BIN byte not given");
}

void CheckUpdateHex(const Image& image) {
  FUZZ_CHECK(image.hex_base.has_value(), "HEX read without its base");
  FUZZ_CHECK(!image.bytes.empty() && image.bytes.size() <= kFirmwareCapacity,
             "HEX image of %zu bytes for firmware of at most %llu", image.bytes.size(),
             static_cast<unsigned long long>(kFirmwareCapacity));
  FUZZ_CHECK(image.given.size() == image.bytes.size(), "%zu bytes, %zu given marks",
             image.bytes.size(), image.given.size());
  FUZZ_CHECK(image.given.front() && image.given.back(),
             "a HEX image that neither starts nor ends with a byte the file gives");
  FUZZ_CHECK(uint64_t{*image.hex_base} + image.bytes.size() <= uint64_t{1} << 32,
             "HEX image runs past 4 GiB");
}

// The same file read as HEX by both readers: the same bytes at the same
// addresses, or an update refused only for its span.
void CheckAgreement(const FlashImage& flash, const std::optional<Image>& update) {
  const auto& segments = flash.segments;
  const uint64_t span = segments.back().End() - segments.front().address;
  FUZZ_CHECK(update.has_value() == (span <= kFirmwareCapacity),
             "HEX spanning %llu bytes: flash reads it, update %s",
             static_cast<unsigned long long>(span), update ? "reads it" : "refuses it");
  if (!update) return;
  FUZZ_CHECK(*update->hex_base == segments.front().address && update->bytes.size() == span,
             "update's image is not the span of flash's segments");
  size_t given = 0;
  for (const Segment& s : segments) {
    const uint64_t at = s.address - *update->hex_base;
    FUZZ_CHECK(std::equal(s.bytes.begin(), s.bytes.end(),
                          update->bytes.begin() + static_cast<std::ptrdiff_t>(at)),
               "the readers disagree on the bytes of the segment at 0x%08X", s.address);
    FUZZ_CHECK(std::all_of(update->given.begin() + static_cast<std::ptrdiff_t>(at),
                           update->given.begin() + static_cast<std::ptrdiff_t>(at + s.bytes.size()),
                           [](bool b) { return b; }),
               "update does not mark the segment at 0x%08X given", s.address);
    given += s.bytes.size();
  }
  FUZZ_CHECK(
      static_cast<size_t>(std::count(update->given.begin(), update->given.end(), true)) == given,
      "update marks bytes given that flash does not read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScratchFolder& folder = TheFolder();
  // The kind `lorvex flash` reads comes from the content; a .bin name lets
  // it read anything else as BIN.
  const std::string bin = folder.Write("image.bin", data, size);
  const std::string hex = folder.Write("image.hex", data, size);

  const std::optional<FlashImage> flash =
      Refusable("LoadFlashImage", [&] { return lorvex::cli::LoadFlashImage(bin); });
  const auto update = [](const std::string& path) {
    return Refusable("ReadImage", [&] {
      return lorvex::cli::ReadImage(path, kFirmwareCapacity, "the probe's firmware");
    });
  };
  const std::optional<Image> update_bin = update(bin);
  const std::optional<Image> update_hex = update(hex);

  if (flash) CheckFlash(*flash, data, size);
  CheckUpdateBin(update_bin, data, size);
  if (update_hex) CheckUpdateHex(*update_hex);
  if (flash && flash->kind == ImageKind::kHex) CheckAgreement(*flash, update_hex);
  return 0;
}
