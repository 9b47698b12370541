// SPDX-License-Identifier: MIT OR Apache-2.0
#include "image_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "failure.h"
#include "sentences.h"

namespace lorvex::cli {

using namespace fmt::literals;

namespace {

bool EndsWith(const std::string& path, std::string_view suffix) {
  if (path.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void BadHex(const std::string& path, size_t line, std::string_view why) {
  throw Failure(EX_DATAERR,
                fmt::format(sentences::kBadHex, "path"_a = path, "line"_a = line, "why"_a = why));
}

// A data record as read: where its bytes go, and where they wait in the
// pool of all the file's data bytes.
struct HexRecord {
  uint32_t address;
  uint8_t count;
  size_t line;
  size_t pool_at;
};

// Two different values for one address: the later line that gives one, and
// the address.
struct Clash {
  size_t line;
  uint32_t address;
  uint8_t value;
};

// The records, sorted by address, merged into runs. Fails naming both lines
// when two records give one address different values; of several such
// addresses, the one a line-by-line reading would have stopped at: the
// earliest line that gives an address a value other than the first line
// giving it did, and the first such byte of that line.
std::vector<HexRun> MergeRecords(const std::string& path, std::vector<HexRecord> records,
                                 const std::vector<uint8_t>& pool) {
  std::sort(records.begin(), records.end(), [](const HexRecord& a, const HexRecord& b) {
    return a.address != b.address ? a.address < b.address : a.line < b.line;
  });
  std::vector<HexRun> runs;
  // For the bytes from the current record's address on, the earliest line
  // seen giving each, by the low 8 bits of its address: the records come by
  // address and hold at most 255 bytes, so no byte below the current record
  // is looked at again, and the 255 from it on differ in those bits.
  std::array<size_t, 256> lines{};
  std::optional<Clash> first_clash;
  const auto clash = [&](size_t line, uint32_t address, uint8_t value) {
    if (!first_clash || line < first_clash->line ||
        (line == first_clash->line && address < first_clash->address)) {
      first_clash = Clash{line, address, value};
    }
  };
  for (const HexRecord& r : records) {
    if (r.count == 0) continue;
    if (runs.empty() || r.address > runs.back().End()) runs.push_back({r.address, {}});
    HexRun& run = runs.back();
    const uint8_t* data = pool.data() + r.pool_at;
    const auto from = static_cast<size_t>(r.address - run.address);
    for (size_t i = 0; i < r.count; ++i) {
      const size_t at = from + i;
      const auto address = static_cast<uint32_t>(run.address + at);
      size_t& line = lines[address & 0xFF];
      if (at == run.bytes.size()) {
        run.bytes.push_back(data[i]);
        line = r.line;
        continue;
      }
      if (run.bytes[at] != data[i]) {
        // The later of the two lines is the one that breaks the rule.
        if (r.line > line) {
          clash(r.line, address, data[i]);
        } else {
          clash(line, address, run.bytes[at]);
        }
      }
      if (r.line < line) {
        line = r.line;
        run.bytes[at] = data[i];
      }
    }
  }
  if (first_clash) {
    // The first line that gave the address: the one a reader going line by
    // line would have kept.
    const HexRecord* first = nullptr;
    for (const HexRecord& r : records) {
      if (r.address <= first_clash->address &&
          first_clash->address < uint64_t{r.address} + r.count &&
          (first == nullptr || r.line < first->line)) {
        first = &r;
      }
    }
    const uint8_t earlier = pool[first->pool_at + (first_clash->address - first->address)];
    BadHex(path, first_clash->line,
           fmt::format("address 0x{:08X} is given {:02X} here and {:02X} on line {}",
                       first_clash->address, first_clash->value, earlier, first->line));
  }
  return runs;
}

}  // namespace

std::vector<HexRun> ParseHexBytes(const std::string& path, const std::string& text) {
  std::vector<HexRecord> records;
  std::vector<uint8_t> pool;
  bool ended = false;
  size_t line_number = 0;
  try {
    // Extended linear (type 04) and extended segment (type 02) addresses,
    // already shifted; a data record's address is their sum with its own.
    uint64_t upper = 0;
    uint64_t segment = 0;
    size_t pos = 0;
    std::vector<uint8_t> bytes;
    while (pos < text.size() && !ended) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      pos = end + 1;
      ++line_number;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (line.empty()) continue;
      if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
        BadHex(path, line_number, "not a record");
      }
      bytes.clear();
      for (size_t i = 1; i < line.size(); i += 2) {
        const int high = HexDigit(line[i]);
        const int low = HexDigit(line[i + 1]);
        if (high < 0 || low < 0) BadHex(path, line_number, "not a hex digit");
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
      }
      if (bytes.size() != bytes[0] + 5u) BadHex(path, line_number, "wrong record length");
      uint8_t sum = 0;
      for (const uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
      if (sum != 0) BadHex(path, line_number, "wrong checksum");
      const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
      const uint8_t count = bytes[0];
      const uint8_t* payload = bytes.data() + 4;
      switch (bytes[3]) {
        case 0x00: {
          // Summed in 64 bits: a record must not wrap round to address 0.
          const uint64_t address = upper + segment + offset;
          if (address + count > uint64_t{1} << 32 || address > 0xFFFFFFFF) {
            BadHex(path, line_number,
                   fmt::format("its data from 0x{:X} on ({} byte{}) runs past 0xFFFFFFFF, "
                               "the end of the address space",
                               address, count, count == 1 ? "" : "s"));
          }
          records.push_back({static_cast<uint32_t>(address), count, line_number, pool.size()});
          pool.insert(pool.end(), payload, payload + count);
          break;
        }
        case 0x01:
          ended = true;
          break;
        case 0x02:
          if (count != 2) BadHex(path, line_number, "wrong segment record");
          segment = uint64_t{static_cast<uint32_t>(payload[0] << 8 | payload[1])} << 4;
          break;
        case 0x04:
          if (count != 2) BadHex(path, line_number, "wrong address record");
          upper = uint64_t{static_cast<uint32_t>(payload[0] << 8 | payload[1])} << 16;
          break;
        case 0x03:
        case 0x05:
          break;  // start addresses mean nothing to a flash image
        default:
          BadHex(path, line_number, "unknown record type");
      }
    }
  } catch (const Failure&) {
    // A clash on an earlier line is what a line-by-line reading meets first.
    MergeRecords(path, std::move(records), pool);
    throw;
  }
  std::vector<HexRun> runs = MergeRecords(path, std::move(records), pool);
  if (runs.empty()) BadHex(path, line_number, "no data records");
  // A file cut short (a copy or a download that stopped) still parses record
  // by record; only the end record tells that it is whole.
  if (!ended)
    BadHex(path, line_number, "the file ends without an end-of-file record (:00000001FF)");
  return runs;
}

namespace {

Image ParseHex(const std::string& path, const std::string& text, uint64_t max_span,
               std::string_view what) {
  const std::vector<HexRun> runs = ParseHexBytes(path, text);
  const uint32_t base = runs.front().address;
  const uint64_t end = runs.back().End();
  const uint64_t span = end - base;
  // Refused before the image is laid out: a file of two bytes may span 4 GiB.
  if (span > max_span) {
    throw Failure(EX_DATAERR,
                  fmt::format(sentences::kHexFirmwareTooWide, "path"_a = path, "width"_a = span,
                              "first"_a = fmt::format("0x{:08X}", base),
                              "last"_a = fmt::format("0x{:08X}", end - 1), "what"_a = what,
                              "capacity"_a = max_span));
  }
  Image image;
  image.hex_base = base;
  image.bytes.assign(static_cast<size_t>(span), 0xFF);
  image.given.assign(static_cast<size_t>(span), false);
  for (const HexRun& run : runs) {
    const auto at = static_cast<size_t>(run.address - base);
    std::copy(run.bytes.begin(), run.bytes.end(),
              image.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill_n(image.given.begin() + static_cast<std::ptrdiff_t>(at), run.bytes.size(), true);
  }
  return image;
}

}  // namespace

bool IsHexName(const std::string& path) {
  return EndsWith(path, ".hex") || EndsWith(path, ".ihex");
}

bool IsBinName(const std::string& path) {
  return EndsWith(path, ".bin");
}

std::string ReadImageFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw Failure(EX_NOINPUT, fmt::format("{} is a folder, not an image file. Name the file "
                                          "itself.",
                                          path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Failure(EX_NOINPUT, fmt::format(sentences::kCannotRead, "path"_a = path));
  }
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (contents.empty()) {
    throw Failure(EX_DATAERR, fmt::format(sentences::kEmptyImage, "path"_a = path));
  }
  return contents;
}

Image ReadImage(const std::string& path, uint64_t max_span, std::string_view what) {
  const std::string contents = ReadImageFile(path);
  if (IsHexName(path)) return ParseHex(path, contents, max_span, what);
  if (contents.size() > max_span) {
    throw Failure(EX_DATAERR, fmt::format(sentences::kFirmwareTooLarge, "path"_a = path,
                                          "size"_a = contents.size(), "what"_a = what,
                                          "capacity"_a = max_span));
  }
  Image image;
  image.bytes.assign(contents.begin(), contents.end());
  image.given.assign(image.bytes.size(), true);
  return image;
}

namespace {

[[noreturn]] void FailToWrite(const std::string& path) {
  throw Failure(EX_CANTCREAT, fmt::format("Cannot write {}: check that its folder exists and "
                                          "that you may write there.",
                                          path));
}

}  // namespace

ImageWriter::ImageWriter(const std::string& path, uint32_t address)
    : path_(path), hex_(IsHexName(path)), next_(address) {
  if (!hex_ && !IsBinName(path)) {
    throw Failure(EX_USAGE, fmt::format("Cannot tell the format of {}: name the output file "
                                        "*.bin for raw bytes or *.hex for Intel HEX.",
                                        path));
  }
  file_.open(path, std::ios::binary | std::ios::trunc);
  if (!file_) FailToWrite(path_);
}

ImageWriter::~ImageWriter() {
  // A file left without its end is no image: it goes.
  if (!finished_) {
    file_.close();
    std::remove(path_.c_str());
  }
}

namespace {

void AppendRecord(std::string& out, uint8_t type, uint16_t offset, const uint8_t* data,
                  uint32_t count, std::string_view line_end) {
  uint8_t sum = static_cast<uint8_t>(count + (offset >> 8) + (offset & 0xFF) + type);
  out += fmt::format(":{:02X}{:04X}{:02X}", count, offset, type);
  for (uint32_t i = 0; i < count; ++i) {
    out += fmt::format("{:02X}", data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  out += fmt::format("{:02X}{}", static_cast<uint8_t>(-sum), line_end);
}

}  // namespace

void ImageWriter::Record(uint8_t type, uint16_t offset, const uint8_t* data, uint32_t count) {
  std::string out;
  AppendRecord(out, type, offset, data, count, "\n");
  file_ << out;
}

void ImageWriter::Write(const uint8_t* bytes, size_t count) {
  if (!hex_) {
    file_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  } else {
    constexpr uint32_t kPerRecord = 16;
    for (size_t i = 0; i < count;) {
      const uint32_t at = next_;
      if (!upper_ || at >> 16 != *upper_) {
        upper_ = at >> 16;
        const uint8_t high[2] = {static_cast<uint8_t>(*upper_ >> 8), static_cast<uint8_t>(*upper_)};
        Record(0x04, 0, high, 2);
      }
      // A record never crosses a 64 KiB boundary.
      const auto n = static_cast<uint32_t>(
          std::min<uint64_t>({kPerRecord, count - i, 0x10000 - (at & 0xFFFF)}));
      Record(0x00, static_cast<uint16_t>(at & 0xFFFF), bytes + i, n);
      i += n;
      next_ += n;
    }
  }
  if (!file_) FailToWrite(path_);
}

void ImageWriter::Finish() {
  if (hex_) Record(0x01, 0, nullptr, 0);
  file_.close();
  if (!file_) FailToWrite(path_);
  finished_ = true;
}

std::string HexCopy(const Image& image) {
  constexpr uint32_t kPerRecord = 16;
  std::string out;
  const uint32_t base = image.hex_base.value_or(0);
  std::optional<uint32_t> upper;
  for (size_t at = 0; at < image.bytes.size();) {
    if (!image.given[at]) {
      ++at;
      continue;
    }
    const auto address = static_cast<uint32_t>(base + at);
    if (upper != address >> 16) {
      upper = address >> 16;
      const uint8_t high[2] = {static_cast<uint8_t>(*upper >> 8), static_cast<uint8_t>(*upper)};
      AppendRecord(out, 0x04, 0, high, 2, "\r\n");
    }
    // A run of given bytes, never across a 64 KiB boundary.
    size_t n = 0;
    while (n < kPerRecord && at + n < image.bytes.size() && image.given[at + n] &&
           ((address + n) & 0xFFFF) >= (address & 0xFFFF)) {
      ++n;
    }
    AppendRecord(out, 0x00, static_cast<uint16_t>(address), image.bytes.data() + at,
                 static_cast<uint32_t>(n), "\r\n");
    at += n;
  }
  AppendRecord(out, 0x01, 0, nullptr, 0, "\r\n");
  return out;
}

}  // namespace lorvex::cli
