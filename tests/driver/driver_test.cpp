// Our driver library for real probes, through its entry points, against
// simulated probes on the simulated USB bus.
#include "driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "probe_ids.h"
#include "sim_fixture.h"
#include "temp_folder.h"
#include "usb/usb_bus.h"

namespace lorvex::test {
namespace {

using sim::ProbeMode;
using sim::UsbEndpoint;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const Bytes kModeQuery{0x81, 0x0F, 0x01, 0x02};
const Bytes kUpdateStart{0x81, 0x02, 0x00, 0x00};

class Driver : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    unsetenv(driver::kExtraProductIdsSetting);
    // Lives as long as the process, so that the driver's release of what it
    // still holds at exit is answered (see native_fixture.h).
    static sim::UsbBus bus;
    bus_ = &bus;
  }

  sim::UsbBus& bus() { return *bus_; }
  sim::Probe& Plug(ProbeMode mode = ProbeMode::kRv) {
    sim::Probe& probe = rig().AddProbe(mode);
    bus().Refresh();
    return probe;
  }

  // The probes the driver lists, by their node paths, in its order.
  static std::vector<std::string> Listed() {
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
      const char* name = TamselGetDeviceName(i);
      if (name == nullptr) return names;
      names.emplace_back(name);
    }
  }
  std::vector<std::string> Nodes(std::initializer_list<size_t> probes) {
    std::vector<std::string> nodes;
    for (size_t p : probes) nodes.push_back(bus().DeviceNode(p));
    return nodes;
  }

  static bool Write(uint32_t pipe, Bytes bytes) {
    auto length = static_cast<uint32_t>(bytes.size());
    return TamselWriteEndP(0, pipe, bytes.data(), &length) != 0;
  }
  static std::optional<Bytes> Read(uint32_t pipe, uint32_t space) {
    Bytes buffer(space);
    uint32_t length = space;
    if (TamselReadEndP(0, pipe, buffer.data(), &length) == 0) return std::nullopt;
    buffer.resize(length);
    return buffer;
  }

 private:
  sim::UsbBus* bus_ = nullptr;
};

TEST_F(Driver, ListsProbesInNativeAndBootLoaderModesInBusOrder) {
  Plug(ProbeMode::kDap);
  Plug(ProbeMode::kRv);
  rig().AddForeignDevice(0x1A86, 0x7523);
  Plug(ProbeMode::kIap);
  Plug(ProbeMode::kHid);
  rig().AddForeignDevice(0x0483, 0x8010);
  Plug(ProbeMode::kRv);
  EXPECT_EQ(Listed(), Nodes({1, 3, 6}));

  // Each name opens as a file that reads as the device descriptor.
  for (const auto& [index, product] : {std::pair{0u, 0x8010}, {1u, 0x8013}, {2u, 0x8010}}) {
    const int file = open(TamselGetDeviceName(index), O_RDWR);
    ASSERT_GE(file, 0) << index;
    Bytes descriptor(18);
    uint32_t length = 18;
    EXPECT_EQ(TamselGetDeviceDescr(file, descriptor.data(), &length), 1) << index;
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(descriptor, sim::DeviceDescriptor(0x1A86, static_cast<uint16_t>(product))) << index;
    close(file);
  }
}

TEST_F(Driver, TheSettingAddsProductIdsOfTheVendorOnly) {
  Plug(ProbeMode::kRv);                    // 0
  rig().AddForeignDevice(0x1A86, 0x7523);  // 1
  rig().AddForeignDevice(0x1A86, 0x55D4);  // 2
  rig().AddForeignDevice(0x0483, 0x7523);  // 3: another vendor
  bus().Refresh();
  const struct {
    const char* setting;
    std::initializer_list<size_t> listed;
  } cases[] = {
      {"", {0}},
      {"0x7523", {0, 1}},
      {"7523,0x55d4", {0, 1, 2}},
      // Entries that are not one 16-bit hex number name nothing.
      {" 0X55D4 , junk,0x17523,,75 23", {0, 2}},
  };
  for (const auto& c : cases) {
    setenv(driver::kExtraProductIdsSetting, c.setting, 1);
    EXPECT_EQ(Listed(), Nodes(c.listed)) << c.setting;
  }
}

TEST_F(Driver, PipesAreTheBulkPairsInTheOrderTheInterfaceListsThem) {
  const std::vector<UsbEndpoint> layouts[] = {
      sim::Probe(ProbeMode::kRv).native_endpoints,
      {
          {0x81, UsbEndpoint::kInterrupt, 0},
          {0x86, UsbEndpoint::kBulk, 1},
          {0x05, UsbEndpoint::kBulk, 1},
          {0x03, UsbEndpoint::kBulk, 2},
          {0x84, UsbEndpoint::kBulk, 2},
      },
  };
  for (const auto& layout : layouts) {
    rig().Reset();
    bus().Refresh();
    rig().AddProbe(ProbeMode::kRv).native_endpoints = layout;
    bus().Refresh();
    ASSERT_NE(TamselOpenDevice(0), -1);

    // The probe's firmware sees each request on the pipe it was sent on and
    // answers on the same pipe.
    EXPECT_TRUE(Write(1, kModeQuery));
    const std::optional<Bytes> mode = Read(1, 64);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(Bytes(mode->begin(), mode->begin() + 2), (Bytes{0x82, 0x0F}));
    EXPECT_TRUE(Write(2, kUpdateStart));
    EXPECT_EQ(Read(2, 64), (Bytes{0x00, 0x00}));
    EXPECT_EQ(Written(1), std::vector<Bytes>{kModeQuery});
    EXPECT_EQ(Written(2), std::vector<Bytes>{kUpdateStart});

    errno = 0;
    EXPECT_FALSE(Write(3, kModeQuery));
    EXPECT_EQ(errno, EINVAL);
    TamselCloseDevice(0);
  }
}

TEST_F(Driver, OpenSaysWhyItFailed) {
  const struct {
    const char* name;
    ProbeMode mode;
    void (*spoil)(sim::Probe&);
    uint32_t index;
    int error;
  } cases[] = {
      {"no probe at the index", ProbeMode::kRv, [](sim::Probe&) {}, 1, ENODEV},
      {"a probe in DAP mode is not ours", ProbeMode::kDap, [](sim::Probe&) {}, 0, ENODEV},
      {"interface held elsewhere", ProbeMode::kRv, [](sim::Probe& p) { p.usb_claim_fails = true; },
       0, EBUSY},
      {"node that cannot be opened", ProbeMode::kRv, [](sim::Probe& p) { p.usb_open_fails = true; },
       0, EIO},
  };
  for (const auto& c : cases) {
    rig().Reset();
    bus().Refresh();
    c.spoil(rig().AddProbe(c.mode));
    bus().Refresh();
    errno = 0;
    EXPECT_EQ(TamselOpenDevice(c.index), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    // Nothing is left half open: the index takes no transfers.
    EXPECT_FALSE(Write(1, kModeQuery)) << c.name;
  }
}

TEST_F(Driver, OpenDetachesAKernelDriverAndCloseBindsItAgain) {
  sim::Probe& probe = Plug();
  probe.kernel_driver = "cdc_acm";
  ASSERT_NE(TamselOpenDevice(0), -1);
  EXPECT_FALSE(probe.kernel_driver_bound);
  EXPECT_TRUE(probe.opened);
  TamselCloseDevice(0);
  EXPECT_TRUE(probe.kernel_driver_bound);
  EXPECT_FALSE(probe.opened);
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{0});
}

TEST_F(Driver, EachTimeOutBoundsItsPipeAndDirection) {
  Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  constexpr uint32_t kLong = 20000;
  const struct {
    const char* name;
    std::array<uint32_t, 4> timeouts;  // pipe 1 write, read, pipe 2 write, read
    uint32_t pipe;
    bool write;
    milliseconds expected;
  } cases[] = {
      {"pipe 1 write", {100, kLong, kLong, kLong}, 1, true, milliseconds(100)},
      {"pipe 1 read", {kLong, 100, kLong, kLong}, 1, false, milliseconds(100)},
      {"pipe 2 write", {kLong, kLong, 100, kLong}, 2, true, milliseconds(100)},
      {"pipe 2 read", {kLong, kLong, kLong, 100}, 2, false, milliseconds(100)},
      // 0 is no licence to wait for ever.
      {"zero keeps the default", {0, 0, 0, 0}, 1, false, milliseconds(1500)},
  };
  for (const auto& c : cases) {
    const auto& t = c.timeouts;
    EXPECT_EQ(TamselSetTimeoutEx(0, t[0], t[1], t[2], t[3]), 1);
    if (c.write) rig().TimeOutTransfer(1);  // a read times out by finding no reply
    const Clock::time_point start = Clock::now();
    errno = 0;
    const bool done = c.write ? Write(c.pipe, kModeQuery) : Read(c.pipe, 64).has_value();
    const auto took = Clock::now() - start;
    EXPECT_FALSE(done) << c.name;
    EXPECT_EQ(errno, ETIMEDOUT) << c.name;
    EXPECT_GE(took, c.expected) << c.name;
    EXPECT_LT(took, c.expected + milliseconds(1000)) << c.name;
  }
}

TEST_F(Driver, RepliesOfAnyLengthWithinTheSpaceArriveAndLongerOnesAreCutOrRefused) {
  Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  const struct {
    const char* name;
    uint32_t reply;
    uint32_t space;
    std::optional<uint32_t> shortened;  // the probe sends only this much
    bool ok;
    uint32_t received;
  } cases[] = {
      {"a reply cut short on the way", 40, 64, 3, true, 3},
      {"a reply that fills the space", 64, 64, {}, true, 64},
      {"several packets", 100, 128, {}, true, 100},
      {"an empty reply", 0, 64, {}, true, 0},
      // The probe ends its reply inside the packet it would fill: the bytes
      // beyond the space are dropped, the rest arrives.
      {"past a space of no whole packets", 6, 5, {}, true, 5},
      {"past the packet beyond the space", 70, 5, {}, false, 0},
  };
  for (const auto& c : cases) {
    const Bytes reply = Pattern(c.reply, 1);
    rig().probe(0).ScriptReply(1, reply);
    if (c.shortened) rig().ShortenNextReply(*c.shortened);
    errno = 0;
    const std::optional<Bytes> got = Read(1, c.space);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, Bytes(reply.begin(), reply.begin() + c.received)) << c.name;
    } else {
      EXPECT_EQ(errno, EOVERFLOW) << c.name;
    }
  }
}

TEST_F(Driver, AProbeUnpluggedDuringATransferEndsItAndLaterCallsFail) {
  sim::Probe& probe = Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  TamselSetTimeoutEx(0, 20000, 20000, 20000, 20000);

  int result = -1;
  int error = 0;
  Clock::duration took{};
  std::thread reader([&] {
    const Clock::time_point start = Clock::now();
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    result = TamselReadEndP(0, 1, buffer, &length);
    error = errno;
    took = Clock::now() - start;
  });
  // Once the read waits on the bus, the probe goes.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(rig().mutex());
      if (!rig().transfers.empty()) break;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  {
    std::lock_guard lock(rig().mutex());
    probe.plugged = false;
  }
  bus().Refresh();
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, ENODEV);
  EXPECT_LT(took, milliseconds(5000));

  errno = 0;
  EXPECT_FALSE(Write(1, kModeQuery));
  EXPECT_EQ(errno, ENODEV);
  TamselCloseDevice(0);
  EXPECT_EQ(TamselGetDeviceName(0), nullptr);
  errno = 0;
  EXPECT_EQ(TamselOpenDevice(0), -1);
  EXPECT_EQ(errno, ENODEV);
}

TEST_F(Driver, UnloadingTheDriverReleasesTheProbesItHolds) {
  Plug();
  void* library = dlopen("libVantrelDll.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto open_device =
      reinterpret_cast<intptr_t (*)(uint32_t)>(dlsym(library, "TamselOpenDevice"));
  ASSERT_NE(open_device, nullptr);
  ASSERT_NE(open_device(0), -1);
  EXPECT_TRUE(rig().probe(0).opened);

  dlclose(library);
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{0});
  EXPECT_FALSE(rig().probe(0).opened);
}

TEST_F(Driver, CallsFromSeveralThreadsTakeTurns) {
  Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  TamselSetTimeoutEx(0, 50, 50, 50, 50);
  std::atomic<bool> stop = false;
  std::atomic<int> reopens = 0;
  std::thread reopener([&] {
    while (!stop) {
      TamselCloseDevice(0);
      TamselOpenDevice(0);
      ++reopens;
    }
  });
  // Every exchange either fails or brings the probe's answer, never a torn one.
  // The exchanges go on across a number of reopens, not of attempts: an
  // attempt on a closed probe fails at once, and a reopen can take longer than
  // a hundred of them (under valgrind it does).
  int answered = 0;
  for (int i = 0; i < 100 || reopens < 20; ++i) {
    if (!Write(1, kModeQuery)) continue;
    const std::optional<Bytes> reply = Read(1, 64);
    if (!reply) continue;
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 2), (Bytes{0x82, 0x0F}));
    ++answered;
  }
  stop = true;
  reopener.join();
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace lorvex::test
