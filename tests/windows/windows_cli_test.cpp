// SPDX-License-Identifier: MIT OR Apache-2.0
// lorvex.exe as a user runs it on Windows: started with CreateProcess, its
// output read through pipes, with the exit codes its Linux build gives.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace lorvex::test {
namespace {

struct Outcome {
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// A Windows path of the build's own (Unix) path, as wine maps it.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:";
  for (const char c : path) windows += c == '/' ? '\\' : c;
  return windows;
}

// One argument as the C runtime's parser reads it back.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The test's environment with `env` added or put in place of what it names.
std::string EnvironmentBlock(const std::map<std::string, std::string>& env) {
  std::string block;
  char* strings = GetEnvironmentStringsA();
  for (const char* e = strings; *e != '\0'; e += std::strlen(e) + 1) {
    const std::string entry = e;
    const std::string name = entry.substr(0, entry.find('=', 1));
    if (env.count(name) == 0) block += entry + '\0';
  }
  FreeEnvironmentStringsA(strings);
  for (const auto& [name, value] : env) block += name + "=" + value + '\0';
  return block + '\0';
}

// Runs lorvex.exe with `args`, stdin from NUL; both pipes are drained at once
// so that a chatty child never blocks.
Outcome Lorvex(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
  std::string command = Quoted(WindowsPath(LORVEX_CLI_PATH));
  for (const std::string& a : args) {
    command += ' ';
    command += Quoted(a);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  Outcome run;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  std::string environment = EnvironmentBlock(env);
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                      environment.data(), nullptr, &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(nul);
  auto drain = [](HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
  };
  std::thread err_reader(drain, err_read, std::ref(run.err));
  drain(out_read, run.out);
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  EXPECT_TRUE(started) << "cannot start " << command;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  return run;
}

class WindowsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    folder_ =
        std::filesystem::path(temp) / ("lorvex-cli-test-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Write(const std::string& name, const std::string& contents) const {
    const std::filesystem::path file = folder_ / name;
    std::ofstream(file, std::ios::binary) << contents;
    return file.string();
  }
  // The tool's scratch folders left in `folder` (the simulated rig may keep
  // folders of its own there as well).
  static int Leftovers(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("lorvex-", 0) == 0 && name.rfind("lorvex-sim-", 0) != 0) ++count;
    }
    return count;
  }
  std::filesystem::path folder_;
};

void Put(std::string& bytes, size_t at, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// A 32-bit little-endian ELF executable with one loadable segment of
// `contents` at `address`, as a linker lays it out: header, program header,
// then the bytes.
std::string Elf(uint32_t address, const std::string& contents) {
  std::string file(52 + 32, '\0');
  file.replace(0, 4,
               "\x7F"
               "ELF");
  file[4] = 1;  // 32-bit
  file[5] = 1;  // little-endian
  file[6] = 1;
  Put(file, 16, 2, 2);    // executable
  Put(file, 18, 243, 2);  // RISC-V
  Put(file, 20, 1, 4);
  Put(file, 24, address, 4);
  Put(file, 28, 52, 4);  // program headers follow the header
  Put(file, 40, 52, 2);
  Put(file, 42, 32, 2);
  Put(file, 44, 1, 2);
  Put(file, 52, 1, 4);  // loadable
  Put(file, 56, 84, 4);
  Put(file, 60, address, 4);
  Put(file, 64, address, 4);
  Put(file, 68, static_cast<uint32_t>(contents.size()), 4);
  Put(file, 72, static_cast<uint32_t>(contents.size()), 4);
  return file + contents;
}

std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST_F(WindowsCli, HelpVersionAndUsageErrors) {
  const Outcome help = Lorvex({"--help"});
  EXPECT_EQ(help.exit_code, 0u);
  EXPECT_NE(help.out.find("flash"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("69  no probe"), std::string::npos) << help.out;
  const Outcome version = Lorvex({"--version"});
  EXPECT_EQ(version.exit_code, 0u);
  EXPECT_EQ(version.out.rfind("lorvex ", 0), 0u) << version.out;

  const std::string image = Write("image.bin", Pattern(64));
  const struct {
    std::vector<std::string> args;
    const char* sentence;
  } cases[] = {
      {{"flash", image}, "--chip"},
      {{"flsh", "--chip", "5", image}, "`flsh` is not a lorvex command"},
      {{"--probe", "-1", "list"}, "takes a probe number"},
      {{"read", "0", "16", "-o", (folder_ / "out.txt").string()}, "*.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome run = Lorvex(c.args);
    EXPECT_EQ(run.exit_code, 64u);
    EXPECT_NE(run.err.find(c.sentence), std::string::npos) << run.err;
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome json = Lorvex(args);
    EXPECT_EQ(json.exit_code, 64u);
    EXPECT_FALSE(nlohmann::json::parse(json.out, nullptr, false).is_discarded()) << json.out;
  }
}

// Images the tool cannot program are refused before any probe is looked
// for, so that these fail alike with and without one.
TEST_F(WindowsCli, BrokenImagesAreRefusedWithExitCode65) {
  const std::string good = Elf(0x08000000, Pattern(100));
  std::string wide = good;
  wide[4] = 2;
  std::string big = good;
  big[5] = 2;
  std::string object = good;
  Put(object, 16, 1, 2);
  const struct {
    const char* name;
    std::string path;
    const char* sentence;
  } cases[] = {
      {"header cut short", Write("short.elf", good.substr(0, 40)), "header is truncated"},
      {"program headers cut short", Write("table.elf", good.substr(0, 60)),
       "program headers are truncated"},
      {"segment cut short", Write("cut.elf", good.substr(0, 120)), "the file is truncated"},
      {"64-bit", Write("wide.elf", wide), "built for a 64-bit machine"},
      {"big-endian", Write("big.elf", big), "built for a big-endian machine"},
      {"object file", Write("object.elf", object), "object file"},
      {"hex checksum", Write("bad.hex", ":0400000001020304F1\r\n:00000001FF\r\n"),
       "line 1: wrong checksum"},
      {"unknown kind", Write("firmware", "\x01\x02\x03 not an image"),
       "expected an ELF executable, Intel HEX text or a raw image named *.bin"},
      {"empty", Write("empty.bin", ""), "is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Lorvex({"flash", "--chip", "5", c.path}, {{"LORVEX_SIM_PROBES", "0"}});
    EXPECT_EQ(run.exit_code, 65u);
    EXPECT_NE(run.err.find(c.sentence), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  const Outcome missing = Lorvex({"flash", "--chip", "5", (folder_ / "none.bin").string()});
  EXPECT_EQ(missing.exit_code, 66u);
}

// Gang programming is left out of the Windows build, and says so before any
// probe is touched; the image is still checked first.
TEST_F(WindowsCli, FlashAllIsRefusedWithTheWayToFlashEachProbe) {
  const Outcome run = Lorvex({"flash", "--all", "--chip", "5", Write("image.bin", Pattern(64))});
  EXPECT_EQ(run.exit_code, 69u);
  EXPECT_NE(run.err.find("lorvex --probe N flash --chip 5"), std::string::npos) << run.err;
  const Outcome bad = Lorvex({"flash", "--all", "--chip", "5", Write("bad.hex", ":00\r\n")});
  EXPECT_EQ(bad.exit_code, 65u);
}

// A TMP that names no folder stops the tool before it does anything.
TEST_F(WindowsCli, AMissingTemporaryFolderIsNamed) {
  const Outcome run = Lorvex({"flash", "--chip", "5", Write("image.bin", Pattern(64))},
                             {{"TMP", (folder_ / "gone").string()}});
  EXPECT_EQ(run.exit_code, 73u);
  EXPECT_NE(run.err.find("Set TMP to a folder that exists"), std::string::npos) << run.err;
  EXPECT_EQ(Leftovers(folder_), 0);
}

// The simulated probe's driver libraries are found on PATH, as a user's
// would be beside the tool or on PATH.
std::map<std::string, std::string> WithSimulatedDriver(std::map<std::string, std::string> env) {
  const char* path = std::getenv("PATH");
  env["PATH"] = WindowsPath(LORVEX_SIM_DRIVER_DIR) + ";" + (path != nullptr ? path : "");
  return env;
}

// Windows writes text lines with CR LF; the bar's own carriage returns stand
// alone.
std::string WithoutLineEnds(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST_F(WindowsCli, ListAndInfoShowTheSimulatedProbeAndChip) {
  const Outcome list =
      Lorvex({"--json", "list"}, WithSimulatedDriver({{"LORVEX_SIM_PROBES", "2"}}));
  ASSERT_EQ(list.exit_code, 0u) << list.err;
  const nlohmann::json probes = nlohmann::json::parse(list.out)["probes"];
  ASSERT_EQ(probes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(probes[i]["index"], i);
    EXPECT_EQ(probes[i]["link"], "native");
    EXPECT_EQ(probes[i]["mode"], "rv");
    EXPECT_EQ(probes[i]["firmware"], "2.7");
  }
  const Outcome info = Lorvex({"--json", "info", "--chip", "5"},
                              WithSimulatedDriver({{"LORVEX_SIM_CHIP_ID", "2034050C"}}));
  ASSERT_EQ(info.exit_code, 0u) << info.err;
  const nlohmann::json chip = nlohmann::json::parse(info.out)["chip"];
  EXPECT_EQ(chip["chip_id"], "2034050C");
  EXPECT_EQ(chip["flash_size"], 480 * 1024);
  EXPECT_EQ(chip["flash_start"], 0x08000000);
}

// Each command is a process of its own, on one simulated rig kept in a
// state folder between them. The Windows rig's chips run no flash loader, so
// a download is answered but leaves the flash as it was: flash runs here
// without its read-back check.
TEST_F(WindowsCli, ChangesMadeByOneProcessAreFoundByTheNext) {
  const auto rig = WithSimulatedDriver(
      {{"LORVEX_SIM_STATE", (folder_ / "rig").string()}, {"TMP", folder_.string()}});
  const std::string elf = Write("program.elf", Elf(0x08001000, Pattern(5000)));
  const Outcome flash = Lorvex({"--json", "flash", "--no-verify", "--chip", "5", elf}, rig);
  ASSERT_EQ(flash.exit_code, 0u) << flash.out << flash.err;
  const nlohmann::json report = nlohmann::json::parse(flash.out)["flash"];
  EXPECT_EQ(report["format"], "elf");
  EXPECT_EQ(report["segments"], nlohmann::json::parse(R"([{"address":134221824,"bytes":5000}])"));
  EXPECT_EQ(Leftovers(folder_), 0);

  const std::string out = (folder_ / "back.hex").string();
  ASSERT_EQ(Lorvex({"-q", "read", "0x08000000", "4", "-o", out}, rig).exit_code, 0u);
  std::ifstream in(out, std::ios::binary);
  const std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hex, ":020000040800F2\n:04000000FFFFFFFF00\n:00000001FF\n");

  const struct {
    std::vector<std::string> change;
    std::vector<std::string> query;
    const char* key;
    nlohmann::json value;
  } cases[] = {
      {{"protect", "on"}, {"protect", "status"}, "protected", true},
      {{"option", "romram", "2"}, {"option", "romram"}, "romram", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change.front());
    std::vector<std::string> change{"-q"};
    change.insert(change.end(), c.change.begin(), c.change.end());
    ASSERT_EQ(Lorvex(change, rig).exit_code, 0u);
    std::vector<std::string> query{"--json"};
    query.insert(query.end(), c.query.begin(), c.query.end());
    const Outcome found = Lorvex(query, rig);
    ASSERT_EQ(found.exit_code, 0u) << found.err;
    EXPECT_EQ(nlohmann::json::parse(found.out)[c.key], c.value);
  }
}

TEST_F(WindowsCli, ProgressToAPipeIsPlainLines) {
  const Outcome run =
      Lorvex({"flash", "--no-verify", "--chip", "5", Write("image.bin", Pattern(20000))},
             WithSimulatedDriver({{"TMP", folder_.string()}}));
  ASSERT_EQ(run.exit_code, 0u) << run.err;
  const std::string err = WithoutLineEnds(run.err);
  // One count over the read of the flash kept after the image (480 bytes)
  // and the download (20480).
  EXPECT_NE(err.find("flash: 100% (20960 of 20960 bytes)\n"), std::string::npos) << err;
  EXPECT_TRUE(std::none_of(err.begin(), err.end(), [](char c) {
    return c != '\n' && static_cast<unsigned char>(c) < 0x20;
  })) << err;
  EXPECT_EQ(Leftovers(folder_), 0);
}

TEST_F(WindowsCli, WithoutAProbeOrItsDriverTheToolSaysWhatToDo) {
  const Outcome none = Lorvex({"info"}, WithSimulatedDriver({{"LORVEX_SIM_PROBES", "0"}}));
  EXPECT_EQ(none.exit_code, 69u);
  EXPECT_NE(none.err.find("No probe found"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("Device Manager"), std::string::npos) << none.err;
  // PATH as the test has it holds the library's folder but no driver.
  const Outcome no_driver = Lorvex({"info"});
  EXPECT_EQ(no_driver.exit_code, 69u);
  EXPECT_NE(no_driver.err.find("TamselDll.dll could not be loaded"), std::string::npos)
      << no_driver.err;
  // The driver says why a probe did not open through the thread's last error.
  const Outcome denied = Lorvex({"info"}, WithSimulatedDriver({{"LORVEX_SIM_OPEN_ERRNO", "13"}}));
  EXPECT_EQ(denied.exit_code, 77u) << denied.err;
  EXPECT_NE(denied.err.find("No permission to open probe 0"), std::string::npos) << denied.err;
}

}  // namespace
}  // namespace lorvex::test
