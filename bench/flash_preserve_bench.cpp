// SPDX-License-Identifier: MIT OR Apache-2.0
// What keeping the flash outside the image costs `lorvex flash`: the same
// image flashed with the flash around it read back and written again (the
// default) and with --no-preserve, on a simulated probe whose transfers each
// cost LORVEX_SIM_DELAY_US (1 ms, a USB frame). Two images: one at the start
// of flash whose end shares a 4 KiB block with older data, and a small one
// 4 KiB above the start with a boot loader's worth of flash below it. The
// counters give each time and `kept_over_bare`, their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "temp_folder.h"

namespace {

double Flash(const std::string& image, bool preserve) {
  std::vector<std::string> args{"-q", "flash", "--chip", "5", image};
  if (!preserve) args.emplace_back("--no-preserve");
  const auto start = std::chrono::steady_clock::now();
  const lorvex::test::Outcome run = lorvex::test::Lorvex(args, {{"LORVEX_SIM_DELAY_US", "1000"}});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run.exit_code == 0 ? seconds : -1.0;
}

void Compare(benchmark::State& state, const std::string& image) {
  double kept = 0;
  double bare = 0;
  for (auto _ : state) {
    const double with = Flash(image, true);
    const double without = Flash(image, false);
    if (with < 0 || without < 0) {
      state.SkipWithError("a flash failed");
      return;
    }
    kept += with;
    bare += without;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["kept_s"] = kept / n;
  state.counters["bare_s"] = bare / n;
  state.counters["kept_over_bare"] = kept / bare;
}

void BM_ImageAtTheFlashStart(benchmark::State& state) {
  lorvex::test::TempFolder folder;
  std::vector<uint8_t> bytes(30000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
  Compare(state, folder.Write("start.bin", bytes));  // 2768 bytes kept after it
}
BENCHMARK(BM_ImageAtTheFlashStart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImageAboveABootLoader(benchmark::State& state) {
  lorvex::test::TempFolder folder;
  std::vector<uint8_t> bytes(2000, 0x5A);
  Compare(state, folder.Write("app.hex", lorvex::test::HexImage(0x08001000, bytes)));
}
BENCHMARK(BM_ImageAboveABootLoader)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
