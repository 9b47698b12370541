// SPDX-License-Identifier: MIT OR Apache-2.0
// `lorvex flash --all` on four simulated probes against `lorvex flash` on
// one: the children run side by side, so four should take about as long as
// one. Each simulated transfer costs LORVEX_SIM_DELAY_US (1 ms here, a USB
// frame), which is where a real probe's time goes; the ratio of the two
// times is the `four_over_one` counter (aim: at most 1.3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/child_process.h"

namespace {

constexpr size_t kImageBytes = 32 * 1024;

std::string ImagePath() {
  static const std::string path = [] {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "lorvex_gang_bench_image.bin";
    std::ofstream out(file, std::ios::binary);
    for (size_t i = 0; i < kImageBytes; ++i) out.put(static_cast<char>(i * 13 + i / 256));
    return file.string();
  }();
  return path;
}

double Run(int probes, bool all) {
  std::vector<std::string> args{"-q", "flash", "--chip", "5", ImagePath()};
  if (all) args.insert(args.begin() + 2, "--all");
  const auto start = std::chrono::steady_clock::now();
  const lorvex::test::Outcome run = lorvex::test::Lorvex(
      args, {{"LORVEX_SIM_PROBES", std::to_string(probes)}, {"LORVEX_SIM_DELAY_US", "1000"}});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run.exit_code == 0 ? seconds : -1.0;
}

void BM_GangOfFourAgainstOne(benchmark::State& state) {
  double one = 0;
  double four = 0;
  for (auto _ : state) {
    const double single = Run(1, false);
    const double gang = Run(4, true);
    if (single < 0 || gang < 0) {
      state.SkipWithError("a flash failed");
      return;
    }
    one += single;
    four += gang;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["one_probe_s"] = one / n;
  state.counters["four_probes_s"] = four / n;
  state.counters["four_over_one"] = four / one;
}
BENCHMARK(BM_GangOfFourAgainstOne)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
