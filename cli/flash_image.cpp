#include "flash_image.h"

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "failure.h"
#include "image_file.h"

namespace lorvex::cli {

namespace {

[[noreturn]] void BadElf(const std::string& path, std::string_view why) {
  throw Failure(EX_DATAERR, fmt::format("{} is not an ELF image the tool can program: {}. Check "
                                        "that the file is the image your build produced.",
                                        path, why));
}

bool IsElf(const std::string& contents) {
  return contents.size() >= 4 && contents.compare(0, 4,
                                                  "\x7F"
                                                  "ELF") == 0;
}

// Intel HEX is printable text whose first record starts the file (blank
// lines aside); anything else with a HEX name is no HEX file at all.
bool LooksLikeHex(const std::string& contents) {
  const size_t first = contents.find_first_not_of("\r\n \t");
  if (first == std::string::npos || contents[first] != ':') return false;
  return std::all_of(contents.begin(), contents.end(), [](char c) {
    return c == ':' || c == '\r' || c == '\n' || c == ' ' || c == '\t' ||
           std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Merges a sorted run of segments where one ends where the next begins, so
// that the ranges a user reads do not depend on how a tool cut its records.
std::vector<Segment> Coalesce(std::vector<Segment> segments) {
  std::vector<Segment> out;
  for (Segment& s : segments) {
    if (!out.empty() && out.back().End() == s.address) {
      out.back().bytes.insert(out.back().bytes.end(), s.bytes.begin(), s.bytes.end());
    } else {
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<Segment> HexSegments(const std::string& path, const std::string& contents) {
  const std::map<uint32_t, uint8_t> data = ParseHexBytes(path, contents);
  std::vector<Segment> segments;
  for (const auto& [address, byte] : data) {
    if (segments.empty() || segments.back().End() != address) segments.push_back({address, {}});
    segments.back().bytes.push_back(byte);
  }
  return segments;
}

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

std::vector<Segment> ElfSegments(const std::string& path, std::string& contents) {
  if (elf_version(EV_CURRENT) == EV_NONE) BadElf(path, "libelf refuses its own version");
  const std::unique_ptr<Elf, ElfCloser> elf(elf_memory(contents.data(), contents.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) BadElf(path, "its header is truncated");
  size_t ident_size = 0;
  const char* ident = elf_getident(elf.get(), &ident_size);
  if (ident == nullptr || ident_size < EI_NIDENT) BadElf(path, "its header is truncated");
  if (ident[EI_CLASS] != ELFCLASS32) {
    BadElf(path, ident[EI_CLASS] == ELFCLASS64
                     ? "it is built for a 64-bit machine; the targets take 32-bit images"
                     : "its class is neither 32- nor 64-bit");
  }
  if (ident[EI_DATA] != ELFDATA2LSB) {
    BadElf(path, ident[EI_DATA] == ELFDATA2MSB
                     ? "it is built for a big-endian machine; the targets are little-endian"
                     : "its byte order is unknown");
  }
  const Elf32_Ehdr* header = elf32_getehdr(elf.get());
  if (header == nullptr) BadElf(path, fmt::format("its header is truncated ({})", elf_errmsg(-1)));
  if (header->e_type != ET_EXEC) {
    BadElf(path, header->e_type == ET_REL ? "it is an object file; link it into an executable"
                                          : "it is not an executable");
  }
  size_t count = 0;
  if (elf_getphdrnum(elf.get(), &count) != 0) {
    BadElf(path, fmt::format("its program headers are unreadable ({})", elf_errmsg(-1)));
  }
  const Elf32_Phdr* table = count == 0 ? nullptr : elf32_getphdr(elf.get());
  if (count != 0 && table == nullptr) {
    BadElf(path, fmt::format("its program headers are truncated ({})", elf_errmsg(-1)));
  }
  std::vector<Segment> segments;
  for (size_t i = 0; i < count; ++i) {
    const Elf32_Phdr& p = table[i];
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;
    if (static_cast<uint64_t>(p.p_offset) + p.p_filesz > contents.size()) {
      BadElf(path, fmt::format("the file is truncated: segment {} needs bytes up to offset {} of "
                               "a file of {}",
                               i, static_cast<uint64_t>(p.p_offset) + p.p_filesz, contents.size()));
    }
    if (static_cast<uint64_t>(p.p_paddr) + p.p_filesz > (uint64_t{1} << 32)) {
      BadElf(path, fmt::format("segment {} runs past the end of the address space", i));
    }
    const auto from = contents.begin() + static_cast<std::ptrdiff_t>(p.p_offset);
    segments.push_back({p.p_paddr,
                        std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(p.p_filesz)),
                        p.p_offset == 0});
  }
  if (segments.empty()) BadElf(path, "it has no loadable segment with contents");
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.address < b.address; });
  for (size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].address < segments[i - 1].End()) {
      BadElf(path, fmt::format("two loadable segments overlap at 0x{:08X}", segments[i].address));
    }
  }
  return segments;
}

}  // namespace

const char* KindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::kHex:
      return "hex";
    case ImageKind::kElf:
      return "elf";
    case ImageKind::kBin:
      break;
  }
  return "bin";
}

FlashImage LoadFlashImage(const std::string& path) {
  // libelf reads the image in place, through a writable buffer.
  std::string contents = ReadImageFile(path);
  FlashImage image;
  if (IsElf(contents)) {
    image.kind = ImageKind::kElf;
    image.segments = ElfSegments(path, contents);
  } else if (LooksLikeHex(contents)) {
    image.kind = ImageKind::kHex;
    image.segments = HexSegments(path, contents);
  } else if (IsBinName(path)) {
    image.segments.push_back({0, std::vector<uint8_t>(contents.begin(), contents.end())});
  } else {
    throw Failure(EX_DATAERR, fmt::format("{} is of no kind the tool knows: expected an ELF "
                                          "executable, Intel HEX text or a raw image named "
                                          "*.bin.",
                                          path));
  }
  image.segments = Coalesce(std::move(image.segments));
  return image;
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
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

}  // namespace lorvex::cli
