// SPDX-License-Identifier: MIT OR Apache-2.0
// Our driver for real probes on Windows (TamselDll.dll and VantrelDll.dll
// over libusb) on a system with no probe: called directly, and loaded by
// name by the library from beside this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "lorvex/lorvex.h"

namespace lorvex::test {
namespace {

// One copy of the driver, loaded from this program's folder, with its seven
// entry points.
struct Driver {
  explicit Driver(const char* file) : module(LoadLibraryA(file)) {
    if (module == nullptr) return;
    Bind("TamselOpenDevice", open);
    Bind("TamselCloseDevice", close);
    Bind("TamselSetTimeoutEx", set_timeout);
    Bind("TamselWriteEndP", write);
    Bind("TamselReadEndP", read);
    Bind("TamselGetDeviceName", name);
    Bind("TamselGetDeviceDescr", descr);
  }
  ~Driver() {
    if (module != nullptr) FreeLibrary(module);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  template <typename Fn>
  void Bind(const char* symbol, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, symbol)));
    bound += out != nullptr ? 1 : 0;
  }

  HMODULE module;
  int bound = 0;
  intptr_t (*open)(uint32_t) = nullptr;
  void (*close)(uint32_t) = nullptr;
  int (*set_timeout)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
  int (*write)(uint32_t, uint32_t, void*, uint32_t*) = nullptr;
  int (*read)(uint32_t, uint32_t, void*, uint32_t*) = nullptr;
  const char* (*name)(uint32_t) = nullptr;
  int (*descr)(intptr_t, void*, uint32_t*) = nullptr;
};

constexpr const char* kFiles[] = {"TamselDll.dll", "VantrelDll.dll"};

TEST(WindowsDriver, WithNoProbeThereIsNoNameAndNothingOpens) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    Driver driver(file);
    ASSERT_NE(driver.module, nullptr) << GetLastError();
    ASSERT_EQ(driver.bound, 7);

    EXPECT_EQ(driver.name(0), nullptr);
    EXPECT_EQ(driver.name(1), nullptr);

    SetLastError(0);
    EXPECT_EQ(driver.open(0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    EXPECT_EQ(driver.set_timeout(0, 1500, 1500, 1500, 1500), 1);
    std::array<uint8_t, 64> bytes{};
    for (const auto transfer : {driver.write, driver.read}) {
      uint32_t length = 4;
      SetLastError(0);
      EXPECT_EQ(transfer(0, 1, bytes.data(), &length), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    }
    driver.close(0);  // nothing open: nothing happens
  }
}

// A file in the temporary folder holding `bytes`, deleted with the object.
struct TempFile {
  explicit TempFile(const std::string& bytes) {
    std::array<char, MAX_PATH + 1> folder{};
    GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
    std::array<char, MAX_PATH + 1> name{};
    GetTempFileNameA(folder.data(), "lvx", 0, name.data());
    path = name.data();
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  ~TempFile() { DeleteFileA(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Opened as the library opens the name the driver gives.
  HANDLE Open() const {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::string path;
};

TEST(WindowsDriver, TheDescriptorCallReadsTheFileItIsHandedFromItsStart) {
  Driver driver("TamselDll.dll");
  ASSERT_EQ(driver.bound, 7);
  const std::string descriptor(
      "\x12\x01\x00\x02\xFF\x00\x00\x40\x86\x1A\x10\x80\x00\x02\x01\x02"
      "\x03\x01",
      18);
  const TempFile whole(descriptor + "more");
  const HANDLE file = whole.Open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  for (int pass = 0; pass < 2; ++pass) {  // the second from the start again
    std::array<char, 32> buffer{};
    uint32_t length = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(driver.descr(reinterpret_cast<intptr_t>(file), buffer.data(), &length), 1);
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(std::string(buffer.data(), 18), descriptor);
  }
  CloseHandle(file);

  struct Case {
    const char* what;
    std::string content;
    uint32_t space;
    int result;
    uint32_t length;
    DWORD error;
  };
  const Case cases[] = {
      {"space for the first 8 bytes", descriptor, 8, 1, 8, 0},
      {"a file shorter than a descriptor", descriptor.substr(0, 10), 18, 0, 10, ERROR_IO_DEVICE},
      {"an empty file", "", 18, 0, 0, ERROR_IO_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile temp(c.content);
    const HANDLE handle = temp.Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::array<char, 18> buffer{};
    uint32_t length = c.space;
    SetLastError(0);
    EXPECT_EQ(driver.descr(reinterpret_cast<intptr_t>(handle), buffer.data(), &length), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(std::string(buffer.data(), length), c.content.substr(0, length));
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    CloseHandle(handle);
  }

  std::array<char, 18> buffer{};
  uint32_t length = 18;
  EXPECT_EQ(driver.descr(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE), buffer.data(), &length),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The driver's descriptor files are deleted when it unloads; a process that
// crashed or was killed leaves its files behind, and the next driver that
// starts removes them, but not those of a process that still runs.
TEST(WindowsDriver, FilesLeftByAProcessThatEndedAreRemoved) {
  std::array<char, MAX_PATH + 1> folder{};
  const DWORD length = GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
  ASSERT_GT(length, 0u);
  const std::string temp(folder.data(), length);
  const auto file = [&](unsigned long process) {
    return temp + "lorvex-probe-" + std::to_string(process) + "-0000000012345678-0.desc";
  };
  const auto exists = [](const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  // No process has an ID that is not a multiple of 4.
  const std::string ended = file(0x7FFFFFF3);
  const std::string running = file(GetCurrentProcessId());
  for (const std::string& path : {ended, running}) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    CloseHandle(handle);
  }
  {
    Driver driver("VantrelDll.dll");
    ASSERT_EQ(driver.bound, 7);
    EXPECT_EQ(driver.name(0), nullptr);
  }
  EXPECT_FALSE(exists(ended));
  EXPECT_TRUE(exists(running));
  DeleteFileA(running.c_str());
}

TEST(WindowsDriver, TheLibraryLoadsItByNameAndFindsNoProbe) {
  EXPECT_EQ(Lorvex_EnumLink(), 0);
  // 2, not 1: VantrelDll.dll loaded and bound; it opened no device.
  EXPECT_EQ(Lorvex_OpenDevice(), 2);
  EXPECT_EQ(GetModuleHandleA("VantrelDll.dll"), nullptr) << "left loaded after a failed open";
}

}  // namespace
}  // namespace lorvex::test
