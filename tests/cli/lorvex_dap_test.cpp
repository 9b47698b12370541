// SPDX-License-Identifier: MIT OR Apache-2.0
// The lorvex tool against a probe in DAP mode on the simulated USB bus, the
// way it meets a plugged-in probe: the bus is preloaded into the tool's
// process, whose library reaches the probe through libusb and finds nothing
// through a simulated driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/child_process.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

// One probe in DAP mode with a chip of type 8 and a known ID on its target.
std::map<std::string, std::string> DapProbeOnTheBus(const char* mode = "dap") {
  std::string preload = std::string("libumockdev-preload.so.0:") + LORVEX_SIM_BUS_PATH;
  if (const char* inherited = std::getenv("LD_PRELOAD"); inherited != nullptr && *inherited) {
    preload += std::string(":") + inherited;
  }
  return {{"LD_PRELOAD", preload},
          {"LD_LIBRARY_PATH", LORVEX_REAL_DRIVER_DIR},
          {"LORVEX_SIM_MODE", mode},
          {"LORVEX_SIM_CHIP_TYPE", "8"},
          {"LORVEX_SIM_CHIP_ID", "20700408"}};
}

class LorvexDap : public ::testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(LorvexDap, ListShowsTheProbeOnTheDapLink) {
  const Outcome run = Lorvex({"--json", "list"}, DapProbeOnTheBus());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json probes = run.Json()["probes"];
  ASSERT_EQ(probes.size(), 1u) << run.out;
  EXPECT_EQ(probes[0]["index"], 0);
  EXPECT_EQ(probes[0]["link"], "dap");
  EXPECT_EQ(probes[0]["mode"], "dap");
  EXPECT_EQ(probes[0]["firmware"], "2.7");
  EXPECT_EQ(probes[0]["model"], 2);
}

TEST_F(LorvexDap, InfoDecodesTheChipOverTheDapLink) {
  const Outcome run = Lorvex({"--json", "info", "--chip", "8"}, DapProbeOnTheBus());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json chip = run.Json()["chip"];
  EXPECT_EQ(chip["type"], 8);
  EXPECT_EQ(chip["chip_id"], "20700408");
  EXPECT_EQ(chip["flash_size"], 0x78000);
  EXPECT_EQ(chip["flash_start"], 0x08000000);
}

// The verify pass reads the flash back over the DAP link and compares every
// byte, so a download that left the flash wrong fails with exit code 74.
TEST_F(LorvexDap, FlashProgramsAndVerifiesOverTheDapLink) {
  const std::string image = folder_.Write("image.bin", Pattern(9000));
  const Outcome run = Lorvex({"--json", "flash", "--chip", "8", image}, DapProbeOnTheBus());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const nlohmann::json flash = run.Json()["flash"];
  EXPECT_EQ(flash["bytes"], 12288);  // up to the end of the last 4 KiB block it touches
  EXPECT_EQ(flash["verified"], true);
}

TEST_F(LorvexDap, ListShowsAProbeInHidModeOnTheHidLink) {
  const Outcome run = Lorvex({"--json", "list"}, DapProbeOnTheBus("hid"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json probes = run.Json()["probes"];
  ASSERT_EQ(probes.size(), 1u) << run.out;
  EXPECT_EQ(probes[0]["link"], "hid");
  EXPECT_EQ(probes[0]["mode"], "hid");
}

// Each switch runs in one process and the next process finds the probe in
// its new mode, through the rig state the processes share. RV mode reaches
// DAP mode through HID mode, in one command.
TEST_F(LorvexDap, ModeSwitchesLeaveTheProbeInTheNewModeForTheNextCommand) {
  std::map<std::string, std::string> env = DapProbeOnTheBus("hid");
  env["LORVEX_SIM_STATE"] = (folder_.path() / "rig").string();
  const struct {
    const char* to;
    const char* link;
  } steps[] = {{"rv", "native"}, {"dap", "dap"}, {"hid", "hid"},   {"dap", "dap"},
               {"rv", "native"}, {"hid", "hid"}, {"iap", "native"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.to);
    const Outcome run = Lorvex({"--json", "mode", step.to}, env);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const nlohmann::json probes = Lorvex({"--json", "list"}, env).Json()["probes"];
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0]["mode"], std::string(step.to));
    EXPECT_EQ(probes[0]["link"], std::string(step.link));
  }
}

}  // namespace
}  // namespace lorvex::test
