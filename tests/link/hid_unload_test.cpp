// SPDX-License-Identifier: MIT OR Apache-2.0
// A host that unloads the library while a HID write it stopped waiting for
// still runs: the write goes on in its own thread, in the library's code,
// until the device gives it up.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "hid_fixture.h"

namespace lorvex::test {
namespace {

using Export = int32_t (*)();

class HidUnload : public HidTest {};

TEST_F(HidUnload, AnUnloadRightAfterAStalledWriteLetsTheWriteEndAndGiveItsDeviceBack) {
  hidraw().SetStallTime(std::chrono::milliseconds(2000));
  Plug();
  void* library = dlopen(LORVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto search = reinterpret_cast<Export>(dlsym(library, "Lorvex_SearchArmLink"));
  const auto to_rv = reinterpret_cast<Export>(dlsym(library, "Lorvex_ChangeArmToRvLink"));
  ASSERT_NE(search, nullptr);
  ASSERT_NE(to_rv, nullptr);

  ASSERT_EQ(search(), 0);
  rig().TimeOutTransfer(1);
  EXPECT_EQ(to_rv(), 1);  // the caller stopped waiting; the write goes on
  EXPECT_EQ(dlclose(library), 0);

  // The stall ends, the write returns into the library and the last
  // reference to the device closes it; the process is still here after.
  EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0, std::chrono::seconds(6)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace lorvex::test
