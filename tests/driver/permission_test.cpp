// SPDX-License-Identifier: MIT OR Apache-2.0
// A probe whose device node the user may not open, met by a process of an
// ordinary user: our driver says why it cannot open the probe, and the tool
// tells the user what to do about it. The test runs as root; its children
// drop to another user.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../cli/child_process.h"
#include "driver.h"
#include "sim_fixture.h"
#include "usb/usb_bus.h"

namespace lorvex::test {
namespace {

// Set in the child that runs as the other user.
constexpr const char* kChildSetting = "LORVEX_PERMISSION_CHILD";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kNobody = "65534";

// Runs `args` as the other user, with the test's environment (the bus's
// records and the preload library among it).
Outcome AsOtherUser(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv{kSetpriv, std::string("--reuid=") + kNobody,
                                std::string("--regid=") + kNobody, "--clear-groups", "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, env);
}

class Permission : public SimTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildSetting) != nullptr) GTEST_SKIP() << "the other user's part";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    if (!std::filesystem::exists(kSetpriv)) GTEST_SKIP() << "no setpriv";
    SimTest::SetUp();
    static sim::UsbBus bus;
    rig().AddProbe(sim::ProbeMode::kRv).usb_node_private = true;
    bus.Refresh();
  }
};

// Run by the other user: the driver lists the probe and cannot open it.
TEST(PermissionChild, OpenSaysNoPermission) {
  if (std::getenv(kChildSetting) == nullptr) GTEST_SKIP() << "run as the other user only";
  ASSERT_NE(geteuid(), 0u);
  ASSERT_NE(TamselGetDeviceName(0), nullptr);
  errno = 0;
  EXPECT_EQ(TamselOpenDevice(0), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(Permission, TheDriverSaysNoPermission) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const Outcome child = AsOtherUser({self, "--gtest_filter=PermissionChild.OpenSaysNoPermission"},
                                    {{kChildSetting, "1"}});
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  // Root is let in.
  ASSERT_NE(TamselOpenDevice(0), -1);
  TamselCloseDevice(0);
}

// The tool finds the probe, says the user may not open it and what gives
// the user access, and exits with the permission code.
TEST_F(Permission, TheToolAdvisesUdevRules) {
  const Outcome run = AsOtherUser({LORVEX_CLI_PATH, "info"});
  EXPECT_EQ(run.exit_code, 77) << run.err;
  EXPECT_NE(run.err.find("No permission to open probe 0. Install udev rules that give your user "
                         "access to vendor 1a86, products 8010 to 8013"),
            std::string::npos)
      << run.err;
  const Outcome listed = AsOtherUser({LORVEX_CLI_PATH, "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("no permission"), std::string::npos) << listed.out;
  // Root is let in.
  EXPECT_EQ(Lorvex({"info"}).exit_code, 0);
}

}  // namespace
}  // namespace lorvex::test
