// SPDX-License-Identifier: MIT OR Apache-2.0
// Lorvex_Update of a 512 KiB image against a simulated probe that answers at
// once, set against the protocol's own floor: two passes of ceil(L / 60)
// exchanges, each with its mandated 1 ms pause.
#include <benchmark/benchmark.h>

#include <chrono>

#include "lorvex/lorvex.h"
#include "rig/rig.h"
#include "temp_folder.h"

namespace {

void BM_Update512K(benchmark::State& state) {
  constexpr size_t kLength = 512 * 1024;
  lorvex::test::TempFolder folder;
  const std::string path = folder.Write("firmware.bin", lorvex::test::Pattern(kLength, 1));
  lorvex::sim::Rig& rig = lorvex::sim::Rig::Instance();
  rig.Reset();
  rig.AddProbe();
  double seconds = 0;
  for (auto _ : state) {
    rig.transfers.clear();  // the log would otherwise grow with every iteration
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = Lorvex_Update(path.c_str(), 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0) {
      state.SkipWithError("update failed");
      return;
    }
  }
  // The start exchange makes one more pause.
  const double floor_seconds = (2.0 * ((kLength + 59) / 60) + 1) * 1e-3;
  const double per_update = seconds / static_cast<double>(state.iterations());
  state.counters["floor_s"] = floor_seconds;
  state.counters["over_floor_pct"] = 100.0 * (per_update / floor_seconds - 1.0);
}
BENCHMARK(BM_Update512K)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
