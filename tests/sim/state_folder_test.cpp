// SPDX-License-Identifier: MIT OR Apache-2.0
// The simulated rig kept in a folder: lorvex run as separate processes, as a
// user runs it, meets one probe that remembers what the last run did to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "rig/rig.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 241 + seed);
  return bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of a folder with its inode: a file rewritten (a new file renamed
// over the old) shows as another inode.
std::map<std::string, ino_t> Files(const fs::path& folder) {
  std::map<std::string, ino_t> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    struct stat facts {};
    if (stat(entry.path().c_str(), &facts) == 0)
      files[entry.path().filename().string()] = facts.st_ino;
  }
  return files;
}

// A probe in DAP mode on the simulated USB bus, preloaded into the tool.
std::map<std::string, std::string> OnTheUsbBus(std::map<std::string, std::string> env) {
  std::string preload = std::string("libumockdev-preload.so.0:") + LORVEX_SIM_BUS_PATH;
  if (const char* inherited = std::getenv("LD_PRELOAD"); inherited != nullptr && *inherited) {
    preload += std::string(":") + inherited;
  }
  env["LD_PRELOAD"] = preload;
  env["LD_LIBRARY_PATH"] = LORVEX_REAL_DRIVER_DIR;
  return env;
}

class StateFolder : public ::testing::Test {
 protected:
  TempFolder files_;
  std::string state_ = (files_.path() / "rig").string();
  std::map<std::string, std::string> env_{{"LORVEX_SIM_STATE", state_}};
};

// The second process reads back what the first flashed, and the runs that
// change nothing leave every file of the folder as it was.
TEST_F(StateFolder, FlashedImageReadsBackInTheNextProcess) {
  const std::vector<uint8_t> image = Pattern(9000, 1);
  const std::string image_file = files_.Write("image.bin", image);
  const Outcome flash = Lorvex({"-q", "flash", "--chip", "5", image_file}, env_);
  ASSERT_EQ(flash.exit_code, 0) << flash.err;
  const std::map<std::string, ino_t> after_flash = Files(state_);

  const fs::path back = files_.path() / "back.bin";
  const Outcome read = Lorvex({"-q", "read", "0x08000000", "9000", "-o", back.string()}, env_);
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(ReadFile(back), std::string(image.begin(), image.end()));
  ASSERT_EQ(Lorvex({"-q", "list"}, env_).exit_code, 0);
  EXPECT_EQ(Files(state_), after_flash);
}

TEST_F(StateFolder, WhatOneRunChangesShowsInTheNext) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> change;
    std::vector<std::string> query;
    nlohmann::json::json_pointer where;
    nlohmann::json expected;
  } cases[] = {
      // One run before, the probe was listed in RV mode.
      {"mode switch into the boot loader",
       {},
       {"mode", "iap"},
       {"list"},
       "/probes/0/mode"_json_pointer,
       "iap"},
      {"read protection",
       {},
       {"protect", "on"},
       {"protect", "status"},
       "/protected"_json_pointer,
       true},
      // The bus a process starts with comes from the folder, not from the
      // environment that made the folder.
      {"mode switch on the DAP link",
       OnTheUsbBus({{"LORVEX_SIM_MODE", "dap"}}),
       {"mode", "rv"},
       {"list"},
       "/probes/0"_json_pointer,
       {{"index", 0},
        {"link", "native"},
        {"mode", "rv"},
        {"firmware", "2.7"},
        {"model", 2},
        {"extension", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    env["LORVEX_SIM_STATE"] = (files_.path() / c.name).string();
    std::vector<std::string> change{"--json"};
    change.insert(change.end(), c.change.begin(), c.change.end());
    const Outcome first = Lorvex(change, env);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    std::vector<std::string> query{"--json"};
    query.insert(query.end(), c.query.begin(), c.query.end());
    const Outcome second = Lorvex(query, env);
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(second.Json()[c.where], c.expected) << second.out;
  }
}

// Two processes start on a fresh folder at once, one per probe: they agree
// on the rig, and each flash lands on its own probe.
TEST_F(StateFolder, TwoProcessesOnTwoProbesBothLand) {
  std::map<std::string, std::string> env = env_;
  env["LORVEX_SIM_PROBES"] = "2";
  env["LORVEX_SIM_DELAY_US"] = "100";  // long enough for the two runs to overlap
  const std::vector<uint8_t> images[] = {Pattern(6000, 2), Pattern(6000, 3)};
  std::future<Outcome> runs[2];
  for (int probe = 0; probe < 2; ++probe) {
    const std::string image = files_.Write("image" + std::to_string(probe) + ".bin", images[probe]);
    runs[probe] = std::async(std::launch::async, [=] {
      return Lorvex({"-q", "--probe", std::to_string(probe), "flash", "--chip", "5", image}, env);
    });
  }
  for (std::future<Outcome>& run : runs) {
    const Outcome outcome = run.get();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  }
  for (int probe = 0; probe < 2; ++probe) {
    SCOPED_TRACE(probe);
    const fs::path back = files_.path() / ("back" + std::to_string(probe) + ".bin");
    ASSERT_EQ(Lorvex({"-q", "--probe", std::to_string(probe), "read", "0x08000000", "6000", "-o",
                      back.string()},
                     env_)
                  .exit_code,
              0);
    EXPECT_EQ(ReadFile(back), std::string(images[probe].begin(), images[probe].end()));
  }
}

// This test's own process holds the probe open, as a first lorvex would.
TEST_F(StateFolder, AProbeOpenInAnotherProcessIsBusy) {
  ASSERT_EQ(setenv("LORVEX_SIM_STATE", state_.c_str(), 1), 0);
  sim::Rig& rig = sim::Rig::Instance();
  rig.ConfigureFromEnvironment();
  ASSERT_GT(rig.NativeOpen("test", 0), 0);

  const Outcome busy = Lorvex({"info", "--chip", "5"}, env_);
  EXPECT_EQ(busy.exit_code, 69);
  EXPECT_NE(busy.err.find("did not open"), std::string::npos) << busy.err;

  rig.NativeClose(0);
  const Outcome free = Lorvex({"info", "--chip", "5"}, env_);
  EXPECT_EQ(free.exit_code, 0) << free.err;
}

// Without the setting a run keeps nothing: no file is left in the places a
// program writes to, and the next run meets an erased chip.
TEST_F(StateFolder, WithoutTheSettingNothingIsKept) {
  const fs::path places[] = {files_.path() / "tmp", files_.path() / "home"};
  for (const fs::path& place : places) fs::create_directories(place);
  const std::map<std::string, std::string> env{
      {"LORVEX_SIM_STATE", ""}, {"TMPDIR", places[0].string()}, {"HOME", places[1].string()}};
  const std::string image = files_.Write("image.bin", Pattern(256, 4));
  ASSERT_EQ(Lorvex({"-q", "flash", "--chip", "5", image}, env).exit_code, 0);
  // (The tool's own state folder may be made; no file stays in it.)
  for (const fs::path& place : places) {
    for (const auto& entry : fs::recursive_directory_iterator(place)) {
      EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
  }

  const fs::path back = files_.path() / "back.bin";
  ASSERT_EQ(Lorvex({"-q", "read", "0x08000000", "256", "-o", back.string()}, env).exit_code, 0);
  EXPECT_EQ(ReadFile(back), std::string(256, '\xFF'));
}

}  // namespace
}  // namespace lorvex::test
