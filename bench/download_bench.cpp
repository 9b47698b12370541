// SPDX-License-Identifier: MIT OR Apache-2.0
// Flash downloads against the simulated probe.
//
// With the probe's loader runs switched off and every transfer costing 1 ms,
// the library is set against the protocol's floor: the transfers it makes
// (counted from the rig's log, not assumed) and, on the DAP link, the 200 ms
// pause after the loader upload. The library's own time per image packet is
// what is left over. Heap allocations made by the library's own code are
// counted per image packet (the libusb and simulator allocations are not the
// library's).
//
// On the DAP link every transfer also pays the simulated USB bus's own cost
// (umockdev answers each usbfs call from a thread of this process). That
// cost is measured first with plain libusb exchanges against the same probe,
// and the floor counts each transfer at 1 ms plus it.
//
// With the loaders running and no transfer cost, the figure is how long the
// demo's download takes with the target emulated.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "lorvex/lorvex.h"
#include "rig/rig.h"
#include "temp_folder.h"
#include "usb/usb_bus.h"

namespace {

std::atomic<uint64_t> g_library_allocations{0};
thread_local bool g_inside_new = false;

// Whether the code that called operator new lies in the shipped library.
bool CalledFromLibrary(void* caller) {
  Dl_info info{};
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  return std::string_view(info.dli_fname).find("libLorvexDll") != std::string_view::npos;
}

}  // namespace

// Replacements of the global allocation functions, pairing malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (!g_inside_new) {
    g_inside_new = true;
    if (CalledFromLibrary(__builtin_return_address(0))) ++g_library_allocations;
    g_inside_new = false;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (!g_inside_new) {
    g_inside_new = true;
    if (CalledFromLibrary(__builtin_return_address(0))) ++g_library_allocations;
    g_inside_new = false;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using lorvex::sim::Rig;

constexpr auto kTransferCost = std::chrono::milliseconds(1);

struct Figures {
  double seconds = 0;
  double delayed = 0;  // what the simulated transfers' delays took
  size_t transfers = 0;
  uint64_t allocations = 0;
};

template <typename Call>
bool Measure(benchmark::State& state, Call call, Figures& figures) {
  Rig& rig = Rig::Instance();
  for (auto _ : state) {
    rig.transfers.clear();  // the log would otherwise grow with every iteration
    rig.delayed = {};
    const uint64_t allocations = g_library_allocations;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = call();
    figures.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.allocations += g_library_allocations - allocations;
    figures.transfers += rig.transfers.size();
    figures.delayed += std::chrono::duration<double>(rig.delayed).count();
    if (result != 0) {
      state.SkipWithError(("download failed: " + std::to_string(result)).c_str());
      return false;
    }
  }
  return true;
}

void Report(benchmark::State& state, const Figures& f, double transfer_seconds,
            double pause_seconds, double packets) {
  const double runs = static_cast<double>(state.iterations());
  const double per_run = f.seconds / runs;
  const double floor_seconds =
      static_cast<double>(f.transfers) / runs * transfer_seconds + pause_seconds;
  state.counters["transfer_ms"] = transfer_seconds * 1e3;
  state.counters["floor_s"] = floor_seconds;
  state.counters["over_floor_pct"] = 100.0 * (per_run / floor_seconds - 1.0);
  state.counters["us_per_packet"] = (per_run - floor_seconds) / packets * 1e6;
  state.counters["allocs_per_packet"] = static_cast<double>(f.allocations) / runs / packets;
  // How far the simulated transfers' own delays overran, and the time spent
  // outside them: the library and the simulator's handling of each transfer.
  const double delayed = f.delayed / runs;
  if (delayed > 0) {
    const double nominal = static_cast<double>(f.transfers) / runs *
                           std::chrono::duration<double>(kTransferCost).count();
    state.counters["delays_over_nominal_pct"] = 100.0 * (delayed / nominal - 1.0);
    state.counters["outside_delays_us_per_packet"] = (per_run - delayed) / packets * 1e6;
  }
}

// Chip type 2: 448 KiB of flash at 0, 256-byte packets.
constexpr uint32_t kNativeLength = 448 * 1024;
// Loader W's chip: 480 KiB at 0x08000000, 64-byte packets.
constexpr uint32_t kDapLength = 480 * 1024;

void BM_NativeDownload448K(benchmark::State& state) {
  const bool loaders = state.range(0) != 0;
  lorvex::test::TempFolder folder;
  const std::string path = folder.Write("image.bin", lorvex::test::Pattern(kNativeLength, 7));
  Rig& rig = Rig::Instance();
  rig.Reset();
  lorvex::sim::Probe& probe = rig.AddProbe();
  probe.target().SetChip(2);
  probe.run_loaders = loaders;
  if (Lorvex_OpenDevice() != 0 || Lorvex_SetChipType(2, nullptr, 0) != 0) {
    state.SkipWithError("no probe");
    return;
  }
  rig.transfer_delay = loaders ? std::chrono::microseconds(0) : kTransferCost;
  Figures figures;
  const bool ok = Measure(
      state, [&] { return Lorvex_Download(0, 2, 0, path.c_str()); }, figures);
  rig.transfer_delay = {};
  Lorvex_CloseDevice();
  if (ok && !loaders) {
    Report(state, figures, std::chrono::duration<double>(kTransferCost).count(), 0,
           kNativeLength / 256.0);
  }
}
BENCHMARK(BM_NativeDownload448K)
    ->ArgName("loaders")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

// Seconds per transfer of a plain request and reply (the target reset) on
// the simulated bus, through libusb alone; 0 when the probe cannot be opened.
double PlainDapTransferSeconds() {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return 0;
  double seconds = 0;
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x1A86, 0x8012);
  if (handle != nullptr && libusb_claim_interface(handle, 0) == 0) {
    constexpr int kExchanges = 200;
    unsigned char request[] = {0x81, 0x0B, 0x01, 0x00};
    unsigned char reply[64];
    int moved = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kExchanges; ++i) {
      libusb_bulk_transfer(handle, 0x02, request, sizeof request, &moved, 1000);
      libusb_bulk_transfer(handle, 0x83, reply, sizeof reply, &moved, 1000);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
              (2.0 * kExchanges);
    libusb_release_interface(handle, 0);
  }
  if (handle != nullptr) libusb_close(handle);
  libusb_exit(context);
  return seconds;
}

void BM_DapDownload480K(benchmark::State& state) {
  const bool loaders = state.range(0) != 0;
  lorvex::test::TempFolder folder;
  const std::string path = folder.Write("image.bin", lorvex::test::Pattern(kDapLength, 9));
  Rig& rig = Rig::Instance();
  rig.Reset();
  std::optional<lorvex::sim::UsbBus> bus;
  bus.emplace();
  lorvex::sim::Probe& probe = rig.AddProbe(lorvex::sim::ProbeMode::kDap);
  bus->Refresh();
  probe.target().SetChip(8, {0x20, 0x30, 0x04, 0x04});  // 480 KiB
  probe.run_loaders = loaders;
  rig.transfer_delay = kTransferCost;
  const double transfer_seconds = PlainDapTransferSeconds();
  rig.transfer_delay = {};
  if (Lorvex_OpenDevice_DAP() != 0 || Lorvex_GetChipInfo_DAP(8, nullptr, nullptr) != 0) {
    state.SkipWithError("no probe");
    return;
  }
  rig.transfer_delay = loaders ? std::chrono::microseconds(0) : kTransferCost;
  Figures figures;
  const bool ok = Measure(
      state, [&] { return Lorvex_Download_DAP(0, 8, 0, path.c_str()); }, figures);
  rig.transfer_delay = {};
  Lorvex_CloseDevice_DAP();
  if (ok && !loaders) Report(state, figures, transfer_seconds, 0.2, kDapLength / 64.0);
}
BENCHMARK(BM_DapDownload480K)
    ->ArgName("loaders")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
