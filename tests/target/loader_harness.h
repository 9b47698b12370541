// Runs a flash loader on a simulated target the way the probe does: loader
// into RAM, block data into its data buffer, one call per operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "target/loaders/flash_loaders.h"
#include "target/sim_targets.h"

namespace lorvex::testing {

inline sim::CallResult RunLoader(sim::SimTarget& target, const FlashLoader& loader, uint32_t ops,
                                 uint32_t address, uint32_t count,
                                 std::span<const uint8_t> data = {},
                                 uint64_t budget = sim::TargetRunner::kDefaultBudget) {
  target.runner().LoadLoader(loader.code, loader.load_address);
  if (!data.empty()) target.runner().WriteRam(loader.data_buffer, data);
  return target.runner().Call(loader.entry, ops, address, count, budget);
}

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

inline bool AllBytes(const std::vector<uint8_t>& bytes, uint8_t value) {
  for (uint8_t b : bytes) {
    if (b != value) return false;
  }
  return true;
}

// A finished call: stopped on the loader's breakpoint with this result.
#define EXPECT_LOADER_RESULT(call, expected)                                       \
  do {                                                                             \
    const auto& call_ = (call);                                                    \
    EXPECT_EQ(call_.reason, ::lorvex::sim::StopReason::kBreakpoint)                \
        << "fault: " << call_.fault << " at 0x" << std::hex << call_.stop_address; \
    EXPECT_EQ(call_.result, (expected));                                           \
  } while (0)

}  // namespace lorvex::testing
