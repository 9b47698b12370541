// SPDX-License-Identifier: MIT OR Apache-2.0
// `lorvex flash` with the images toolchains write: ELF executables, Intel HEX
// from objcopy (CR LF) and from srec_cat (LF, other record lengths, segment
// addresses), all built here from one program and programmed into the
// simulated target, whose flash the tool reads back to verify. And the
// tool's reader itself, built in: the image table's files read as the table
// says, and files too wide for their use refused before they are laid out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "cli/failure.h"
#include "cli/flash_image.h"
#include "cli/image_file.h"
#include "image_table.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

struct Toolchain {
  const char* name;
  std::string as;
  std::string ld;
  std::string objcopy;
  std::vector<std::string> as_flags;
  std::vector<std::string> ld_flags;
};

const Toolchain kToolchains[] = {
    {"riscv",
     LORVEX_RISCV_AS,
     LORVEX_RISCV_LD,
     LORVEX_RISCV_OBJCOPY,
     {"-march=rv32i", "-mabi=ilp32"},
     {"-m", "elf32lriscv"}},
    {"arm", LORVEX_ARM_AS, LORVEX_ARM_LD, LORVEX_ARM_OBJCOPY, {"-mthumb"}, {}},
};

// Where a program's code runs from, and where its initialised data is kept
// in flash (copied to RAM at 0x20000000 when it starts).
struct Layout {
  int chip;
  uint32_t text_at;
  size_t text_size;
  uint32_t data_at;
  size_t data_size;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImageFormats : public ::testing::Test {
 protected:
  // Runs a build step, failing the test with its output when it fails.
  void Step(const std::vector<std::string>& args) {
    ASSERT_FALSE(args.front().empty()) << "a toolchain program is missing: install the cross "
                                          "binutils and srecord (scripts/lib.sh lists them)";
    const Outcome run = RunProgram(args);
    ASSERT_EQ(run.exit_code, 0) << args.front() << ": " << run.err;
  }

  // Assembles and links a program whose code and data are the given bytes,
  // with `extra` flags for both steps; returns the executable's path.
  std::string Link(const Toolchain& t, const Layout& l, const std::string& name,
                   const std::vector<std::string>& extra = {}, bool data_in_flash = true) {
    folder_.Write(name + "_text.bin", Pattern(l.text_size, 1));
    folder_.Write(name + "_data.bin", Pattern(l.data_size, 7));
    const std::string dir = folder_.path().string() + "/";
    const std::string source =
        folder_.Write(name + ".s", ".section .text\n.incbin \"" + dir + name + "_text.bin\"\n" +
                                       ".section .data\n.incbin \"" + dir + name + "_data.bin\"\n" +
                                       ".section .bss\n.space 64\n");
    const std::string script = folder_.Write(
        name + ".ld",
        Format("SECTIONS {\n  .text 0x%08X : { *(.text) }\n", l.text_at) +
            (data_in_flash ? Format("  .data 0x20000000 : AT(0x%08X) { *(.data) }\n", l.data_at)
                           : std::string("  .data 0x20000000 : { *(.data) }\n")) +
            "  .bss : { *(.bss) }\n}\n");
    const std::string object = dir + name + ".o";
    const std::string elf = dir + name + ".elf";
    std::vector<std::string> as{t.as};
    as.insert(as.end(), t.as_flags.begin(), t.as_flags.end());
    as.insert(as.end(), extra.begin(), extra.end());
    as.insert(as.end(), {"-o", object, source});
    Step(as);
    std::vector<std::string> ld{t.ld};
    ld.insert(ld.end(), t.ld_flags.begin(), t.ld_flags.end());
    ld.insert(ld.end(), extra.begin(), extra.end());
    ld.insert(ld.end(), {"-T", script, "-o", elf, object});
    Step(ld);
    return elf;
  }

  std::string ObjcopyHex(const Toolchain& t, const std::string& elf, const std::string& name) {
    const std::string hex = (folder_.path() / name).string();
    Step({t.objcopy, "-O", "ihex", elf, hex});
    return hex;
  }

  std::string SrecCatHex(const std::string& from_hex, const std::string& name,
                         const std::vector<std::string>& options) {
    const std::string hex = (folder_.path() / name).string();
    std::vector<std::string> args{LORVEX_SREC_CAT, from_hex, "-intel", "-o", hex, "-intel"};
    args.insert(args.end(), options.begin(), options.end());
    Step(args);
    return hex;
  }

  static std::string Format(const char* format, uint32_t value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }

  TempFolder folder_;
};

// What the flash holds after any image of the program on an erased chip: the
// code, the gap up to the data still erased, then the data.
std::vector<uint8_t> FlashContents(const Layout& l) {
  std::vector<uint8_t> flat = Pattern(l.text_size, 1);
  flat.resize(l.data_at - l.text_at, 0xFF);
  const std::vector<uint8_t> data = Pattern(l.data_size, 7);
  flat.insert(flat.end(), data.begin(), data.end());
  return flat;
}

TEST_F(ImageFormats, EveryFormatOfOneProgramWritesTheSameFlash) {
  // Flash in the 0x08000000 window (linear address records), and flash at 0
  // with the data past 64 KiB (segment address records reach it).
  const Layout layouts[] = {{5, 0x08000000, 1000, 0x08001000, 300},
                            {2, 0x00000000, 70000, 0x00011200, 300}};
  for (const Toolchain& t : kToolchains) {
    for (const Layout& l : layouts) {
      SCOPED_TRACE(std::string(t.name) + " chip " + std::to_string(l.chip));
      const std::string name = std::string(t.name) + std::to_string(l.chip);
      const std::string elf = Link(t, l, name);
      const std::string crlf = ObjcopyHex(t, elf, name + ".hex");
      const bool segmented = l.data_at + l.data_size <= 0x100000;
      const std::vector<std::string> address_option{segmented ? "-address-length=3"
                                                              : "-address-length=4"};
      auto srec_options = [&](const char* size) {
        std::vector<std::string> o{"-obs=" + std::string(size)};
        o.insert(o.end(), address_option.begin(), address_option.end());
        return o;
      };
      const std::string lf16 = SrecCatHex(crlf, name + "_16.hex", srec_options("16"));
      const std::string lf255 = SrecCatHex(crlf, name + "_255.hex", srec_options("255"));
      ASSERT_NE(ReadFile(crlf).find("\r\n"), std::string::npos);
      ASSERT_EQ(ReadFile(lf255).find('\r'), std::string::npos);
      ASSERT_NE(ReadFile(lf255).find(segmented ? ":02000002" : ":02000004"), std::string::npos);
      // The kind is told by content, whatever the name says.
      const std::string renamed_elf = folder_.Write(name + "_firmware", ReadFile(elf));
      const std::string renamed_hex = folder_.Write(name + "_hex.bin", ReadFile(lf16));
      std::string unended = ReadFile(lf255);
      unended.pop_back();
      const std::string last_line_unended = folder_.Write(name + "_unended.hex", unended);
      const std::vector<uint8_t> expected = FlashContents(l);
      const std::string bin = folder_.Write(name + ".bin", expected);

      const std::map<std::string, std::string> env{
          {"LORVEX_SIM_CHIP_TYPE", std::to_string(l.chip)}};
      const Outcome reference =
          Lorvex({"--json", "flash", "--chip", std::to_string(l.chip), bin}, env);
      ASSERT_EQ(reference.exit_code, 0) << reference.out;
      const nlohmann::json flashed = reference.Json()["flash"];
      ASSERT_EQ(flashed["verified"], true);
      // Written up to the end of the last 4 KiB block the image touches.
      ASSERT_EQ(flashed["bytes"], (expected.size() + 4095) / 4096 * 4096);
      const nlohmann::json segments = {{{"address", l.text_at}, {"bytes", l.text_size}},
                                       {{"address", l.data_at}, {"bytes", l.data_size}}};
      const struct {
        std::string path;
        const char* format;
      } images[] = {{elf, "elf"},
                    {crlf, "hex"},
                    {lf16, "hex"},
                    {lf255, "hex"},
                    {renamed_elf, "elf"},
                    {renamed_hex, "hex"},
                    {last_line_unended, "hex"}};
      for (const auto& image : images) {
        SCOPED_TRACE(image.path);
        const std::string before = ReadFile(image.path);
        const Outcome run =
            Lorvex({"--json", "flash", "--chip", std::to_string(l.chip), image.path}, env);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const nlohmann::json f = run.Json()["flash"];
        EXPECT_EQ(f["format"], image.format);
        EXPECT_EQ(f["segments"], segments);
        EXPECT_EQ(f["bytes"], flashed["bytes"]);
        EXPECT_EQ(f["crc32"], flashed["crc32"]);
        EXPECT_EQ(f["verified"], true);
        EXPECT_EQ(ReadFile(image.path), before);
      }
    }
  }
}

TEST_F(ImageFormats, FlashPrintsTheRangesItLoadedBeforeWriting) {
  const Layout l{5, 0x08000000, 1000, 0x08001000, 300};
  const std::string elf = Link(kToolchains[0], l, "program");
  const Outcome run = Lorvex({"flash", "--chip", "5", elf});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Loaded " + elf +
                         " (elf): 0x08000000..0x080003E7 (1000 bytes), 0x08001000..0x0800112B "
                         "(300 bytes).\nKeeping the flash outside the image: read 7192 bytes to "
                         "write back with it.\nWrote 8192 bytes at 0x08000000.\nVerified 8192 "
                         "bytes.\n");
}

// Downloads start at the start of flash and erase what they program: the
// flash below an image and after it keeps what it held (a boot loader below
// an application survives), unless the user gives it up for speed.
TEST_F(ImageFormats, FlashKeepsWhatLiesOutsideTheImage) {
  const std::vector<uint8_t> old = Pattern(0x3000, 5);
  const std::vector<uint8_t> data = Pattern(64, 3);
  const std::string before = folder_.Write("before.bin", old);
  const std::string hex = folder_.Write("high.hex", HexImage(0x08001000, data));
  const std::string back = (folder_.path() / "back.bin").string();
  for (const bool preserve : {true, false}) {
    SCOPED_TRACE(preserve ? "kept" : "--no-preserve");
    const std::map<std::string, std::string> rig = {
        {"LORVEX_SIM_STATE", (folder_.path() / (preserve ? "rig1" : "rig2")).string()}};
    ASSERT_EQ(Lorvex({"-q", "flash", "--chip", "5", before}, rig).exit_code, 0);
    std::vector<std::string> args{"--json", "flash", "--chip", "5", hex};
    if (!preserve) args.emplace_back("--no-preserve");
    const Outcome run = Lorvex(args, rig);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.Json()["flash"]["verified"], true);
    EXPECT_EQ(run.Json()["flash"]["preserved"], preserve);
    ASSERT_EQ(Lorvex({"-q", "read", "0x08000000", "0x3000", "-o", back}, rig).exit_code, 0);
    const std::string flash = ReadFile(back);
    ASSERT_EQ(flash.size(), old.size());
    std::string expected(old.begin(), old.end());
    expected.replace(0x1000, data.size(), std::string(data.begin(), data.end()));
    if (preserve) {
      EXPECT_TRUE(flash == expected) << "the flash around the image changed";
    } else {
      // Below the image the download erased; the image and the flash past
      // the blocks it erased are as expected.
      EXPECT_EQ(flash.substr(0, 0x1000), std::string(0x1000, '\xFF'));
      EXPECT_TRUE(flash.substr(0x1000, 64) == expected.substr(0x1000, 64));
      EXPECT_TRUE(flash.substr(0x2000) == expected.substr(0x2000));
    }
  }
}

// Without a probe on the bus, reaching for one would fail with exit code 69:
// these images are refused before.
TEST_F(ImageFormats, BrokenImagesAreRefusedBeforeTheProbeIsUsed) {
  const Layout l{5, 0x08000000, 1000, 0x08001000, 300};
  const Toolchain& riscv = kToolchains[0];
  const Toolchain& arm = kToolchains[1];
  const std::string elf = ReadFile(Link(riscv, l, "good"));
  std::string bad_checksum =
      ReadFile(ObjcopyHex(riscv, (folder_.path() / "good.elf").string(), "good.hex"));
  const size_t second_record = bad_checksum.find(":10");
  bad_checksum[second_record + 9] = bad_checksum[second_record + 9] == '0' ? '1' : '0';

  Toolchain riscv64 = riscv;
  riscv64.as_flags = {"-march=rv64i", "-mabi=lp64"};
  riscv64.ld_flags = {"-m", "elf64lriscv"};
  const std::vector<std::string> update{"update", "--yes"};
  const struct {
    const char* name;
    std::string path;
    const char* sentence;
    std::vector<std::string> command = {"flash", "--chip", "5"};
  } cases[] = {
      {"header cut short", folder_.Write("short.elf", elf.substr(0, 40)), "header is truncated"},
      // The program header table starts right after the 52-byte header.
      {"program headers cut short", folder_.Write("table.elf", elf.substr(0, 60)),
       "program headers are truncated"},
      {"segment cut short", folder_.Write("cut.elf", elf.substr(0, 0x1000 + 500)),
       "the file is truncated"},
      {"64-bit", Link(riscv64, l, "wide"), "built for a 64-bit machine"},
      {"big-endian", Link(arm, l, "big", {"-EB"}), "built for a big-endian machine"},
      {"object file", (folder_.path() / "good.o").string(), "object file"},
      {"hex checksum", folder_.Write("bad.hex", bad_checksum), "line 2: wrong checksum"},
      {"unknown kind", folder_.Write("firmware", std::string("\x01\x02\x03 not an image")),
       "expected an ELF executable, Intel HEX text or a raw image named *.bin"},
      {"hex record past 4 GiB",
       folder_.Write("past.hex", HexUpper(0xFFFF) + HexRecord(0, 0xFFFE, {1, 2, 3}) + HexEnd()),
       "line 2: its data from 0xFFFFFFFE on (3 bytes) runs past 0xFFFFFFFF, the end of the "
       "address space"},
      {"hex address past 4 GiB from segment and upper added",
       folder_.Write("sum.hex",
                     HexUpper(0xFFFF) + HexSegment(0x1000) + HexRecord(0, 0, {1}) + HexEnd()),
       "line 3: its data from 0x100000000 on (1 byte) runs past 0xFFFFFFFF"},
      // Laid out from the first to the last, this file once took 0 bytes
      // (the span wrapped round) and the tool wrote past them.
      {"update with bytes at 0 and 0xFFFFFFFF",
       folder_.Write("ends.hex", HexRecord(0, 0, {0x11}) + HexUpper(0xFFFF) +
                                     HexRecord(0, 0xFFFF, {0x22}) + HexEnd()),
       "ends.hex spans 4294967296 bytes, from 0x00000000 to 0xFFFFFFFF; the probe's firmware "
       "is at most 524288 bytes. Check that it is the probe's firmware.",
       update},
      {"update one byte wider than the probe's firmware",
       folder_.Write("wide.hex",
                     HexRecord(0, 0, {0x11}) + HexUpper(8) + HexRecord(0, 0, {0x22}) + HexEnd()),
       "spans 524289 bytes, from 0x00000000 to 0x00080000", update},
      {"update with a hex record past 4 GiB",
       folder_.Write("past_update.hex", HexUpper(0xFFFF) + HexRecord(0, 0xFFFF, {1, 2}) + HexEnd()),
       "line 2: its data from 0xFFFFFFFF on (2 bytes) runs past 0xFFFFFFFF", update},
      {"update of a bin wider than the probe's firmware",
       folder_.Write("wide.bin", Pattern(524289)),
       "wide.bin is 524289 bytes; the probe's firmware is at most 524288 bytes", update},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.command;
    args.push_back(c.path);
    const Outcome run = Lorvex(args, {{"LORVEX_SIM_PROBES", "0"}});
    EXPECT_EQ(run.exit_code, 65);
    EXPECT_NE(run.err.find(c.sentence), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ImageFormats, BytesOutsideTheChipsFlashAreRefusedNamingBothRanges) {
  const Layout l{5, 0x08000000, 1000, 0x08001000, 300};
  // Without a linker script of its own, this linker loads the file's header
  // in the page below the code.
  const Toolchain& riscv = kToolchains[0];
  const std::string bare = (folder_.path() / "bare.elf").string();
  const std::string bare_object = (folder_.path() / "bare.o").string();
  Step({riscv.as, "-march=rv32i", "-mabi=ilp32", "-o", bare_object,
        folder_.Write("bare.s", ".section .text\n.byte 1, 2, 3, 4\n")});
  Step({riscv.ld, "-m", "elf32lriscv", "-Ttext=0x08000000", "-o", bare, bare_object});
  const struct {
    const char* name;
    std::string path;
    const char* sentence;
  } cases[] = {
      {"data left in RAM", Link(kToolchains[1], l, "ram", {}, false),
       "has bytes at 0x20000000..0x2000012B, outside the flash of chip type 5 "
       "(0x08000000..0x08077FFF)"},
      {"past the end", folder_.Write("end.hex", HexImage(0x08077FF8, Pattern(16))),
       "has bytes at 0x08077FF8..0x08078007, outside the flash"},
      {"below the start", folder_.Write("low.hex", HexImage(0x07FFFFF0, Pattern(32), 16)),
       "has bytes at 0x07FFFFF0..0x0800000F, outside the flash"},
      {"header loaded below the code", bare,
       "has bytes at 0x07FFF000..0x08000003, outside the flash of chip type 5 "
       "(0x08000000..0x08077FFF). "
       "Check the addresses the image was linked for, and --chip. That segment also loads the "
       "ELF file's own header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run =
        Lorvex({"flash", "--chip", "5", c.path}, {{"LORVEX_SIM_CHIP_ID", "2034050C"}});
    EXPECT_EQ(run.exit_code, 65);
    EXPECT_NE(run.err.find(c.sentence), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos);
  }
}

// The process's peak memory so far, in kilobytes.
long PeakMemoryKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Fails unless `read` throws a data error whose sentence holds `sentence`.
template <typename Read>
void ExpectRefused(Read read, const std::string& sentence) {
  try {
    read();
    ADD_FAILURE() << "not refused";
  } catch (const cli::Failure& failure) {
    EXPECT_EQ(failure.exit_code(), EX_DATAERR);
    EXPECT_NE(std::string(failure.what()).find(sentence), std::string::npos) << failure.what();
  }
}

// What the tool makes of one file of the image table.
void ReadAsTheTableSays(const image_table::Row& row) {
  const image_table::Expected& expected = row.expected;
  // `lorvex update` reads HEX by its name, with the same parser.
  const bool hex_named = cli::IsHexName(row.path);
  if (expected.refused) {
    const std::string sentence = row.path + " " + *expected.refused;
    ExpectRefused([&] { cli::LoadFlashImage(row.path); }, sentence);
    if (hex_named && expected.refused->starts_with("is not valid Intel HEX")) {
      ExpectRefused([&] { cli::ReadImage(row.path, 1 << 20, "the image"); }, sentence);
    }
    return;
  }

  // `lorvex flash` ...
  const cli::FlashImage flash = cli::LoadFlashImage(row.path);
  EXPECT_EQ(cli::KindName(flash.kind), expected.kind);
  ASSERT_EQ(flash.segments.size(), expected.runs.size());
  for (size_t i = 0; i < expected.runs.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(flash.segments[i].address, expected.runs[i].at);
    EXPECT_EQ(flash.segments[i].bytes, expected.runs[i].bytes);
    EXPECT_EQ(flash.segments[i].holds_elf_header, expected.runs[i].elf_header);
  }
  // ... and `lorvex update`, which lays the image out from its first byte to
  // its last.
  if ((flash.kind == cli::ImageKind::kHex && hex_named) || flash.kind == cli::ImageKind::kBin) {
    const cli::Image image = cli::ReadImage(row.path, 1 << 20, "the image");
    EXPECT_EQ(image.hex_base, flash.kind == cli::ImageKind::kHex
                                  ? std::optional<uint32_t>(expected.runs.front().at)
                                  : std::nullopt);
    EXPECT_EQ(image.bytes, image_table::Flat(expected.runs));
    EXPECT_EQ(image.given, image_table::Given(expected.runs));
  }
}

// The image table (tests/images/), which the Python package's reader runs
// against too, and the library's loader with its own outcomes
// (tests/probe/image_table_test.cpp).
TEST(ImageReaders, TheToolReadsEveryFileOfTheImageTableAsTheTableSays) {
  for (const image_table::Row& row : image_table::Rows()) {
    SCOPED_TRACE(row.file);
    try {
      ReadAsTheTableSays(row);
    } catch (const cli::Failure& failure) {
      ADD_FAILURE() << "refused: " << failure.what();
    }
  }
}

// A few bytes far apart: laid out from the first to the last for `lorvex
// update`, they would take gigabytes. The span is refused first.
TEST(ImageReaders, AHexFileWiderThanItsUseIsRefusedBeforeItIsLaidOut) {
  const TempFolder folder;
  const struct {
    const char* name;
    std::string text;
    const char* sentence;
  } cases[] = {
      {"bytes at 0 and 0xFFFFFFFF",
       HexRecord(0, 0, {0x11}) + HexUpper(0xFFFF) + HexRecord(0, 0xFFFF, {0x22}) + HexEnd(),
       "spans 4294967296 bytes, from 0x00000000 to 0xFFFFFFFF; the probe's firmware is at most "
       "524288 bytes. Check that it is the probe's firmware."},
      {"bytes at 0 and 0x7FFFFFFF",
       HexRecord(0, 0, {0x11}) + HexUpper(0x7FFF) + HexRecord(0, 0xFFFF, {0x22}) + HexEnd(),
       "spans 2147483648 bytes, from 0x00000000 to 0x7FFFFFFF"},
      {"one byte too many",
       HexRecord(0, 0, {0x11}) + HexUpper(0x0008) + HexRecord(0, 0, {0x22}) + HexEnd(),
       "spans 524289 bytes, from 0x00000000 to 0x00080000"},
  };
  const long before = PeakMemoryKb();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write("firmware.hex", c.text);
    try {
      cli::ReadImage(path, 512 * 1024, "the probe's firmware");
      ADD_FAILURE() << "not refused";
    } catch (const cli::Failure& failure) {
      EXPECT_EQ(failure.exit_code(), EX_DATAERR);
      EXPECT_NE(std::string(failure.what()).find(c.sentence), std::string::npos) << failure.what();
    }
  }
  EXPECT_LT(PeakMemoryKb() - before, 16L << 10);  // kilobytes

  // As wide as it may be.
  const cli::Image widest =
      cli::ReadImage(folder.Write("widest.hex", HexRecord(0, 0, {0x11}) + HexUpper(0x0007) +
                                                    HexRecord(0, 0xFFFF, {0x22}) + HexEnd()),
                     512 * 1024, "the probe's firmware");
  EXPECT_EQ(widest.bytes.size(), 512u * 1024);
  EXPECT_EQ(std::count(widest.given.begin(), widest.given.end(), true), 2);
  EXPECT_EQ(widest.bytes.back(), 0x22);
}

// A reader that kept a map node per byte, and another per byte for the line
// that gave it, took some 100 MB for an image of 1 MiB.
TEST(ImageReaders, AHexImageTakesMemoryInProportionToItsBytes) {
  const TempFolder folder;
  const std::vector<uint8_t> bytes = Pattern(1 << 20, 3);
  const std::string path = folder.Write("large.hex", HexImage(0x08000000, bytes, 16));
  const long before = PeakMemoryKb();
  const cli::FlashImage image = cli::LoadFlashImage(path);
  ASSERT_EQ(image.segments.size(), 1u);
  EXPECT_EQ(image.segments[0].address, 0x08000000u);
  EXPECT_TRUE(image.segments[0].bytes == bytes);
  EXPECT_LT(PeakMemoryKb() - before, 32L << 10);  // kilobytes
}

// Two values for one address are refused naming both lines: of several, the
// one a reading line by line meets first, however the records lie.
TEST(ImageReaders, TwoValuesForOneAddressNameBothLines) {
  const TempFolder folder;
  const struct {
    const char* name;
    std::string text;
    const char* sentence;
  } cases[] = {
      {"later record below the earlier",
       HexRecord(0, 0x0010, {1, 2, 3, 4}) + HexRecord(0, 0x000E, {5, 6, 7, 8}) + HexEnd(),
       "line 2: address 0x00000010 is given 07 here and 01 on line 1"},
      {"the first line's value is the one kept, whatever lies lower",
       HexRecord(0, 0x0012, {9}) + HexRecord(0, 0x0010, {1, 2, 9}) + HexRecord(0, 0x0011, {2, 3}) +
           HexEnd(),
       "line 3: address 0x00000012 is given 03 here and 09 on line 1"},
      {"a clash before a malformed line",
       HexRecord(0, 0x0010, {1}) + HexRecord(0, 0x0010, {2}) + ":00000001FE\r\n",
       "line 2: address 0x00000010 is given 02 here and 01 on line 1"},
      {"a malformed line before a clash",
       HexRecord(0, 0x0010, {1}) + ":00000001FE\r\n" + HexRecord(0, 0x0010, {2}) + HexEnd(),
       "line 2: wrong checksum"},
      {"a 64 KiB crossing meets a record past it",
       HexUpper(0x0001) + HexRecord(0, 0xFFFF, {1, 2}) + HexUpper(0x0002) +
           HexRecord(0, 0x0000, {3}) + HexEnd(),
       "line 4: address 0x00020000 is given 03 here and 02 on line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write("clash.hex", c.text);
    for (const bool flash : {true, false}) {
      try {
        if (flash) {
          cli::LoadFlashImage(path);
        } else {
          cli::ReadImage(path, 512 * 1024, "the probe's firmware");
        }
        ADD_FAILURE() << "not refused";
      } catch (const cli::Failure& failure) {
        EXPECT_EQ(failure.exit_code(), EX_DATAERR);
        EXPECT_NE(std::string(failure.what()).find(c.sentence), std::string::npos)
            << failure.what();
      }
    }
  }
}

}  // namespace
}  // namespace lorvex::test
