// SPDX-License-Identifier: MIT OR Apache-2.0
// The version-table reader on any file content, for every key the library
// reads: it reads the text without running off it, and the file and its text
// read alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fuzz_check.h"
#include "common/scratch_folder.h"
#include "platform/profile.h"

namespace {

constexpr std::string_view kSection = "Default";
constexpr std::string_view kKeys[] = {"BelltorVer_RV", "BelltorVer_ARM", "CindralVer", "DovrinVer",
                                      "EskarVer"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lorvex::fuzz::ScratchFolder folder;
  const std::string path = folder.Write("versions.ini", data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view key : kKeys) {
    const int32_t from_text = lorvex::platform::ParseProfileInt(text, kSection, key);
    const int32_t from_file = lorvex::platform::ReadProfileInt(path.c_str(), kSection, key);
    FUZZ_CHECK(from_text == from_file, "%.*s: %d from the text, %d from the file",
               static_cast<int>(key.size()), key.data(), from_text, from_file);
  }
  return 0;
}
