// SPDX-License-Identifier: MIT OR Apache-2.0
// Lorvex_ReadDevMemory of 480 KiB against a simulated probe that answers at
// once, set against the protocol's own floor (the 300 ms wait before the
// data), with the library's own time per 64-byte block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "lorvex/lorvex.h"
#include "rig/rig.h"

namespace {

void BM_ReadMemory480K(benchmark::State& state) {
  constexpr uint32_t kLength = 480 * 1024;
  constexpr double kWaitSeconds = 0.3;
  lorvex::sim::Rig& rig = lorvex::sim::Rig::Instance();
  rig.Reset();
  lorvex::sim::Probe& probe = rig.AddProbe();
  probe.target().SetChip(5, {0x20, 0x34, 0x05, 0x0C});  // 480 KiB at 0x08000000
  if (Lorvex_OpenDevice() != 0) {
    state.SkipWithError("no probe");
    return;
  }
  std::vector<uint8_t> data(kLength);
  uint32_t count = 0;
  double seconds = 0;
  for (auto _ : state) {
    rig.transfers.clear();  // the log would otherwise grow with every iteration
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = Lorvex_ReadDevMemory(0x08000000, kLength, data.data(), &count);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0 || count != kLength) {
      state.SkipWithError("read failed");
      return;
    }
  }
  const double per_read = seconds / static_cast<double>(state.iterations());
  constexpr double kBlocks = kLength / 64.0;
  state.counters["floor_s"] = kWaitSeconds;
  state.counters["over_floor_pct"] = 100.0 * (per_read / kWaitSeconds - 1.0);
  // Everything beyond the wait, the simulated probe's own work included.
  state.counters["us_per_block"] = (per_read - kWaitSeconds) / kBlocks * 1e6;
}
BENCHMARK(BM_ReadMemory480K)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
