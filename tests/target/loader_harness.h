// SPDX-License-Identifier: MIT OR Apache-2.0
// Runs a flash loader on a simulated target the way the probe does: loader
// into RAM, block data into its data buffer, one call per operation.
//
// Where the loader goes, where it is entered and where its data lies are the
// probe's own facts (sim/target/loader_facts.h), not the loader's symbols: a
// loader built around another buffer reads data that is not there and fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "target/loader_facts.h"
#include "target/loaders/flash_loaders.h"
#include "target/sim_targets.h"

namespace lorvex::testing {

inline const sim::LoaderFacts& FactsOf(const FlashLoader& loader) {
  const sim::LoaderFacts* facts = sim::FindLoaderFacts(loader.name);
  if (facts == nullptr) throw std::logic_error("the probe knows no such loader");
  return *facts;
}

// The probe's data buffer for the loader.
inline uint32_t DataBuffer(const FlashLoader& loader) {
  return FactsOf(loader).data_buffer;
}

inline sim::CallResult RunLoader(sim::SimTarget& target, const FlashLoader& loader, uint32_t ops,
                                 uint32_t address, uint32_t count,
                                 std::span<const uint8_t> data = {},
                                 uint64_t budget = sim::TargetRunner::kDefaultBudget) {
  const sim::LoaderFacts& facts = FactsOf(loader);
  target.runner().LoadLoader(loader.code, facts.load_address);
  if (!data.empty()) target.runner().WriteRam(facts.data_buffer, data);
  return target.runner().Call(facts.entry, ops, address, count, budget);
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

// Starts the watchdog with a period of about half `erase_time`: only a loader
// that reloads it while the erase runs gets back to its breakpoint.
inline void StartWatchdogShorterThan(sim::Watchdog& watchdog, uint32_t erase_time) {
  const uint32_t period = erase_time / 2;
  uint32_t prescaler = 0;
  while (period / (4u << prescaler) > 0x1000) ++prescaler;
  watchdog.Start(prescaler, period / (4u << prescaler) - 1);
}

// Every register access of the loaders' runs reached a modelled register: an
// access that nothing answers reads 0 and drops writes, which a loader may
// survive by luck.
inline void ExpectNoStrayAccess(const sim::TargetRunner& runner) {
  for (const sim::StrayAccess& a : runner.stray_accesses()) {
    ADD_FAILURE() << "stray " << (a.write ? "write" : "read") << " of " << a.size << " bytes at 0x"
                  << std::hex << a.address;
  }
}

// Nothing that the model counts as misuse happened.
inline void ExpectNoViolation(const std::vector<std::string>& violations) {
  for (const std::string& v : violations) ADD_FAILURE() << "violation: " << v;
}

}  // namespace lorvex::testing
