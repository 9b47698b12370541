#include "image_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "failure.h"

namespace lorvex::cli {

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
  throw Failure(EX_DATAERR, fmt::format("{} is not valid Intel HEX: line {}: {}. Check that the "
                                        "file is the image your build produced.",
                                        path, line, why));
}

}  // namespace

std::map<uint32_t, uint8_t> ParseHexBytes(const std::string& path, const std::string& text) {
  std::map<uint32_t, uint8_t> data;
  // The line that gave each byte, to name both lines of a conflict.
  std::map<uint32_t, size_t> given_on;
  uint32_t upper = 0;
  bool ended = false;
  size_t line_number = 0;
  size_t pos = 0;
  while (pos < text.size() && !ended) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
      BadHex(path, line_number, "not a record");
    }
    std::vector<uint8_t> bytes;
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
    const uint8_t* payload = bytes.data() + 4;
    switch (bytes[3]) {
      case 0x00:
        for (uint32_t i = 0; i < bytes[0]; ++i) {
          const uint32_t address = upper + ((offset + i) & 0xFFFF);
          const auto [at, fresh] = data.emplace(address, payload[i]);
          if (fresh) {
            given_on[address] = line_number;
          } else if (at->second != payload[i]) {
            BadHex(path, line_number,
                   fmt::format("address 0x{:08X} is given {:02X} here and {:02X} on line {}",
                               address, payload[i], at->second, given_on[address]));
          }
        }
        break;
      case 0x01:
        ended = true;
        break;
      case 0x02:
        if (bytes[0] != 2) BadHex(path, line_number, "wrong segment record");
        upper = static_cast<uint32_t>(payload[0] << 8 | payload[1]) << 4;
        break;
      case 0x04:
        if (bytes[0] != 2) BadHex(path, line_number, "wrong address record");
        upper = static_cast<uint32_t>(payload[0] << 8 | payload[1]) << 16;
        break;
      case 0x03:
      case 0x05:
        break;  // start addresses mean nothing to a flash image
      default:
        BadHex(path, line_number, "unknown record type");
    }
  }
  if (data.empty()) BadHex(path, line_number, "no data records");
  // A file cut short (a copy or a download that stopped) still parses record
  // by record; only the end record tells that it is whole.
  if (!ended)
    BadHex(path, line_number, "the file ends without an end-of-file record (:00000001FF)");
  return data;
}

namespace {

Image ParseHex(const std::string& path, const std::string& text) {
  const std::map<uint32_t, uint8_t> data = ParseHexBytes(path, text);
  Image image;
  const uint32_t base = data.begin()->first;
  const uint32_t size = data.rbegin()->first - base + 1;
  image.hex_base = base;
  image.bytes.assign(size, 0xFF);
  image.given.assign(size, false);
  for (const auto& [address, byte] : data) {
    image.bytes[address - base] = byte;
    image.given[address - base] = true;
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
    throw Failure(EX_NOINPUT,
                  fmt::format("Cannot read {}: no such file, or no permission to read it.", path));
  }
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (contents.empty()) {
    throw Failure(EX_DATAERR, fmt::format("{} is empty: there is nothing to write.", path));
  }
  return contents;
}

Image ReadImage(const std::string& path) {
  const std::string contents = ReadImageFile(path);
  if (IsHexName(path)) return ParseHex(path, contents);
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
