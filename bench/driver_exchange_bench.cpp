// SPDX-License-Identifier: MIT OR Apache-2.0
// One exchange through the driver for real probes, against a simulated probe
// on the simulated USB bus, by how the probe's reply fits the space the read
// offers. A reply that runs past the space has its rest read away; when it
// ended on a packet boundary, nothing marks its end and the driver waits for
// a packet that does not come. That wait is what this measures, beside an
// exchange whose reply fits.
//
//   LD_PRELOAD=libumockdev-preload.so.0 bin/driver_exchange_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "driver.h"
#include "rig/rig.h"
#include "usb/usb_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kModeQuery{0x81, 0x0F, 0x01, 0x02};

// reply: bytes the probe sends; space: what the read offers.
void BM_Exchange(benchmark::State& state) {
  const auto reply_length = static_cast<size_t>(state.range(0));
  const auto space = static_cast<uint32_t>(state.range(1));
  lorvex::sim::Rig& rig = lorvex::sim::Rig::Instance();
  rig.Reset();
  static std::optional<lorvex::sim::UsbBus> bus;  // outlives the driver's hold
  if (!bus) bus.emplace();
  rig.AddProbe(lorvex::sim::ProbeMode::kRv);
  bus->Refresh();
  if (TamselOpenDevice(0) == -1) {
    state.SkipWithError("no probe");
    return;
  }
  const Bytes reply(reply_length, 0x5A);
  Bytes request = kModeQuery;
  Bytes buffer(space);
  Bytes answer(64);
  for (auto _ : state) {
    // A reply of the given length, read with the given space, then the
    // probe's answer to a request of its own.
    rig.probe(0).ScriptReply(1, reply);
    uint32_t got = space;
    uint32_t length = static_cast<uint32_t>(request.size());
    uint32_t answered = static_cast<uint32_t>(answer.size());
    if (TamselReadEndP(0, 1, buffer.data(), &got) == 0 ||
        TamselWriteEndP(0, 1, request.data(), &length) == 0 ||
        TamselReadEndP(0, 1, answer.data(), &answered) == 0 || answer[0] != 0x82) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  TamselCloseDevice(0);
}
BENCHMARK(BM_Exchange)
    ->ArgNames({"reply", "space"})
    ->Args({20, 64})   // fits: one short packet
    ->Args({64, 20})   // runs past the space and ends on a packet boundary
    ->Args({100, 20})  // runs past the space and ends with a short packet
    ->Args({64, 64})   // fills a space of whole packets: its end is unmarked
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
