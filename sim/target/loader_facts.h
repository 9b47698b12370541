// SPDX-License-Identifier: MIT OR Apache-2.0
// What the probe firmware knows about the flash loaders it runs: where each
// loader is placed and entered, where it takes the data to program, and the
// page unit it programs in. These are the probe's own facts, kept apart from
// the host library's loader tables, so that a host that uploads the wrong
// loader, or a loader built around the wrong data buffer, fails on the
// simulated target instead of agreeing with itself.
//
// Loaders V and W bring their own descriptor table; the probe takes entries,
// stack, static base and load address from it, so only the data buffer, the
// page unit and the erase sector of their targets are listed for them here.
#pragma once

#include <cstdint>

#include "target/target_runner.h"

namespace lorvex::sim {

struct LoaderFacts {
  char letter;
  TargetIsa isa;
  uint32_t load_address;
  uint32_t entry;  // RISC-V loaders only: they are entered at their first byte
  uint32_t data_buffer;
  uint32_t page_size;
  // RISC-V loaders: they take an unlock (protection) step, operation bit 0x01,
  // before they may erase or program.
  bool unlocks;
  // Loaders V and W: the sector their erase routine clears, which the probe
  // steps through to erase a region.
  uint32_t sector_size;
};

inline constexpr LoaderFacts kLoaderFacts[] = {
    {'P', TargetIsa::kRv32, 0x20000000, 0x20000000, 0x20001000, 128, true, 0},
    {'Q', TargetIsa::kRv32, 0x20000000, 0x20000000, 0x20005000, 256, true, 0},
    {'R', TargetIsa::kRv32, 0x20000000, 0x20000000, 0x20001000, 256, true, 0},
    {'S', TargetIsa::kRv32, 0x20000000, 0x20000000, 0x20001000, 256, true, 0},
    {'T', TargetIsa::kRv32, 0x20000000, 0x20000000, 0x20000200, 64, true, 0},
    {'U', TargetIsa::kRv32, 0x20000000, 0x20000000, 0x20001000, 256, false, 0},
    {'V', TargetIsa::kArmV7M, 0x20000000, 0, 0x20000400, 128, false, 1024},
    {'W', TargetIsa::kArmV7M, 0x20000000, 0, 0x20000400, 256, false, 4096},
};

constexpr const LoaderFacts* FindLoaderFacts(char letter) {
  for (const LoaderFacts& facts : kLoaderFacts) {
    if (facts.letter == letter) return &facts;
  }
  return nullptr;
}

}  // namespace lorvex::sim
