// SPDX-License-Identifier: MIT OR Apache-2.0
// Our driver's entry points when memory runs out: each fails with ENOMEM and
// nothing thrown reaches the caller, and the driver works again afterwards.
// Allocations fail on the test's thread only: the simulated bus answers on a
// thread of its own.
#include <cerrno>
#include <cstdlib>
#include <new>

#include "driver.h"
#include "sim_fixture.h"
#include "usb/usb_bus.h"

namespace {
thread_local bool t_refuse_allocations = false;
}

void* operator new(size_t size) {
  void* block = t_refuse_allocations ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}

namespace lorvex::test {
namespace {

struct NoMemory {
  NoMemory() { t_refuse_allocations = true; }
  ~NoMemory() { t_refuse_allocations = false; }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

class DriverOutOfMemory : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    static sim::UsbBus bus;
    rig().AddProbe(sim::ProbeMode::kRv);
    bus.Refresh();
  }
};

TEST_F(DriverOutOfMemory, EveryEntryPointFailsWithEnomem) {
  {
    const NoMemory no_memory;
    errno = 0;
    EXPECT_EQ(TamselOpenDevice(0), -1);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(TamselGetDeviceName(0), nullptr);
    EXPECT_EQ(errno, ENOMEM);
  }
  ASSERT_NE(TamselGetDeviceName(0), nullptr);
  ASSERT_NE(TamselOpenDevice(0), -1);
  EXPECT_TRUE(rig().probe(0).opened);
  {
    // A transfer needs no memory of the driver's, whatever the space.
    const NoMemory no_memory;
    uint8_t request[] = {0x81, 0x0F, 0x01, 0x02};
    uint32_t length = sizeof request;
    EXPECT_EQ(TamselWriteEndP(0, 1, request, &length), 1);
    uint8_t reply[100];
    length = sizeof reply;
    EXPECT_EQ(TamselReadEndP(0, 1, reply, &length), 1);
    EXPECT_EQ(reply[0], 0x82);
    TamselCloseDevice(0);
  }
  EXPECT_FALSE(rig().probe(0).opened);
}

}  // namespace
}  // namespace lorvex::test
