// SPDX-License-Identifier: MIT OR Apache-2.0
// A test starts from an empty simulated rig; each case runs in its own
// process (see tests/CMakeLists.txt), so the library starts from its
// load-time state too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rig/rig.h"

namespace lorvex::test {

// The simulated driver libraries' file names, as the rig logs their calls.
#ifdef _WIN32
inline constexpr const char* kTamselDriver = "TamselDll.dll";
inline constexpr const char* kVantrelDriver = "VantrelDll.dll";
#else
inline constexpr const char* kTamselDriver = "libTamselDll.so";
inline constexpr const char* kVantrelDriver = "libVantrelDll.so";
#endif

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { rig().Reset(); }
  static sim::Rig& rig() { return sim::Rig::Instance(); }

  // Bytes written on a native pipe, one entry per transfer.
  static std::vector<std::vector<uint8_t>> Written(uint32_t pipe) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& t : rig().TransfersOn(pipe, sim::Direction::kOut)) out.push_back(t.bytes);
    return out;
  }
};

using Bytes = std::vector<uint8_t>;

}  // namespace lorvex::test
