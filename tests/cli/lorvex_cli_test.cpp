// SPDX-License-Identifier: MIT OR Apache-2.0
// The lorvex tool as a user runs it: the built binary as a child process
// against the simulated probe, its output read through pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// The tool's scratch folders in `folder` (the simulated rig keeps folders of
// its own there as well).
int ScratchFolders(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("lorvex-") && !name.starts_with("lorvex-sim-")) ++count;
  }
  return count;
}

// Starts lorvex with `args` in the background, its output into the files
// `out` and `err` (discarded when empty), with the test's environment and
// `env`.
pid_t StartLorvex(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& out = "",
                  const std::string& err = "") {
  std::vector<std::string> environment = EnvironmentWith(env);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> strings{LORVEX_CLI_PATH};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.empty() ? "/dev/null" : err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `done`, up to a minute: the tool may run under a memory checker
// many times slower than it runs alone, and a wait that ends early costs
// nothing.
template <typename Check>
bool Eventually(Check done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    files.push_back(entry.path());
  }
  return files;
}

class LorvexCli : public ::testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(LorvexCli, ListShowsEverySimulatedProbeWithModeFirmwareAndModel) {
  const Outcome run = Lorvex({"--json", "list"}, {{"LORVEX_SIM_PROBES", "2"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json probes = run.Json()["probes"];
  ASSERT_EQ(probes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(probes[i]["index"], i);
    EXPECT_EQ(probes[i]["link"], "native");
    EXPECT_EQ(probes[i]["mode"], "rv");
    EXPECT_EQ(probes[i]["firmware"], "2.7");
    EXPECT_EQ(probes[i]["model"], 2);
  }
  const Outcome text = Lorvex({"list"}, {{"LORVEX_SIM_PROBES", "2"}});
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 3);  // heading and two probes
}

// The library's own count leaves out probes in the boot loader; the tool
// lists them, so that an update that stopped half-way can be run again.
TEST_F(LorvexCli, ListShowsProbesInTheirBootLoader) {
  const Outcome run =
      Lorvex({"--json", "list"}, {{"LORVEX_SIM_PROBES", "2"}, {"LORVEX_SIM_MODE", "iap"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json probes = run.Json()["probes"];
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[1]["link"], "native");
  EXPECT_EQ(probes[1]["mode"], "iap");
  const std::string firmware = folder_.Write("fw.bin", Pattern(600));
  EXPECT_EQ(Lorvex({"-q", "update", "--yes", firmware}, {{"LORVEX_SIM_MODE", "iap"}}).exit_code, 0);
}

// What the simulated rig kept in `folder` of probe 0: its mode and the
// firmware its last update gave it (the folder's layout is in
// sim/rig/rig_state.h).
struct KeptProbe {
  std::string mode;
  std::vector<uint8_t> firmware;
};

KeptProbe Kept(const std::filesystem::path& folder) {
  KeptProbe kept;
  std::ifstream text(folder / "probe-0");
  std::string key;
  std::string generation = "0";
  while (text >> key) {
    if (key == "mode") {
      text >> kept.mode;
    } else if (key == "firmware") {
      text >> generation;
    } else {
      std::getline(text, key);
    }
  }
  if (generation != "0") {
    std::ifstream file(folder / ("probe-0.firmware." + generation), std::ios::binary);
    kept.firmware.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return kept;
}

// An update pulled out half-way leaves the probe in its boot loader with part
// of the image: the tool lists it, says what happened, still wants its yes,
// and finishes the update from the file.
TEST_F(LorvexCli, AnUpdateCutOffByAnUnplugIsFinishedFromTheBootLoader) {
  const std::filesystem::path state = folder_.path() / "rig";
  const std::map<std::string, std::string> rig{{"LORVEX_SIM_STATE", state.string()}};
  const std::vector<uint8_t> image = Pattern(3000);
  const std::string firmware = folder_.Write("fw.bin", image);
  std::map<std::string, std::string> unplugged = rig;
  unplugged["LORVEX_SIM_UNPLUG_TRANSFER"] = "40";  // in the middle of the write pass
  const Outcome cut = Lorvex({"update", "--yes", firmware}, unplugged);
  EXPECT_EQ(cut.exit_code, 74) << cut.err;
  const KeptProbe half = Kept(state);
  EXPECT_EQ(half.mode, "iap");
  EXPECT_FALSE(half.firmware.empty());
  EXPECT_LT(half.firmware.size(), image.size());

  const Outcome list = Lorvex({"--json", "list"}, rig);
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.Json()["probes"][0]["mode"], "iap");

  const std::string sentence =
      "Probe 0 is in its boot loader, as an interrupted update leaves it, and has no working "
      "firmware until an update finishes.";
  const Outcome asked = Lorvex({"update", firmware}, rig);  // no terminal to say yes
  EXPECT_EQ(asked.exit_code, 64);
  EXPECT_EQ(asked.out, sentence + "\n");
  EXPECT_NE(asked.err.find("finishing the update of probe 0"), std::string::npos) << asked.err;
  EXPECT_EQ(Kept(state).firmware, half.firmware);

  const Outcome finished = Lorvex({"--json", "update", "--yes", firmware}, rig);
  ASSERT_EQ(finished.exit_code, 0) << finished.out;
  EXPECT_EQ(finished.Json()["recovery"], sentence);
  const KeptProbe whole = Kept(state);
  EXPECT_EQ(whole.mode, "rv");
  EXPECT_EQ(whole.firmware, image);
  // A probe with working firmware is updated without the sentence.
  const Outcome again = Lorvex({"--json", "update", "--yes", firmware}, rig);
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_FALSE(again.Json().contains("recovery"));
}

TEST_F(LorvexCli, InfoDecodesTheChipInformation) {
  const Outcome run =
      Lorvex({"--json", "info", "--chip", "5"}, {{"LORVEX_SIM_CHIP_ID", "2034050C"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json chip = run.Json()["chip"];
  EXPECT_EQ(chip["type"], 5);
  EXPECT_EQ(chip["chip_id"], "2034050C");
  EXPECT_EQ(chip["flash_size"], 480 * 1024);
  EXPECT_EQ(chip["flash_start"], 0x08000000);
}

// The verify pass reads the flash back inside the same process and compares
// every byte the image gives, so a download that left the flash wrong fails
// here with exit code 74.
TEST_F(LorvexCli, FlashProgramsAndVerifiesBinAndHexImages) {
  const std::vector<uint8_t> image = Pattern(9000);
  std::string hex;
  for (size_t at = 0; at < image.size(); at += 16) {
    const size_t n = std::min<size_t>(16, image.size() - at);
    std::vector<uint8_t> data(image.begin() + static_cast<std::ptrdiff_t>(at),
                              image.begin() + static_cast<std::ptrdiff_t>(at + n));
    hex += HexRecord(0, static_cast<uint16_t>(at), data);
  }
  const std::string paths[] = {
      folder_.Write("image.bin", image),
      folder_.Write("image.hex", HexRecord(4, 0, {0x08, 0x00}) + hex + HexRecord(1, 0, {}))};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Outcome run = Lorvex({"--json", "flash", "--chip", "5", path});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const nlohmann::json flash = run.Json()["flash"];
    EXPECT_EQ(flash["bytes"], 12288);  // up to the end of the last 4 KiB block it touches
    EXPECT_EQ(flash["verified"], true);
  }
}

// A read longer than one piece (1 MiB) goes to its file whole and no more:
// the range ends at the last 16 bytes of chip type 5's flash, which hold a
// mark.
TEST_F(LorvexCli, AReadOfSeveralPiecesWritesExactlyItsRange) {
  const std::map<std::string, std::string> rig = {
      {"LORVEX_SIM_STATE", (folder_.path() / "rig").string()}};
  const std::vector<uint8_t> mark = Pattern(16);
  const std::string tail = folder_.Write(
      "tail.hex", HexRecord(4, 0, {0x08, 0x07}) + HexRecord(0, 0x7FF0, mark) + HexRecord(1, 0, {}));
  ASSERT_EQ(Lorvex({"-q", "flash", "--chip", "5", tail}, rig).exit_code, 0);
  const std::string out = (folder_.path() / "big.bin").string();
  const Outcome run = Lorvex({"--json", "read", "0x07F77FF0", "0x100010", "-o", out}, rig);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Json()["read"]["bytes"], 0x100010);
  const std::string bytes = FileText(out);
  ASSERT_EQ(bytes.size(), 0x100010u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 16, bytes.end()), mark);
}

// A hang-up the tool was started to ignore (nohup, a background job) stays
// ignored: the flash goes on to its end.
TEST_F(LorvexCli, AnIgnoredHangUpLeavesTheFlashToItsEnd) {
  const std::vector<uint8_t> image = Pattern(20000);
  const std::string path = folder_.Write("image.bin", image);
  const std::map<std::string, std::string> rig = {
      {"LORVEX_SIM_STATE", (folder_.path() / "rig").string()},
      {"XDG_STATE_HOME", (folder_.path() / "state").string()}};
  std::map<std::string, std::string> slow = rig;
  slow["LORVEX_SIM_DELAY_US"] = "2000";
  const std::filesystem::path err = folder_.path() / "err.txt";
  // Ignored signals stay ignored in the program a process starts.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &before);
  const pid_t pid =
      StartLorvex({"flash", "--no-preserve", "--chip", "5", path}, slow, "", err.string());
  sigaction(SIGHUP, &before, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Eventually([&] { return FileText(err).find("flash: ") != std::string::npos; }));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << FileText(err);
  EXPECT_EQ(FileText(err).find("Interrupted"), std::string::npos) << FileText(err);
  const std::string back = (folder_.path() / "back.bin").string();
  ASSERT_EQ(Lorvex({"-q", "read", "0x08000000", "20000", "-o", back}, rig).exit_code, 0);
  const std::string bytes = FileText(back);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), image);
}

TEST_F(LorvexCli, ReadWritesBinOrHexByTheFileName) {
  // A fresh simulated chip is erased.
  const std::string bin = (folder_.path() / "out.bin").string();
  ASSERT_EQ(Lorvex({"-q", "read", "0x08000000", "300", "-o", bin}).exit_code, 0);
  std::ifstream in(bin, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(300, '\xFF'));

  const std::string hex = (folder_.path() / "out.hex").string();
  ASSERT_EQ(Lorvex({"-q", "read", "0x08000000", "20", "-o", hex}).exit_code, 0);
  std::ifstream hex_in(hex);
  const std::string text((std::istreambuf_iterator<char>(hex_in)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(text, HexRecord(4, 0, {0x08, 0x00}, "\n") +
                      HexRecord(0, 0, std::vector<uint8_t>(16, 0xFF), "\n") +
                      HexRecord(0, 16, std::vector<uint8_t>(4, 0xFF), "\n") +
                      HexRecord(1, 0, {}, "\n"));

  EXPECT_EQ(Lorvex({"read", "0", "16", "-o", (folder_.path() / "out.txt").string()}).exit_code, 64);
}

TEST_F(LorvexCli, TargetCommandsReportWhatTheyDid) {
  const struct {
    std::vector<std::string> args;
    const char* key;
    nlohmann::json value;
  } cases[] = {
      {{"erase"}, "erased", true},
      {{"reset"}, "reset", true},
      {{"protect", "status"}, "protected", false},
      {{"protect", "on"}, "protected", true},
      {{"power", "3v3", "on"}, "power", {{"rail", "3v3"}, {"on", true}}},
      {{"option", "romram", "2"}, "romram", 2},
      {{"option", "qe", "on"}, "qe", 1},
      {{"mode", "iap"}, "mode", {{"from", "rv"}, {"to", "iap"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Lorvex(args);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.Json()[c.key], c.value);
  }
}

// Each change is made by one process and found by the next, on one
// simulated rig kept between them, as one real probe would be.
TEST_F(LorvexCli, TargetChangesAreFoundByTheNextCommand) {
  const std::map<std::string, std::string> rig = {
      {"LORVEX_SIM_STATE", (folder_.path() / "rig").string()}};
  const std::string image = folder_.Write("image.bin", Pattern(4096));
  ASSERT_EQ(Lorvex({"-q", "flash", "--chip", "5", image}, rig).exit_code, 0);
  const std::string back = (folder_.path() / "back.bin").string();
  const auto flash_start = [&] {
    EXPECT_EQ(Lorvex({"-q", "read", "0x08000000", "64", "-o", back}, rig).exit_code, 0);
    std::ifstream in(back, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(flash_start().substr(0, 4), std::string("\x00\x07\x0E\x15", 4));

  ASSERT_EQ(Lorvex({"-q", "erase"}, rig).exit_code, 0);
  EXPECT_EQ(flash_start(), std::string(64, '\xFF'));

  const struct {
    std::vector<std::string> change;
    std::vector<std::string> query;
    const char* key;
    nlohmann::json value;
  } cases[] = {
      {{"protect", "on"}, {"protect", "status"}, "protected", true},
      {{"protect", "off"}, {"protect", "status"}, "protected", false},
      {{"option", "romram", "2"}, {"option", "romram"}, "romram", 2},
      {{"option", "qe", "on"}, {"option", "qe"}, "qe", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change.back());
    std::vector<std::string> change{"-q"};
    change.insert(change.end(), c.change.begin(), c.change.end());
    ASSERT_EQ(Lorvex(change, rig).exit_code, 0);
    std::vector<std::string> query{"--json"};
    query.insert(query.end(), c.query.begin(), c.query.end());
    EXPECT_EQ(Lorvex(query, rig).Json()[c.key], c.value);
  }
}

// A probe that does not open is listed with the reason, beside the others.
TEST_F(LorvexCli, ListMarksProbesThatCouldNotBeRead) {
  for (const auto& [errno_text, problem] :
       {std::pair{"13", "no permission"}, std::pair{"16", "busy"}}) {
    SCOPED_TRACE(problem);
    const std::map<std::string, std::string> env = {{"LORVEX_SIM_PROBES", "2"},
                                                    {"LORVEX_SIM_OPEN_ERRNO", errno_text}};
    const Outcome run = Lorvex({"--json", "list"}, env);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const nlohmann::json probes = run.Json()["probes"];
    ASSERT_GE(probes.size(), 1u) << run.out;
    EXPECT_EQ(probes[0]["problem"], problem);
    const Outcome text = Lorvex({"list"}, env);
    EXPECT_NE(text.out.find(std::string("(") + problem + ")"), std::string::npos) << text.out;
  }
}

// Read protection stops what needs the flash read back, each with the way
// out; removing a protection that is not there changes nothing.
TEST_F(LorvexCli, ProtectionIsReportedForWhatItStops) {
  const std::map<std::string, std::string> rig = {
      {"LORVEX_SIM_STATE", (folder_.path() / "rig").string()}};
  const std::string image = folder_.Write("image.bin", Pattern(6000));
  ASSERT_EQ(Lorvex({"-q", "flash", "--chip", "5", image}, rig).exit_code, 0);
  const Outcome kept = Lorvex({"protect", "off"}, rig);
  EXPECT_EQ(kept.exit_code, 0);
  EXPECT_NE(kept.out.find("was not read-protected: nothing changed"), std::string::npos)
      << kept.out;
  EXPECT_EQ(Lorvex({"--json", "protect", "off"}, rig).Json()["changed"], false);
  const std::string back = (folder_.path() / "back.bin").string();
  // 010 is ten bytes, not eight.
  ASSERT_EQ(Lorvex({"-q", "read", "0x08000000", "010", "-o", back}, rig).exit_code, 0);
  EXPECT_EQ(std::filesystem::file_size(back), 10u);

  ASSERT_EQ(Lorvex({"-q", "protect", "on"}, rig).exit_code, 0);
  const Outcome flash = Lorvex({"flash", "--chip", "5", image}, rig);
  EXPECT_EQ(flash.exit_code, 69);
  EXPECT_NE(flash.err.find("cannot be read back to keep it. Flash with --no-preserve"),
            std::string::npos)
      << flash.err;
  const Outcome read = Lorvex({"read", "0x08000000", "64", "-o", back}, rig);
  EXPECT_EQ(read.exit_code, 69) << read.err;
  EXPECT_NE(read.err.find("protect status"), std::string::npos) << read.err;
  const Outcome removed = Lorvex({"--json", "protect", "off"}, rig);
  EXPECT_EQ(removed.Json()["changed"], true);
}

TEST_F(LorvexCli, UpdateRewritesTheProbeFirmware) {
  const std::string firmware = folder_.Write("fw.bin", Pattern(3000));
  const Outcome run = Lorvex({"--json", "update", "--yes", firmware});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.Json()["firmware"]["bytes"], 3000);
}

TEST_F(LorvexCli, FailuresGiveTheirExitCodeAndSaySomethingUseful) {
  const std::string image = folder_.Write("image.bin", Pattern(2048));
  const std::string too_large = folder_.Write("large.bin", Pattern(480 * 1024 + 1));
  const std::string bad_hex = folder_.Write("bad.hex", ":0400000001020304F0\n");
  const std::string missing = (folder_.path() / "missing.bin").string();
  const std::string data = HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0, {1, 2, 3, 4});
  const std::string cut_hex = folder_.Write("cut.hex", data);
  const std::string clash_hex =
      folder_.Write("clash.hex", data + HexRecord(0, 2, {9, 9}) + HexRecord(1, 0, {}));
  const std::string elf_firmware = folder_.Write("fw.bin", std::string("\x7F"
                                                                       "ELF") +
                                                               "rest");
  std::filesystem::create_directory(folder_.path() / "folder");
  const std::string folder = (folder_.path() / "folder").string();
  const std::string out = (folder_.path() / "out.bin").string();
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    int exit_code;
    const char* sentence;
  } cases[] = {
      {"no probe", {{"LORVEX_SIM_PROBES", "0"}}, {"info"}, 69, "No probe found"},
      {"probe number too high", {}, {"--probe", "3", "info"}, 69, "There is no probe 3"},
      {"wrong mode", {}, {"flash", "--chip", "4", image}, 69, "`lorvex --probe 0 mode dap`"},
      {"bad image", {}, {"flash", "--chip", "5", bad_hex}, 65, "wrong checksum"},
      {"missing file", {}, {"flash", "--chip", "5", missing}, 66, "Cannot read"},
      {"image too large",
       {{"LORVEX_SIM_CHIP_ID", "2034050C"}},
       {"flash", "--chip", "5", too_large},
       65,
       "491521 bytes, larger than the 491520 bytes"},
      {"transfer failure",
       {{"LORVEX_SIM_FAIL_TRANSFER", "20"}},
       {"flash", "--chip", "5", image},
       74,
       "A transfer to the probe failed"},
      {"no permission", {{"LORVEX_SIM_OPEN_ERRNO", "13"}}, {"info"}, 77, "udev rules"},
      {"driver library missing",
       {{"LD_LIBRARY_PATH", (folder_.path() / "nothing").string()}},
       {"list"},
       69,
       "driver library libTamselDll.so could not be loaded"},
      {"download fails without verify",
       {{"LORVEX_SIM_FAIL_TRANSFER", "20"}},
       {"flash", "--no-verify", "--no-preserve", "--chip", "5", image},
       74,
       "A transfer to the probe failed"},
      {"hex without end record",
       {},
       {"flash", "--chip", "5", cut_hex},
       65,
       "line 2: the file ends without an end-of-file record"},
      {"hex giving one address two values",
       {},
       {"flash", "--chip", "5", clash_hex},
       65,
       "line 3: address 0x08000002 is given 09 here and 03 on line 2"},
      {"folder as image", {}, {"flash", "--chip", "5", folder}, 66, "is a folder"},
      {"missing temporary folder",
       {{"TMPDIR", (folder_.path() / "gone").string()}},
       {"flash", "--chip", "5", image},
       73,
       "Set TMPDIR to a folder that exists"},
      {"update of an ELF program",
       {},
       {"update", "--yes", elf_firmware},
       65,
       "is an ELF program, not probe firmware"},
      {"update without a yes", {}, {"update", image}, 64, "Give --yes"},
      {"read wrapping past 4 GiB",
       {},
       {"read", "0xFFFFFF00", "0x200", "-o", out},
       64,
       "The range 0xFFFFFF00..0x1000000FF runs past the 4 GiB address space"},
      {"read length past 32 bits",
       {},
       {"read", "0", "0x100000000", "-o", out},
       64,
       "LENGTH 0x100000000 is past the 4 GiB address space"},
      // Checked before any probe is looked for.
      {"read into a missing folder",
       {{"LORVEX_SIM_PROBES", "0"}},
       {"read", "0x08000000", "16", "-o", folder + "/no/x.bin"},
       73,
       "Cannot write"},
      {"folder as the image of a gang run",
       {},
       {"flash", "--all", "--chip", "5", folder},
       66,
       "is a folder"},
      {"usage", {}, {"flash", image}, 64, "--chip"},
      {"unknown command", {}, {"flsh", "--chip", "5", image}, 64, "`flsh` is not a lorvex command"},
      {"negative probe", {}, {"--probe", "-1", "list"}, 64, "takes a probe number"},
      {"chip out of range", {}, {"flash", "--chip", "11", image}, 64, "--chip"},
      {"romram out of range", {}, {"option", "romram", "9"}, 64, "0 to 3"},
  };
  // Under valgrind the tool's own start needs TMPDIR (valgrind keeps its
  // files there), so the missing-folder row runs in the other builds only.
  const char* preload = std::getenv("LD_PRELOAD");
  const bool under_valgrind = preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (under_valgrind && c.env.contains("TMPDIR")) continue;
    const Outcome text = Lorvex(c.args, c.env);
    EXPECT_EQ(text.exit_code, c.exit_code);
    EXPECT_NE(text.err.find(c.sentence), std::string::npos) << text.err;
    // Every run with --json ends in one JSON document, usage errors too.
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome json = Lorvex(args, c.env);
    EXPECT_EQ(json.exit_code, c.exit_code);
    const nlohmann::json doc = json.Json();
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["exit_code"], c.exit_code);
    EXPECT_NE(doc["error"].get<std::string>().find(c.sentence), std::string::npos);
  }
}

TEST_F(LorvexCli, ProgressToAPipeIsPlainLinesAndQuietOrJsonHaveNone) {
  const std::string image = folder_.Write("image.bin", Pattern(20000));
  const Outcome plain = Lorvex({"flash", "--chip", "5", image});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // One count over the read of the flash kept (480 bytes), the download
  // (20480) and the verify (20480).
  EXPECT_NE(plain.err.find("flash: 100% (41440 of 41440 bytes)\n"), std::string::npos);
  EXPECT_TRUE(std::none_of(plain.err.begin(), plain.err.end(), [](char c) {
    return c != '\n' && static_cast<unsigned char>(c) < 0x20;
  })) << plain.err;

  for (const char* flag : {"-q", "--json"}) {
    SCOPED_TRACE(flag);
    const Outcome silent = Lorvex({flag, "flash", "--chip", "5", image});
    ASSERT_EQ(silent.exit_code, 0);
    EXPECT_EQ(silent.err, "");
  }
}

// Firmware the tool accepts is written as the tool read it, whatever its
// line ends or its name; an interruption of the update is held until the
// probe has all of it, and the private copy goes with the tool.
TEST_F(LorvexCli, UpdateWritesTheFirmwareAsReadAndFinishesWhenInterrupted) {
  const std::filesystem::path rig = folder_.path() / "rig";
  const std::filesystem::path temp = folder_.path() / "tmp";
  std::filesystem::create_directory(temp);
  const std::map<std::string, std::string> env = {{"LORVEX_SIM_STATE", rig.string()},
                                                  {"TMPDIR", temp.string()}};
  const std::vector<uint8_t> bytes = Pattern(300);
  std::string lf_hex;
  for (size_t at = 0; at < bytes.size(); at += 16) {
    lf_hex +=
        HexRecord(0, static_cast<uint16_t>(at),
                  std::vector<uint8_t>(
                      bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(at + 16, 300))),
                  "\n");
  }
  lf_hex += HexRecord(1, 0, {}, "\n");
  const struct {
    const char* name;
    std::string file;
    std::string contents;
  } cases[] = {{"HEX with LF line ends", "fw.hex", lf_hex},
               {"BIN without an extension", "firmware", std::string(bytes.begin(), bytes.end())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Lorvex({"-q", "update", "--yes", folder_.Write(c.file, c.contents)}, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Kept(rig).firmware, bytes);
  }

  const std::vector<uint8_t> firmware = Pattern(6000);
  const std::string path = folder_.Write("fw.bin", firmware);
  std::map<std::string, std::string> slow = env;
  slow["LORVEX_SIM_DELAY_US"] = "2000";
  const std::filesystem::path err = folder_.path() / "err.txt";
  const pid_t pid = StartLorvex({"update", "--yes", path}, slow, "", err.string());
  ASSERT_GT(pid, 0);
  // Its progress shows that the update runs.
  ASSERT_TRUE(Eventually([&] { return FileText(err).find("update: ") != std::string::npos; }));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
  EXPECT_NE(FileText(err).find("Interrupted: the update had ended"), std::string::npos)
      << FileText(err);
  EXPECT_EQ(Kept(rig).firmware, firmware);
  EXPECT_EQ(Kept(rig).mode, "rv");
  EXPECT_EQ(ScratchFolders(temp), 0);
}

// The first interruption of a flash is held: the flash goes on to its end,
// and the tool then stops and says so. A second one ends it at once: the
// flash the image did not give is left in a file, with the command that puts
// it back. A gang run holds the first for its children.
TEST_F(LorvexCli, AnInterruptedFlashEndsItsWriteOrSaysHowToPutTheFlashBack) {
  std::vector<uint8_t> old = Pattern(24 * 1024);
  for (uint8_t& b : old) b ^= 0xA5;
  const std::string old_path = folder_.Write("old.bin", old);
  const std::vector<uint8_t> image = Pattern(20000);
  const std::string image_path = folder_.Write("image.bin", image);
  const std::filesystem::path state = folder_.path() / "state";
  const std::filesystem::path kept_folder = state / "lorvex";
  const std::map<std::string, std::string> rig = {
      {"LORVEX_SIM_PROBES", "2"},
      {"LORVEX_SIM_STATE", (folder_.path() / "rig").string()},
      {"XDG_STATE_HOME", state.string()}};
  auto read_back = [&](int probe) {
    const std::string back = (folder_.path() / "back.bin").string();
    EXPECT_EQ(Lorvex({"-q", "--probe", std::to_string(probe), "read", "0x08000000",
                      std::to_string(old.size()), "-o", back},
                     rig)
                  .exit_code,
              0);
    const std::string bytes = FileText(back);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  // The image, then the old flash kept to the end of its 4 KiB block.
  std::vector<uint8_t> flashed = old;
  std::copy(image.begin(), image.end(), flashed.begin());

  const struct {
    const char* name;
    bool all;
    int interruptions;
  } cases[] = {{"held", false, 1}, {"ended at the second", false, 2}, {"gang run", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int probe = 0; probe < 2; ++probe) {
      const Outcome setup = Lorvex({"-q", "--probe", std::to_string(probe), "flash", "--chip", "5",
                                    "--no-preserve", old_path},
                                   rig);
      ASSERT_EQ(setup.exit_code, 0) << setup.err;
    }
    std::vector<std::string> args{"--json", "flash", "--chip", "5", image_path};
    if (c.all) args.insert(args.begin() + 2, "--all");
    std::map<std::string, std::string> env = rig;
    env["LORVEX_SIM_DELAY_US"] = "4000";
    const std::filesystem::path out = folder_.path() / "out.json";
    const std::filesystem::path err = folder_.path() / "err.txt";
    const pid_t pid = StartLorvex(args, env, out.string(), err.string());
    ASSERT_GT(pid, 0);
    // The kept flash is in its file before anything is erased.
    const size_t writers = c.all ? 2 : 1;
    ASSERT_TRUE(Eventually([&] { return FilesIn(kept_folder).size() == writers; }));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    if (c.interruptions == 2) {
      ASSERT_TRUE(
          Eventually([&] { return FileText(err).find("Interrupt again") != std::string::npos; }));
      ASSERT_EQ(kill(pid, SIGINT), 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const nlohmann::json doc = nlohmann::json::parse(FileText(out));
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["exit_code"], 130);
    const std::string error = doc["error"].get<std::string>();

    if (c.interruptions == 1) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
      EXPECT_NE(FileText(err).find("Interrupt again"), std::string::npos) << FileText(err);
      EXPECT_TRUE(error.starts_with("Interrupted: the flash")) << error;
      for (int probe = 0; probe < (c.all ? 2 : 1); ++probe) EXPECT_EQ(read_back(probe), flashed);
      // Verified, so nothing is left to put back.
      EXPECT_TRUE(FilesIn(kept_folder).empty());
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    const std::vector<std::filesystem::path> kept = FilesIn(kept_folder);
    ASSERT_EQ(kept.size(), 1u);
    const std::string restore =
        "lorvex --probe 0 flash --chip 5 --no-preserve " + kept.front().string();
    EXPECT_NE(error.find(restore), std::string::npos) << error;
    // The command given puts the kept flash back (the image's range erased).
    ASSERT_EQ(Lorvex({"-q", "--probe", "0", "flash", "--chip", "5", "--no-preserve",
                      kept.front().string()},
                     rig)
                  .exit_code,
              0);
    std::vector<uint8_t> restored = old;
    std::fill_n(restored.begin(), image.size(), uint8_t{0xFF});
    EXPECT_EQ(read_back(0), restored);
    std::filesystem::remove(kept.front());
  }
}

// Each probe is flashed by a child process of its own; each child reads its
// probe's flash back and compares, and a second process then reads every
// probe again from the shared simulated rig.
TEST_F(LorvexCli, FlashAllProgramsEveryProbeEachInItsOwnProcess) {
  const std::vector<uint8_t> image = Pattern(6000);
  const std::string path = folder_.Write("image.bin", image);
  const std::map<std::string, std::string> rig = {
      {"LORVEX_SIM_PROBES", "4"}, {"LORVEX_SIM_STATE", (folder_.path() / "rig").string()}};
  const Outcome run = Lorvex({"--json", "flash", "--all", "--chip", "5", path}, rig);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const nlohmann::json doc = run.Json();
  ASSERT_EQ(doc["probes"].size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& p = doc["probes"][static_cast<size_t>(i)];
    EXPECT_EQ(p["index"], i);
    EXPECT_EQ(p["ok"], true);
    EXPECT_EQ(p["flash"]["verified"], true);
    const std::string back = (folder_.path() / ("back" + std::to_string(i) + ".bin")).string();
    ASSERT_EQ(
        Lorvex({"-q", "--probe", std::to_string(i), "read", "0x08000000", "6000", "-o", back}, rig)
            .exit_code,
        0);
    std::ifstream in(back, std::ios::binary);
    const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(read, image);
  }
}

TEST_F(LorvexCli, FlashAllFailsWhenOneProbeFailsAndTheSummaryNamesIt) {
  const std::string path = folder_.Write("image.bin", Pattern(6000));
  const std::map<std::string, std::string> rig = {
      {"LORVEX_SIM_PROBES", "4"}, {"LORVEX_SIM_STATE", (folder_.path() / "rig").string()}};
  ASSERT_EQ(Lorvex({"-q", "--probe", "2", "protect", "on"}, rig).exit_code, 0);

  const Outcome text = Lorvex({"flash", "--all", "--chip", "5", path}, rig);
  EXPECT_EQ(text.exit_code, 69);
  EXPECT_NE(text.err.find("1 of 4 probes failed; the first, probe 2: The target's flash is "
                          "read-protected"),
            std::string::npos)
      << text.err;
  for (const char* row : {"\n0      native  ok ", "\n1      native  ok ", "\n2      native  FAILED",
                          "\n3      native  ok "}) {
    EXPECT_NE(text.out.find(row), std::string::npos) << row << text.out;
  }
  // One line of progress per probe and step, without control characters.
  EXPECT_NE(text.err.find("probe 3: flash: 100% (18576 of 18576 bytes)\n"), std::string::npos);
  EXPECT_NE(text.err.find("probe 0: flash: 100%"), std::string::npos);
  EXPECT_TRUE(std::none_of(text.err.begin(), text.err.end(), [](char c) {
    return c != '\n' && static_cast<unsigned char>(c) < 0x20;
  })) << text.err;

  const Outcome json = Lorvex({"--json", "flash", "--all", "--chip", "5", path}, rig);
  EXPECT_EQ(json.exit_code, 69);
  const nlohmann::json doc = json.Json();
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["probes"][2]["ok"], false);
  EXPECT_EQ(doc["probes"][2]["exit_code"], 69);
  // The advice in a row is for that row's probe.
  EXPECT_NE(doc["probes"][2]["error"].get<std::string>().find("`lorvex --probe 2 protect off`"),
            std::string::npos);
  EXPECT_EQ(doc["probes"][1]["ok"], true);
}

}  // namespace
}  // namespace lorvex::test
