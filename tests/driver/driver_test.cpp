// SPDX-License-Identifier: MIT OR Apache-2.0
// Our driver library for real probes, through its entry points, against
// simulated probes on the simulated USB bus.
#include "driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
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

TEST_F(Driver, ListsProbesInRvModeThenBootLoadersEachInBusOrder) {
  // Bus numbers in another order than the one in which the host finds the
  // devices.
  const struct {
    ProbeMode mode;
    uint8_t bus;
  } probes[] = {{ProbeMode::kDap, 1}, {ProbeMode::kIap, 40}, {ProbeMode::kRv, 30},
                {ProbeMode::kHid, 4}, {ProbeMode::kIap, 10}, {ProbeMode::kRv, 20}};
  for (const auto& p : probes) rig().AddProbe(p.mode).usb_bus = p.bus;
  rig().AddForeignDevice(0x1A86, 0x7523).usb_bus = 5;
  rig().AddForeignDevice(0x0483, 0x8010).usb_bus = 6;
  bus().Refresh();
  EXPECT_EQ(Listed(), Nodes({5, 2, 4, 1}));

  // Each name opens as a file that reads as the device descriptor.
  for (const auto& [index, product] :
       {std::pair{0u, 0x8010}, {1u, 0x8010}, {2u, 0x8013}, {3u, 0x8013}}) {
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

// A host lists probes by asking for the names of indexes 0, 1, 2, ... until
// one has none; a probe that comes or goes in between must not be counted
// twice or skipped.
TEST_F(Driver, TheCallsOfOneEnumerationSeeTheBusAsItStoodAtTheFirst) {
  sim::Probe& first = rig().AddProbe(ProbeMode::kRv);
  first.usb_bus = 1;
  rig().AddProbe(ProbeMode::kRv).usb_bus = 2;
  bus().Refresh();
  const std::vector<std::string> both = Nodes({0, 1});

  // The first probe goes after index 0 was named: index 1 is still the
  // second, and the enumeration ends after it.
  ASSERT_STREQ(TamselGetDeviceName(0), both[0].c_str());
  {
    std::lock_guard lock(rig().mutex());
    first.plugged = false;
  }
  bus().Refresh();
  EXPECT_STREQ(TamselGetDeviceName(1), both[1].c_str());
  EXPECT_EQ(TamselGetDeviceName(2), nullptr);

  // A probe that comes in the middle is not taken for the next index.
  rig().AddProbe(ProbeMode::kRv).usb_bus = 0;
  ASSERT_STREQ(TamselGetDeviceName(0), both[1].c_str());
  bus().Refresh();
  EXPECT_EQ(TamselGetDeviceName(1), nullptr);

  // The next enumeration sees the bus as it stands.
  EXPECT_EQ(Listed().size(), 2u);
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

TEST_F(Driver, PipesPairEndpointsByNumberOnTheInterfaceThatHasThem) {
  const struct {
    const char* name;
    std::vector<UsbEndpoint> endpoints;
    uint8_t interfaces_before;
  } layouts[] = {
      {"the probe's own", sim::Probe(ProbeMode::kRv).native_endpoints, 0},
      {"OUT 1, OUT 2, IN 2, IN 1",
       {
           {0x01, UsbEndpoint::kBulk, 1},
           {0x02, UsbEndpoint::kBulk, 2},
           {0x82, UsbEndpoint::kBulk, 2},
           {0x81, UsbEndpoint::kBulk, 1},
       },
       0},
      {"an interrupt endpoint, an OUT with no IN, IN before OUT",
       {
           {0x85, UsbEndpoint::kInterrupt, 0},
           {0x07, UsbEndpoint::kBulk, 0},
           {0x86, UsbEndpoint::kBulk, 2},
           {0x83, UsbEndpoint::kBulk, 1},
           {0x06, UsbEndpoint::kBulk, 2},
           {0x03, UsbEndpoint::kBulk, 1},
       },
       0},
      {"a composite device", sim::Probe(ProbeMode::kRv).native_endpoints, 2},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    rig().Reset();
    bus().Refresh();
    sim::Probe& probe = rig().AddProbe(ProbeMode::kRv);
    probe.native_endpoints = layout.endpoints;
    probe.usb_interfaces_before = layout.interfaces_before;
    probe.kernel_driver = "cdc_acm";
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
    // The interface claimed is the one its kernel driver held.
    EXPECT_FALSE(probe.kernel_driver_bound);

    errno = 0;
    EXPECT_FALSE(Write(3, kModeQuery));
    EXPECT_EQ(errno, EINVAL);
    TamselCloseDevice(0);
    EXPECT_TRUE(probe.kernel_driver_bound);
  }
}

TEST_F(Driver, AProbeWithNoBulkPairOpensNot) {
  rig().AddProbe(ProbeMode::kRv).native_endpoints = {{0x01, UsbEndpoint::kBulk, 1},
                                                     {0x82, UsbEndpoint::kBulk, 1}};
  bus().Refresh();
  errno = 0;
  EXPECT_EQ(TamselOpenDevice(0), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_TRUE(rig().opens.empty());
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

TEST_F(Driver, EachReadTakesOneReplyAndCutsOneThatRunsPastTheSpace) {
  Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  const Bytes next{0xA5, 0x5A, 0x01};
  const struct {
    const char* name;
    uint32_t reply;
    uint32_t space;
    std::optional<uint32_t> shortened;  // the probe sends only this much
    uint32_t received;
  } cases[] = {
      {"a reply cut short on the way", 40, 64, 3, 3},
      {"a reply that fills the space", 64, 64, {}, 64},
      {"several packets", 100, 128, {}, 100},
      {"an empty reply", 0, 64, {}, 0},
      {"a space of no whole packets", 70, 100, {}, 70},
      // The rest of a reply that ran past the space is dropped, however many
      // packets it takes, and the next read has the next reply.
      {"past a space of no whole packets", 6, 5, {}, 5},
      {"past the packet beyond the space", 70, 5, {}, 5},
      {"past a space of whole packets and some", 300, 100, {}, 100},
      {"a reply of whole packets past the space", 128, 100, {}, 100},
  };
  for (const auto& c : cases) {
    const Bytes reply = Pattern(c.reply, 1);
    rig().probe(0).ScriptReply(1, reply);
    if (c.shortened) rig().ShortenNextReply(*c.shortened);
    EXPECT_EQ(Read(1, c.space), Bytes(reply.begin(), reply.begin() + c.received)) << c.name;
    rig().probe(0).ScriptReply(1, next);
    EXPECT_EQ(Read(1, 64), next) << c.name;
  }

  // A read with no space takes nothing from the probe.
  rig().probe(0).ScriptReply(1, next);
  EXPECT_EQ(Read(1, 0), Bytes{});
  EXPECT_EQ(Read(1, 64), next);
}

TEST_F(Driver, WhatFollowsAReplyThatFilledASpaceOfWholePacketsGoesBeforeTheNextRequest) {
  Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  const struct {
    const char* name;
    uint32_t reply;
    bool zero_length_end;  // the probe ends it with a zero-length packet
  } cases[] = {
      {"a reply one packet past the space", 100, false},
      {"a reply several packets past the space", 200, false},
      {"a reply that fills it, then its zero-length packet", 64, true},
      {"a reply that fills it and ends there", 64, false},
  };
  for (const auto& c : cases) {
    const Bytes reply = Pattern(c.reply, 1);
    rig().probe(0).ScriptReply(1, reply);
    if (c.zero_length_end) rig().probe(0).ScriptReply(1, {});  // one packet of no bytes
    EXPECT_EQ(Read(1, 64), Bytes(reply.begin(), reply.begin() + 64)) << c.name;
    ASSERT_TRUE(Write(1, kModeQuery)) << c.name;
    const std::optional<Bytes> answer = Read(1, 64);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 2), (Bytes{0x82, 0x0F})) << c.name;
  }

  // Memory blocks come as such replies, one after another with no request
  // between them, then empty replies that end the data: none of them is taken
  // for the rest of the one before.
  const Bytes first = Pattern(64, 2);
  const Bytes second = Pattern(64, 3);
  for (const Bytes& block : {first, second, Bytes{}, Bytes{}}) {
    rig().probe(0).ScriptReply(2, block);
  }
  EXPECT_EQ(Read(2, 64), first);
  EXPECT_EQ(Read(2, 64), second);
  EXPECT_EQ(Read(2, 64), Bytes{});
  EXPECT_EQ(Read(2, 64), Bytes{});
}

TEST_F(Driver, AReadThatTimesOutKeepsWhatArrived) {
  Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  TamselSetTimeoutEx(0, 100, 100, 100, 100);
  // Two whole packets and no short one: the transfer waits for the rest.
  const Bytes reply = Pattern(128, 3);
  rig().probe(0).ScriptReply(1, reply);
  Bytes buffer(200);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  errno = 0;
  EXPECT_EQ(TamselReadEndP(0, 1, buffer.data(), &length), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(length, 128u);
  buffer.resize(length);
  EXPECT_EQ(buffer, reply);
}

TEST_F(Driver, AReplyThatComesAfterItsReadGaveUpIsNotTakenForTheNextOne) {
  Plug();
  TamselSetTimeoutEx(0, 100, 100, 100, 100);
  const struct {
    uint32_t pipe;
    Bytes request;
    Bytes answer;  // the first bytes of the probe's answer to it
    uint32_t space;
  } cases[] = {
      // Whole packets, and spaces that end inside the first packet.
      {1, kModeQuery, {0x82, 0x0F}, 64},
      {1, kModeQuery, {0x82, 0x0F}, 20},
      {1, kModeQuery, {0x82, 0x0F}, 2},
      // Memory blocks and download statuses come on pipe 2.
      {2, kUpdateStart, {0x00, 0x00}, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pipe " << c.pipe << ", space " << c.space);
    ASSERT_NE(TamselOpenDevice(0), -1);  // afresh, owing no reply
    const Bytes late{0xEE, 0x0F, 0x01, 0xEE};
    rig().probe(0).ScriptReply(c.pipe, late);  // the answer to the first request
    rig().TimeOutTransfer(2);                  // its read gives up before it comes
    ASSERT_TRUE(Write(c.pipe, c.request));
    errno = 0;
    EXPECT_FALSE(Read(c.pipe, c.space).has_value());
    EXPECT_EQ(errno, ETIMEDOUT);

    // The next exchange has its own answer and no other.
    ASSERT_TRUE(Write(c.pipe, c.request));
    const std::optional<Bytes> reply = Read(c.pipe, c.space);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 2), c.answer);
    EXPECT_FALSE(Read(c.pipe, 64).has_value());
  }
}

TEST_F(Driver, AStalledEndpointIsClearedForTheNextTransfer) {
  Plug();
  ASSERT_NE(TamselOpenDevice(0), -1);
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "write" : "read");
    rig().StallTransfer(write ? 1 : 2);
    const size_t cleared = bus().HaltsCleared(0);
    errno = 0;
    const bool done = Write(1, kModeQuery) && Read(1, 64).has_value();
    EXPECT_FALSE(done);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(bus().HaltsCleared(0), cleared + 1);
    // A stalled read leaves the reply it did not take: read it away.
    if (!write) {
      EXPECT_TRUE(Read(1, 64).has_value());
    }
    ASSERT_TRUE(Write(1, kModeQuery));
    const std::optional<Bytes> reply = Read(1, 64);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 2), (Bytes{0x82, 0x0F}));
  }
}

// The bus itself, through usbfs requests on a probe's node: what the driver's
// stall test relies on.
TEST_F(Driver, TheBusKeepsAStalledEndpointHaltedUntilTheHostClearsIt) {
  Plug();
  const int node = open(bus().DeviceNode(0).c_str(), O_RDWR);
  ASSERT_GE(node, 0);
  unsigned int interface = 0;
  ASSERT_EQ(ioctl(node, USBDEVFS_CLAIMINTERFACE, &interface), 0);
  unsigned int endpoint = 0x01;  // pipe 1 OUT
  // The status of a bulk OUT of the mode query.
  const auto send = [&] {
    Bytes bytes = kModeQuery;
    // The request's structure ends in an array of no size (for isochronous
    // frames): it is laid out in storage of its own size.
    alignas(usbdevfs_urb) unsigned char storage[sizeof(usbdevfs_urb)] = {};
    auto* urb = reinterpret_cast<usbdevfs_urb*>(storage);
    urb->type = USBDEVFS_URB_TYPE_BULK;
    urb->endpoint = static_cast<unsigned char>(endpoint);
    urb->buffer = bytes.data();
    urb->buffer_length = static_cast<int>(bytes.size());
    if (ioctl(node, USBDEVFS_SUBMITURB, urb) != 0) return -errno;
    void* reaped = nullptr;
    if (ioctl(node, USBDEVFS_REAPURBNDELAY, &reaped) != 0) return -errno;
    return reaped == urb ? urb->status : -EFAULT;
  };
  rig().StallTransfer(1);
  EXPECT_EQ(send(), -EPIPE);
  EXPECT_EQ(send(), -EPIPE);
  EXPECT_EQ(send(), -EPIPE);
  ASSERT_EQ(ioctl(node, USBDEVFS_CLEAR_HALT, &endpoint), 0);
  EXPECT_EQ(bus().HaltsCleared(0), 1u);
  EXPECT_EQ(send(), 0);
  // Only the transfer that halted the endpoint and the one after the clear
  // reached the probe.
  std::vector<bool> reached;
  for (const auto& t : rig().TransfersOn(1, sim::Direction::kOut)) reached.push_back(t.ok);
  EXPECT_EQ(reached, (std::vector<bool>{false, true}));
  close(node);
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
