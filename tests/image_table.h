// SPDX-License-Identifier: MIT OR Apache-2.0
// The image table: the image files under tests/images/ and what each reader
// makes of them, as its manifest.json says (its "about" tells how a row is
// written). The tool's reader, the library's loader and the Python package's
// reader all run against this one table.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvex::test::image_table {

// A run of bytes from an address (a reader's image) or an offset (the
// library's buffer) on.
struct Run {
  uint32_t at = 0;
  std::vector<uint8_t> bytes;
  bool elf_header = false;
  uint64_t End() const { return uint64_t{at} + bytes.size(); }
};

// What the tool's reader and the Python package's make of a file.
struct Expected {
  std::optional<std::string> refused;  // the sentence from just after the path on
  std::string kind;                    // "bin", "hex" or "elf"
  std::vector<Run> runs;
};

// What the library's loader makes of a file.
struct Library {
  std::optional<std::string> refused;  // malformed, too_large, empty, unknown_kind
  bool bin = false;                    // the file's own bytes from offset 0
  std::vector<Run> placed;
  uint32_t length = 0;
  uint32_t start = 0;
};

struct Row {
  std::string file;  // its name, which is what the library goes by
  std::string path;
  std::string contents;
  Expected expected;
  Library library;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Number(const nlohmann::json& text) {
  return static_cast<uint32_t>(std::stoul(text.get<std::string>(), nullptr, 16));
}

inline std::vector<uint8_t> Bytes(const std::string& digits) {
  if (digits.size() % 2 != 0) throw std::runtime_error("odd number of hex digits: " + digits);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Every row of the manifest in `folder`, each with its file's contents.
inline std::vector<Row> Rows(const std::string& folder = LORVEX_IMAGE_TABLE_DIR) {
  const nlohmann::json manifest = nlohmann::json::parse(ReadFile(folder + "/manifest.json"));
  std::vector<Row> rows;
  for (const nlohmann::json& r : manifest.at("rows")) {
    Row row;
    row.file = r.at("file").get<std::string>();
    row.path = folder + "/" + row.file;
    row.contents = ReadFile(row.path);
    const nlohmann::json& e = r.at("expected");
    if (e.contains("refused")) {
      row.expected.refused = e["refused"].get<std::string>();
    } else {
      row.expected.kind = e.at("kind").get<std::string>();
      for (const nlohmann::json& j : e.at("runs")) {
        Run run{Number(j.at("at")), {}, j.value("elf_header", false)};
        if (j.contains("file")) {
          const auto from = row.contents.begin() + j["file"][0].get<std::ptrdiff_t>();
          run.bytes.assign(from, from + j["file"][1].get<std::ptrdiff_t>());
        } else {
          run.bytes = Bytes(j.at("data").get<std::string>());
        }
        row.expected.runs.push_back(std::move(run));
      }
    }
    const nlohmann::json& l = r.at("library");
    if (l.contains("refused")) {
      row.library.refused = l["refused"].get<std::string>();
    } else if (l.contains("bin")) {
      row.library.bin = true;
    } else {
      for (const nlohmann::json& p : l.at("placed")) {
        row.library.placed.push_back({Number(p.at(0)), Bytes(p.at(1).get<std::string>())});
      }
      row.library.length = Number(l.at("length"));
      row.library.start = Number(l.at("start"));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The bytes of `runs` from the first to the end of the last, 0xFF between
// them; and which of them the runs give.
inline std::vector<uint8_t> Flat(const std::vector<Run>& runs) {
  std::vector<uint8_t> flat(static_cast<size_t>(runs.back().End() - runs.front().at), 0xFF);
  for (const Run& r : runs) {
    std::copy(r.bytes.begin(), r.bytes.end(), flat.begin() + (r.at - runs.front().at));
  }
  return flat;
}
inline std::vector<bool> Given(const std::vector<Run>& runs) {
  std::vector<bool> given(static_cast<size_t>(runs.back().End() - runs.front().at), false);
  for (const Run& r : runs) {
    std::fill_n(given.begin() + (r.at - runs.front().at), r.bytes.size(), true);
  }
  return given;
}

}  // namespace lorvex::test::image_table
