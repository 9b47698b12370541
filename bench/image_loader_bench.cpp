// SPDX-License-Identifier: MIT OR Apache-2.0
// Throughput of LoadFirmwareImage on an 800 KB HEX file and a 512 KiB BIN
// file, counted in bytes of file per second.
#include <benchmark/benchmark.h>

#include <memory>

#include "probe/image_loader.h"
#include "temp_folder.h"

namespace {

using lorvex::test::HexEnd;
using lorvex::test::HexRecord;
using lorvex::test::HexUpper;
using lorvex::test::Pattern;
using lorvex::test::TempFolder;

constexpr uint32_t kCapacity = 6144000;

// 32-byte data records in the flash window until the text reaches 800 KB.
std::string HexText(size_t target_size) {
  std::string text = HexUpper(0x0800);
  const std::vector<uint8_t> data = Pattern(32, 5);
  uint32_t address = 0;
  while (text.size() < target_size) {
    if ((address & 0xFFFF) == 0 && address != 0) {
      text += HexUpper(static_cast<uint16_t>(0x0800 + (address >> 16)));
    }
    text += HexRecord(0, static_cast<uint16_t>(address), data);
    address += 32;
  }
  return text + HexEnd();
}

void Load(benchmark::State& state, const std::string& path, size_t file_size) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCapacity]);
  uint32_t length = 0;
  for (auto _ : state) {
    if (!lorvex::LoadFirmwareImage(path.c_str(), buffer.get(), kCapacity, &length)) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file_size));
  state.counters["image_bytes"] = length;
}

void BM_LoadHex800K(benchmark::State& state) {
  TempFolder folder;
  const std::string text = HexText(800 * 1000);
  Load(state, folder.Write("image.hex", text), text.size());
}
BENCHMARK(BM_LoadHex800K)->Unit(benchmark::kMicrosecond);

void BM_LoadBin512K(benchmark::State& state) {
  TempFolder folder;
  const std::vector<uint8_t> bytes = Pattern(512 * 1024, 9);
  Load(state, folder.Write("image.bin", bytes), bytes.size());
}
BENCHMARK(BM_LoadBin512K)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
