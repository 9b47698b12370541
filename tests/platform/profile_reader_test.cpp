// SPDX-License-Identifier: MIT OR Apache-2.0
// The version table's reader: what it takes from a file, and what reads as 0.
#include <gtest/gtest.h>

#include "platform/profile.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

using platform::ParseProfileInt;
using platform::ReadProfileInt;
using namespace std::string_view_literals;

// Works on text in memory, so a case can hold any bytes. A result of 0 covers both a missing key
// and a value without leading digits; the caller cannot tell them apart.
TEST(ProfileReader, ReadsTheLeadingDigitsOfTheKeyInTheSection) {
  const struct {
    const char* name;
    // A view keeps its length across a NUL. The cases that contain one need the sv suffix, since a
    // plain literal would be cut at the first NUL.
    std::string_view text;
    int32_t value;
  } cases[] = {
      {"plain", "[Default]\nCindralVer=27\n", 27},
      {"case and white space", "  [ dEFAULT ]  \r\n\t cindralver \t=  27  \r\n", 27},
      {"leading digits", "[Default]\nCindralVer=27abc 5\n", 27},
      {"quoted", "[Default]\nCindralVer=\"31\"\n", 31},
      {"no digits", "[Default]\nCindralVer=v27\n", 0},
      {"no sign", "[Default]\nCindralVer=-5\n", 0},
      {"empty value", "[Default]\nCindralVer=\n", 0},
      {"first of two", "[Default]\nCindralVer=1\nCindralVer=2\n", 1},
      {"other section", "[Other]\nCindralVer=27\n[Default]\nEskarVer=3\n", 0},
      {"after another section", "[Default]\nEskarVer=3\n[Other]\nCindralVer=27\n", 0},
      {"section again", "[Default]\n[Other]\nCindralVer=1\n[default]\nCindralVer=4", 4},
      {"no key before the section", "CindralVer=27\n[Default]\n", 0},
      {"unclosed header keeps the section", "[Default]\n[Other\nCindralVer=8\n", 8},
      {"prefix of a key", "[Default]\nCindralVerX=9\nCindral=7\n", 0},
      {"comment line", "[Default]\n;CindralVer=9\n", 0},
      {"byte order mark", "\xEF\xBB\xBF[Default]\nCindralVer=12\n", 12},
      {"wraps past 32 bits", "[Default]\nCindralVer=4294967297\n", 1},
      // Read to its end: the NUL does not stop the reader.
      {"garbage", "\x01\xFF[\x00]=\n==\n[Default]\n\x00CindralVer=6\n"sv, 0},
      {"past a NUL", "[Default]\x00\nCindralVer=6\n"sv, 6},
  };
  for (const auto& c : cases) {
    // The value is reduced modulo 2^32: 4294967297 is 2^32 + 1 and reads as 1. A section that
    // occurs again is searched again, which is how "section again" finds 4.
    EXPECT_EQ(ParseProfileInt(c.text, "Default", "CindralVer"), c.value) << c.name;
  }
}

TEST(ProfileReader, AnythingButAReadableFileReadsAsZero) {
  TempFolder folder;
  const std::string table = folder.Write("table.ini", "[Default]\nDovrinVer=14\n");
  // Shows first that the table can be read, so that the zeros below come from the paths and not
  // from a reader that returns 0 for everything.
  EXPECT_EQ(ReadProfileInt(table.c_str(), "Default", "DovrinVer"), 14);
  EXPECT_EQ(ReadProfileInt(table.c_str(), "Default", "EskarVer"), 0);

  const std::string binary = folder.Write("binary.ini", Pattern(4096));
  // The folder exists but is no file, and the binary file opens but has no such key; both must end
  // in 0 like the missing one.
  for (const std::string& path :
       {folder.path().string(), (folder.path() / "missing.ini").string(), std::string(), binary}) {
    EXPECT_EQ(ReadProfileInt(path.c_str(), "Default", "DovrinVer"), 0) << path;
  }
  // Kept out of the loop because a std::string cannot be built from a null pointer.
  EXPECT_EQ(ReadProfileInt(nullptr, "Default", "DovrinVer"), 0);
}

}  // namespace
}  // namespace lorvex::test
