// SPDX-License-Identifier: MIT OR Apache-2.0
// Every export that exchanges with the probe, on one link, against a
// simulated probe whose every reply (its length and its bytes) comes from the
// fuzzer's input. Built once per link (LORVEX_FUZZ_LINK_NATIVE, _DAP, _HID):
// the native link through the simulated driver library, the DAP and HID links
// through umockdev's simulated USB bus and hidraw nodes, each in a process of
// its own. The library must never read or write out of bounds, never hang,
// and never report success for a reply its exchange does not accept
// (oracle.h holds what each exchange accepts).
//
// Input:
//   byte 0      the export: an index into the link's list below
//   bytes 1-8   argument bytes (what each export makes of them is in its row)
//   byte 9      the probe model code a version query records before the call
//   byte 10     the chip (type and ID, kChips) whose information block is
//               recorded before the call
//   byte 11     the n-th transfer of the call fails (0: none)
//   byte 12     the call's first successful read reports this many bytes more
//               than arrived (native and DAP links)
//   byte 13     the image file handed to the exports that take one (kImages)
//   then the replies, each a header byte and that many bytes: its low 7 bits
//   give the length; on the native link bit 7 sends the reply on the data
//   pipe (2) instead of the command pipe (1). The HID link answers with the
//   first reply only, in one input report.
// Once the input's replies run out, the probe answers every further read
// with an empty reply, so that no read waits for a time-out.
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/fuzz_check.h"
#include "common/scratch_folder.h"
#include "lorvex/lorvex.h"
#include "replies/oracle.h"
#include "replies/traffic.h"
#include "rig/rig.h"

#if defined(LORVEX_FUZZ_LINK_DAP)
#include "link/dap_link.h"
#include "usb/usb_bus.h"
#elif defined(LORVEX_FUZZ_LINK_HID)
#include "link/hid_link.h"
#include "usb/hidraw_device.h"
#include "usb/usb_bus.h"
#elif !defined(LORVEX_FUZZ_LINK_NATIVE)
#error "build with one of LORVEX_FUZZ_LINK_NATIVE, LORVEX_FUZZ_LINK_DAP, LORVEX_FUZZ_LINK_HID"
#endif

namespace lorvex::fuzz {

namespace {

using sim::Probe;
using sim::ProbeMode;
using sim::Rig;
using Bytes = std::vector<uint8_t>;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool Empty() const { return at_ >= size_; }
  Bytes Take(size_t count) {
    const size_t n = std::min(count, size_ - at_);
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Chips whose information block the harness records before a call: each
// chip type once with an ID it knows, a few twice (the other flash size, or
// an ID that blocks the whole erase).
struct KnownChip {
  uint8_t type;
  std::array<uint8_t, 4> id;
};
constexpr KnownChip kChips[] = {
    {1, {0x25, 0x00, 0x00, 0x02}},
    {1, {0x11, 0x22, 0x33, 0x44}},
    {2, {0, 0, 0, 0}},
    {3, {0, 0, 0, 0}},
    {4, {0x20, 0x00, 0x00, 0x02}},
    {4, {0x20, 0x00, 0x00, 0x0F}},
    {5, {0x20, 0x30, 0x05, 0x00}},
    {5, {0x20, 0x34, 0x05, 0x0C}},
    {6, {0x30, 0x30, 0x05, 0x04}},
    {6, {0x30, 0x50, 0x05, 0x08}},
    {7, {0, 0, 0, 0}},
    {8, {0x20, 0x30, 0x04, 0x04}},
    {9, {0, 0, 0, 0}},
    {10, {0x03, 0, 0, 0}},
    {10, {0, 0, 0, 0}},
};

// The image files handed to the exports that take one: BIN files of a few
// sizes, a HEX file that holds no data (it loads, as an image of no bytes),
// and a name of no file.
struct ImageFile {
  const char* name;
  int size;              // BIN: the bytes of the file; -1 for the others
  const char* contents;  // HEX text; nullptr: a BIN file, or no file at all
  uint32_t length;       // the image's length as loaded; 0 for no image
};
constexpr ImageFile kImages[] = {
    {"image-10.bin", 10, nullptr, 12},       {"image-130.bin", 130, nullptr, 132},
    {"image-1000.bin", 1000, nullptr, 1000}, {"image-5000.bin", 5000, nullptr, 5000},
    {"empty.hex", -1, ":00000001FF\r\n", 0}, {"absent.bin", -1, nullptr, 0},
};

struct Files {
  ScratchFolder folder;
  std::array<std::string, std::size(kImages)> images;
  std::string version_table;

  Files() {
    for (size_t i = 0; i < std::size(kImages); ++i) {
      const ImageFile& file = kImages[i];
      if (file.contents != nullptr) {
        const std::string text = file.contents;
        images[i] =
            folder.Write(file.name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      } else if (file.size >= 0) {
        Bytes image(static_cast<size_t>(file.size));
        for (size_t b = 0; b < image.size(); ++b) image[b] = static_cast<uint8_t>(b * 7 + 1);
        images[i] = folder.Write(file.name, image.data(), image.size());
      } else {
        images[i] = folder.Path(file.name);
      }
    }
    const std::string table =
        "[Default]\nBelltorVer_RV=27\nBelltorVer_ARM=27\nCindralVer=27\n"
        "DovrinVer=27\nEskarVer=27\n";
    version_table =
        folder.Write("versions.ini", reinterpret_cast<const uint8_t*>(table.data()), table.size());
  }
};

ReadProOptions Options(const Call& call) {
  const auto& a = call.arg;
  return ReadProOptions{static_cast<uint32_t>(a[3] & 1),
                        static_cast<uint32_t>(a[3] & 2),
                        static_cast<uint32_t>(a[3] & 4),
                        static_cast<uint32_t>(a[3] & 8),
                        a[4],
                        a[5],
                        a[6],
                        a[7],
                        static_cast<uint32_t>(a[6] << 8 | a[7])};
}

// The options record, or none when the arguments say so.
[[maybe_unused]] const ReadProOptions* OptionsOrNone(const Call& call, ReadProOptions& options) {
  options = Options(call);
  return (call.arg[2] & 0x40) != 0 ? nullptr : &options;
}

struct Export {
  const char* name;
  std::function<int32_t(Call&)> run;
  Judge judge;
};

[[maybe_unused]] int32_t Type(const Call& call) {
  return ChipTypeArgument(call);
}

// A memory read into a buffer of exactly the length asked for, so that any
// byte written past it is caught.
[[maybe_unused]] int32_t ReadMemory(Call& call,
                                    int32_t (*read)(uint32_t, uint32_t, uint8_t*, uint32_t*)) {
  const auto& a = call.arg;
  call.read_length = static_cast<uint32_t>(a[3] | a[4] << 8) % 1100;
  const uint32_t address = static_cast<uint32_t>(a[5] << 24 | a[6] << 16 | a[7]);
  Bytes buffer(std::max<uint32_t>(call.read_length, 1));
  call.read_count = 0;
  return read(address, call.read_length, buffer.data(), &call.read_count);
}

// The one probe on the link, and the rig it sits on.
Rig& TheRig() {
  return Rig::Instance();
}

// ---- the links ----------------------------------------------------------------

#if defined(LORVEX_FUZZ_LINK_NATIVE)

constexpr uint32_t kCommandIn = 1;
constexpr uint32_t kDataIn = 2;
constexpr std::array<uint32_t, 2> kReplyChannels{1, 2};

struct Bench {
  Probe* probe;

  Bench() {
    // The library unloads its driver library and loads it again; the
    // driver's coverage counters, which libFuzzer keeps writing to, must
    // stay mapped all the same.
    for (const char* driver : {"libTamselDll.so", "libVantrelDll.so"}) {
      FUZZ_CHECK(dlopen(driver, RTLD_NOW | RTLD_NODELETE) != nullptr, "%s: %s", driver, dlerror());
    }
    TheRig().Reset();
    probe = &TheRig().AddProbe(ProbeMode::kRv);
    // Replies come from the input; the flash loaders need not run.
    probe->run_loaders = false;
  }

  // The probe back in RV mode after a switch, and the link open to it.
  void Restore() {
    {
      const std::lock_guard lock(TheRig().mutex());
      if (probe->mode() != ProbeMode::kRv) probe->set_mode(ProbeMode::kRv);
    }
    Lorvex_CloseDevice();
    Lorvex_SetLinkIndex(0);
    FUZZ_CHECK(Lorvex_OpenDevice() == 0, "the native link did not open");
  }

  void Record(uint8_t model_code, const KnownChip& chip) {
    Script(kCommandIn, {0x82, 0x0D, 0x01, 0x02, 0x07, model_code, 0x00});
    FUZZ_CHECK(Lorvex_GetDeviceVersion(nullptr, nullptr) == kVersionInTable, "version query");
    Script(kCommandIn, InformationBlock(chip));
    FUZZ_CHECK(Lorvex_GetChipInfo(chip.type, nullptr, nullptr) == 0, "chip information");
  }

  static Bytes InformationBlock(const KnownChip& chip) {
    Bytes block{0x02, 0x03, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00,
                0xA5, 0xA5, 0x5A, 0x5A, 0x64, 0x00, 0x00, 0x00};
    block.insert(block.end(), chip.id.begin(), chip.id.end());
    return block;
  }

  void Script(uint32_t channel, Bytes reply) {
    const std::lock_guard lock(TheRig().mutex());
    probe->ScriptReply(channel, std::move(reply));
  }
  static uint32_t ChannelOf(uint8_t header) { return (header & 0x80) != 0 ? kDataIn : kCommandIn; }
  void Settle() {}
};

std::vector<Export> Exports() {
  using P = Pattern;
  return {
      {"Lorvex_GetDeviceMode", [](Call&) { return Lorvex_GetDeviceMode(); },
       Data(1, 4, {{0x82, 0x0F, 0x01, 0x00}, {0x82, 0x0F, 0x01, 0x02}}, {10002})},
      {"Lorvex_SetIAPMode", [](Call&) { return Lorvex_SetIAPMode(); }, Sends(1)},
      {"Lorvex_GetIAPType", [](Call&) { return Lorvex_GetIAPType(); },
       Data(1, 5, {{0x82, 0x0F}}, {100, 101, 10002})},
      {"Lorvex_GetIAPTypeEx", [](Call&) { return Lorvex_GetIAPTypeEx(); },
       Data(1, 10, {{0x82, 0x0F}}, {100, 101, 10002})},
      {"Lorvex_Update", [](Call& c) { return Lorvex_Update(c.image.c_str(), c.arg[0] & 1); },
       FirmwareUpdate()},
      {"Lorvex_GetDeviceVersion",
       [](Call&) {
         uint8_t model = 0, extension = 0;
         return Lorvex_GetDeviceVersion(&model, &extension);
       },
       Data(1, 10, {{0x82, 0x0D}}, {0, 10001, 10002})},
      {"Lorvex_GetDeviceVersion_J", [](Call&) { return Lorvex_GetDeviceVersion_J(); },
       NativeVersionPacked(1)},
      {"Lorvex_CompareVersion",
       [](Call& c) {
         uint8_t model = 0, extension = 0;
         return Lorvex_CompareVersion(c.version_table.c_str(), &model, &extension);
       },
       Compares(1, 10, {0x82, 0x0D}, [](int32_t r) { return r == 0; })},
      {"Lorvex_CompareVersion_J",
       [](Call& c) { return Lorvex_CompareVersion_J(c.version_table.c_str()); },
       Compares(1, 10, {0x82, 0x0D}, [](int32_t r) { return r % 10 == 0; })},
      {"Lorvex_SetChipType",
       [](Call& c) {
         c.variant_out = kUnwritten;
         return Lorvex_SetChipType(Type(c), &c.variant_out, c.arg[0] & 1);
       },
       NativeChipSelection(false)},
      {"Lorvex_SetChipType_J", [](Call& c) { return Lorvex_SetChipType_J(Type(c)); },
       NativeChipSelection(true)},
      {"Lorvex_Download",
       [](Call& c) {
         return Lorvex_Download(OperationArgument(c), Type(c), c.arg[2] & 1, c.image.c_str());
       },
       NativeDownload()},
      {"Lorvex_CheckReadPro", [](Call&) { return Lorvex_CheckReadPro(); },
       Data(1, 20, {{0x82, 0x06, kAny, 0x01}, {0x82, 0x06, kAny, 0x02}}, {1, 10001, 10002})},
      {"Lorvex_Clear", [](Call&) { return Lorvex_Clear(); }, NativeClear()},
      {"Lorvex_ClearCodeFlash", [](Call& c) { return Lorvex_ClearCodeFlash(c.arg[3]); },
       Confirms(1, 10, P{0x82, 0x0D, 0x01, 0x08})},
      {"Lorvex_ClearCodeFlashB", [](Call& c) { return Lorvex_ClearCodeFlashB(c.arg[3]); },
       Confirms(1, 10, P{0x82, 0x0D, 0x01, 0x0F})},
      {"Lorvex_Reset", [](Call&) { return Lorvex_Reset(); },
       Confirms(1, 20, P{0x82, 0x0B, 0x01, 0x01})},
      {"Lorvex_GetChipInfo",
       [](Call& c) {
         std::array<uint8_t, 20> info{};
         ChipRecord record{};
         return Lorvex_GetChipInfo(Type(c), info.data(), &record);
       },
       ChipInformation(1, false)},
      {"Lorvex_ReadDevMemory", [](Call& c) { return ReadMemory(c, Lorvex_ReadDevMemory); },
       MemoryRead(1, 2, 0x03, 0x0C)},
      {"Lorvex_DisableReadPro", [](Call&) { return Lorvex_DisableReadPro(); },
       ConfirmsThenResets(1, 10, P{0x82, 0x06, kAny, 0x02})},
      {"Lorvex_EnableReadPro", [](Call&) { return Lorvex_EnableReadPro(); },
       ConfirmsThenResets(1, 10, P{0x82, 0x06, kAny, 0x03})},
      {"Lorvex_DisableReadPro_Ex",
       [](Call& c) {
         ReadProOptions options{};
         return Lorvex_DisableReadPro_Ex(Type(c), OptionsOrNone(c, options));
       },
       Confirms(1, 10, P{0x82, 0x06, kAny, 0x02})},
      {"Lorvex_EnableReadPro_Ex",
       [](Call& c) {
         ReadProOptions options{};
         return Lorvex_EnableReadPro_Ex(Type(c), OptionsOrNone(c, options));
       },
       Confirms(1, 10, P{0x82, 0x06, kAny, 0x03})},
      {"Lorvex_CheckQE", [](Call&) { return Lorvex_CheckQE(); },
       Data(1, 10, {{0x82, 0x0D, 0x01}}, {2, 10001, 10002})},
      {"Lorvex_EnableQE", [](Call&) { return Lorvex_EnableQE(); },
       Confirms(1, 10, P{0x82, 0x0D, 0x01, 0x07})},
      {"Lorvex_Opt33VOut", [](Call& c) { return Lorvex_Opt33VOut(c.arg[0] & 1); },
       [](const Call& c) {
         return Confirms(1, 10, P{0x82, 0x0D, 0x01, (c.arg[0] & 1) ? 0x09 : 0x0A})(c);
       }},
      {"Lorvex_Opt50VOut", [](Call& c) { return Lorvex_Opt50VOut(c.arg[0] & 1); },
       [](const Call& c) {
         return Confirms(1, 10, P{0x82, 0x0D, 0x01, (c.arg[0] & 1) ? 0x0B : 0x0C})(c);
       }},
      {"Lorvex_SetTwolineLowSpeed",
       [](Call& c) { return Lorvex_SetTwolineLowSpeed(c.arg[3], c.arg[4]); },
       Confirms(1, 10, P{0x82, 0x0C, 0x01, 0x01})},
      {"Lorvex_OptEnd", [](Call&) { return Lorvex_OptEnd(); },
       Confirms(1, 10, P{0x82, 0x0D, 0x01, 0xFF})},
      {"Lorvex_GetROMRAM", [](Call&) { return Lorvex_GetROMRAM(); },
       Data(1, 10, {{0x82, 0x0D, 0x01}}, {100, 10001, 10002})},
      {"Lorvex_SetROMRAM", [](Call& c) { return Lorvex_SetROMRAM(c.arg[3] % 6); },
       Confirms(1, 10, P{0x82, 0x0D, 0x01, 0x05})},
      {"Lorvex_DisableDebug", [](Call&) { return Lorvex_DisableDebug(); },
       Confirms(1, 10, P{0x82, 0x0E, kAny, 0x01})},
      {"Lorvex_SetArmFlag", [](Call&) { return Lorvex_SetArmFlag(); }, Sends(1)},
  };
}

#elif defined(LORVEX_FUZZ_LINK_DAP)

constexpr uint32_t kIn = sim::kBulkInEndpoint;
constexpr uint32_t kOut = sim::kBulkOutEndpoint;
constexpr std::array<uint32_t, 1> kReplyChannels{kIn};

struct Bench {
  Probe* probe;
  sim::UsbBus* bus;

  Bench() {
    TheRig().Reset();
    probe = &TheRig().AddProbe(ProbeMode::kDap);
    probe->run_loaders = false;
    bus = new sim::UsbBus;  // lives as long as the process
  }

  // The probe back in DAP mode after a switch (it leaves the bus and comes
  // back), and the link open to it.
  void Restore() {
    bool switched = false;
    {
      const std::lock_guard lock(TheRig().mutex());
      if (probe->mode() != ProbeMode::kDap) {
        probe->set_mode(ProbeMode::kDap);
        ++probe->bus_generation;
        switched = true;
      }
    }
    if (switched) bus->Refresh();
    if (!dap::IsOpen()) FUZZ_CHECK(Lorvex_OpenDevice_DAP() == 0, "the DAP link did not open");
  }

  void Record(uint8_t model_code, const KnownChip& chip) {
    Script(kIn, {0x82, 0x0D, 0x04, 0x02, 0x07, model_code, 0x00});
    FUZZ_CHECK(Lorvex_GetDeviceVersion_DAP(nullptr, nullptr) == kVersionInTable, "version query");
    Bytes block{0x02, 0x03, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00,
                0xA5, 0xA5, 0x5A, 0x5A, 0x64, 0x00, 0x00, 0x00};
    block.insert(block.end(), chip.id.begin(), chip.id.end());
    Script(kIn, block);
    FUZZ_CHECK(Lorvex_GetChipInfo_DAP(chip.type, nullptr, nullptr) == 0, "chip information");
  }

  void Script(uint32_t channel, Bytes reply) {
    const std::lock_guard lock(TheRig().mutex());
    probe->ScriptReply(channel, std::move(reply));
  }
  static uint32_t ChannelOf(uint8_t) { return kIn; }
  void Settle() {}
};

std::vector<Export> Exports() {
  using P = Pattern;
  return {
      {"Lorvex_GetDeviceVersion_DAP",
       [](Call&) {
         uint8_t model = 0, extension = 0;
         return Lorvex_GetDeviceVersion_DAP(&model, &extension);
       },
       Data(kIn, 10, {{0x82, 0x0D, 0x04}}, {1022, 10002})},
      {"Lorvex_GetDeviceVersion_DAP_J", [](Call&) { return Lorvex_GetDeviceVersion_DAP_J(); },
       DapVersionPacked(kIn)},
      {"Lorvex_CompareVersion_DAP",
       [](Call& c) {
         uint8_t model = 0, extension = 0;
         return Lorvex_CompareVersion_DAP(c.version_table.c_str(), &model, &extension);
       },
       Compares(kIn, 10, {0x82, 0x0D, 0x04}, [](int32_t r) { return r == 0; })},
      {"Lorvex_CompareVersion_DAP_J",
       [](Call& c) { return Lorvex_CompareVersion_DAP_J(c.version_table.c_str()); },
       Compares(kIn, 10, {0x82, 0x0D, 0x04}, [](int32_t r) { return r % 10 == 0; })},
      {"Lorvex_SetDeviceToRV_DAP", [](Call&) { return Lorvex_SetDeviceToRV_DAP(); }, Sends(kOut)},
      {"Lorvex_ChangeDAPToHidLink", [](Call&) { return Lorvex_ChangeDAPToHidLink(); }, Sends(kOut)},
      {"Lorvex_SetDeviceToIAP_DAP", [](Call&) { return Lorvex_SetDeviceToIAP_DAP(); }, Sends(kOut)},
      // An unrecognised reply reads as mode byte 2 (result 0) by design.
      {"Lorvex_GetDeviceMode_DAP", [](Call&) { return Lorvex_GetDeviceMode_DAP(); },
       Data(kIn, 10, {{0x82, 0x0F, 0x01}}, {0, 10001, 10002})},
      {"Lorvex_SetChipType_DAP", [](Call& c) { return Lorvex_SetChipType_DAP(Type(c), c.arg[3]); },
       Confirms(kIn, 10, P{0x82, 0x0C, 0x01, 0x01})},
      {"Lorvex_Download_DAP",
       [](Call& c) {
         const int32_t kind = (c.arg[2] & 0x80) != 0 ? c.arg[2] : (c.arg[2] & 1) != 0 ? 8 : 4;
         return Lorvex_Download_DAP(OperationArgument(c), kind, 0, c.image.c_str());
       },
       [](const Call& c) {
         const int32_t kind = (c.arg[2] & 0x80) != 0 ? c.arg[2] : (c.arg[2] & 1) != 0 ? 8 : 4;
         if (c.result == 0 && OperationArgument(c) != 1 && kind != 4 && kind != 8) {
           return std::string("success with loader kind ") + std::to_string(kind);
         }
         return DapDownload(kIn)(c);
       }},
      {"Lorvex_Clear_DAP", [](Call&) { return Lorvex_Clear_DAP(); },
       Confirms(kIn, 10, P{0x82, 0x02, kAny, 0x01})},
      {"Lorvex_Reset_DAP", [](Call&) { return Lorvex_Reset_DAP(); },
       Confirms(kIn, 10, P{0x82, 0x0B, 0x01, 0x00})},
      {"Lorvex_ClearCodeFlash_DAP", [](Call& c) { return Lorvex_ClearCodeFlash_DAP(c.arg[3]); },
       Confirms(kIn, 10, P{0x82, 0x0D, 0x01, 0x08})},
      {"Lorvex_ClearCodeFlashB_DAP", [](Call& c) { return Lorvex_ClearCodeFlashB_DAP(c.arg[3]); },
       Confirms(kIn, 10, P{0x82, 0x0D, 0x01, 0x0F})},
      {"Lorvex_GetChipInfo_DAP",
       [](Call& c) {
         std::array<uint8_t, 20> info{};
         ChipRecord record{};
         return Lorvex_GetChipInfo_DAP(Type(c), info.data(), &record);
       },
       ChipInformation(kIn, true)},
      {"Lorvex_ReadDevMemory_DAP", [](Call& c) { return ReadMemory(c, Lorvex_ReadDevMemory_DAP); },
       MemoryRead(kIn, kIn, 0x01, 0x06)},
      {"Lorvex_CheckReadPro_DAP", [](Call&) { return Lorvex_CheckReadPro_DAP(); },
       Data(kIn, 10, {{0x82, 0x06, 0x01, 0x01}, {0x82, 0x06, 0x01, 0x02}}, {1, 10001, 10002})},
      {"Lorvex_DisableReadPro_DAP",
       [](Call& c) {
         ReadProOptions options{};
         return Lorvex_DisableReadPro_DAP(Type(c), OptionsOrNone(c, options));
       },
       ConfirmsThenResets(kIn, 10, P{0x82, 0x06, kAny, 0x02})},
      {"Lorvex_EnableReadPro_DAP",
       [](Call& c) {
         ReadProOptions options{};
         return Lorvex_EnableReadPro_DAP(Type(c), OptionsOrNone(c, options));
       },
       ConfirmsThenResets(kIn, 10, P{0x82, 0x06, kAny, 0x03})},
      {"Lorvex_Opt33VOut_DAP", [](Call& c) { return Lorvex_Opt33VOut_DAP(c.arg[0] & 1); },
       [](const Call& c) {
         return Confirms(kIn, 10, P{0x82, 0x0D, 0x01, (c.arg[0] & 1) ? 0x09 : 0x0A})(c);
       }},
      {"Lorvex_Opt50VOut_DAP", [](Call& c) { return Lorvex_Opt50VOut_DAP(c.arg[0] & 1); },
       [](const Call& c) {
         return Confirms(kIn, 10, P{0x82, 0x0D, 0x01, (c.arg[0] & 1) ? 0x0B : 0x0C})(c);
       }},
      {"Lorvex_GetROMRAM_DAP", [](Call&) { return Lorvex_GetROMRAM_DAP(); },
       Data(kIn, 10, {{0x82, 0x0D, 0x01}}, {100, 10001, 10002})},
      {"Lorvex_CheckQE_DAP", [](Call&) { return Lorvex_CheckQE_DAP(); },
       Data(kIn, 10, {{0x82, 0x0D, 0x01}}, {100, 10001, 10002})},
      {"Lorvex_EnableQE_DAP", [](Call&) { return Lorvex_EnableQE_DAP(); },
       Confirms(kIn, 10, P{0x82, 0x0D, 0x01, 0x07})},
  };
}

#else  // LORVEX_FUZZ_LINK_HID

constexpr uint32_t kIn = sim::kHidInEndpoint;
constexpr uint32_t kOut = sim::kHidOutEndpoint;
constexpr std::array<uint32_t, 1> kReplyChannels{kIn};

struct Bench {
  Probe* probe;
  sim::UsbBus* bus;
  sim::HidrawBus* hidraw;

  Bench() {
    TheRig().Reset();
    probe = &TheRig().AddProbe(ProbeMode::kHid);
    // Both live as long as the process.
    bus = new sim::UsbBus;
    hidraw = new sim::HidrawBus(*bus);
    hidraw->Refresh();
  }

  // The probe back in HID mode after a switch, and the link open to it.
  void Restore() {
    bool switched = false;
    {
      const std::lock_guard lock(TheRig().mutex());
      if (probe->mode() != ProbeMode::kHid) {
        probe->set_mode(ProbeMode::kHid);
        ++probe->bus_generation;
        switched = true;
      }
    }
    if (switched) hidraw->Refresh();
    if (!hid::IsOpen()) FUZZ_CHECK(Lorvex_SearchArmLink() == 0, "the HID link did not open");
  }

  // Nothing that the HID exports read is recorded by other calls.
  void Record(uint8_t, const KnownChip&) {}

  void Script(uint32_t channel, Bytes reply) {
    const std::lock_guard lock(TheRig().mutex());
    probe->ScriptReply(channel, std::move(reply));
  }
  static uint32_t ChannelOf(uint8_t) { return kIn; }

  // A write the library stopped waiting for may still be under way on its
  // own thread, holding the device open; its report must land in this
  // call's traffic, not in the next one's. Once the call's writes are done,
  // the only handle left open is the link's own.
  void Settle() {
    const size_t open = hid::IsOpen() ? 1 : 0;
    FUZZ_CHECK(hidraw->OpenHandlesSettleAt(open, std::chrono::seconds(5)),
               "a HID device handle stays open after the call");
  }
};

const Pattern kHidVersionReply{0x82, 0x0D, kAny, kAny, kAny, 0x04, 0x02};

std::vector<Export> Exports() {
  return {
      {"Lorvex_GetArmLinkVersion", [](Call&) { return Lorvex_GetArmLinkVersion(); },
       Data(kIn, 64, {kHidVersionReply}, {0, 10001, 10003})},
      {"Lorvex_CompareARMVersion",
       [](Call& c) { return Lorvex_CompareARMVersion(c.version_table.c_str()); },
       Compares(kIn, 64, kHidVersionReply, [](int32_t r) { return r == 0; })},
      {"Lorvex_ChangeArmToRvLink", [](Call&) { return Lorvex_ChangeArmToRvLink(); }, Sends(kOut)},
      {"Lorvex_ChangeHIDToDAPLink", [](Call&) { return Lorvex_ChangeHIDToDAPLink(); }, Sends(kOut)},
      {"Lorvex_ChangeHIDToIAP", [](Call&) { return Lorvex_ChangeHIDToIAP(); }, Sends(kOut)},
      {"Lorvex_SearchAndSetArmLink", [](Call&) { return Lorvex_SearchAndSetArmLink(); },
       Sends(kOut)},
  };
}

// Only the version read reads a reply; every reply the probe has is sent
// as an input report on the next request, so exactly one is scripted.
bool ReadsReply(const Export& e) {
  return std::string(e.name).find("Version") != std::string::npos;
}

#endif

// ---- one call -------------------------------------------------------------------

struct Harness {
  Files files;
  Bench bench;
  std::vector<Export> exports = Exports();
};

Harness& TheHarness() {
  static Harness* harness = new Harness;  // lives as long as the process
  return *harness;
}

// The probe's answers for this call: the input's replies, then empty ones.
void ScriptReplies(Bench& bench, Input& input, [[maybe_unused]] const Export& e) {
#if defined(LORVEX_FUZZ_LINK_HID)
  if (!ReadsReply(e)) return;
  const uint8_t header = input.Byte();
  bench.Script(kIn, input.Take(header & 0x7F));
#else
  while (!input.Empty()) {
    const uint8_t header = input.Byte();
    bench.Script(Bench::ChannelOf(header), input.Take(header & 0x7F));
  }
  constexpr int kEmptyReplies = 4;
  for (const uint32_t channel : kReplyChannels) {
    for (int i = 0; i < kEmptyReplies; ++i) bench.Script(channel, {});
  }
#endif
}

// The call's traffic with the probe, from the rig's log; `overstated` bytes
// go to the count of the first read that succeeded.
Traffic Collect(uint32_t overstated) {
  Traffic traffic;
  const std::lock_guard lock(TheRig().mutex());
  for (const sim::TransferRecord& record : TheRig().transfers) {
    if (record.device != 0) continue;
    Transfer transfer{record.ok, record.bytes, static_cast<uint32_t>(record.bytes.size())};
    if (record.direction == sim::Direction::kIn) {
      if (record.ok && overstated != 0) {
        transfer.reported += overstated;
        overstated = 0;
      }
      traffic.reads[record.pipe].push_back(std::move(transfer));
    } else {
      traffic.writes[record.pipe].push_back(std::move(transfer));
    }
  }
  return traffic;
}

// Undoes what the call left of its scripts: a failure scheduled beyond its
// last transfer, an overstatement no read took, replies no read took, whole
// or in part (the packets of one still on the bus).
void ClearScripts(Bench& bench, uint8_t fail_at) {
  Rig& rig = TheRig();
  const std::lock_guard lock(rig.mutex());
  // A transfer to no probe uses up one count of the scheduled failures.
  for (size_t done = rig.transfers.size(); done < fail_at; ++done) {
    uint8_t ignored[1];
    uint32_t length = 0;
    rig.NativeRead("fuzz", 1000, 1, ignored, &length);
  }
  rig.OverstateNextReply(0);
  rig.transfers.clear();
  bench.probe->requests.clear();
  for (const uint32_t channel : kReplyChannels) {
    while (bench.probe->TakeReply(channel)) {
    }
  }
  bench.probe->usb_in_packets.clear();
}

}  // namespace

}  // namespace lorvex::fuzz

using namespace lorvex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& harness = TheHarness();
  Input input(data, size);
  const Export& e = harness.exports[input.Byte() % harness.exports.size()];
  Call call;
  for (uint8_t& byte : call.arg) byte = input.Byte();
  call.model_code = input.Byte();
  const KnownChip& chip = kChips[input.Byte() % std::size(kChips)];
  uint8_t fail_at = input.Byte();
#if defined(LORVEX_FUZZ_LINK_HID)
  // A lost input report would only make the read wait out its time-out.
  fail_at = std::min<uint8_t>(fail_at, 1);
  const uint8_t overstated = 0;
  input.Byte();
#else
  const uint8_t overstated = input.Byte();
#endif
  const size_t image = input.Byte() % std::size(kImages);
  call.record_chip = chip.type;
  call.image = harness.files.images[image];
  call.image_length = kImages[image].length;
  call.version_table = harness.files.version_table;

  Bench& bench = harness.bench;
  bench.Restore();
  bench.Record(call.model_code, chip);
  {
    const std::lock_guard lock(TheRig().mutex());
    TheRig().transfers.clear();
  }
  ScriptReplies(bench, input, e);
  if (fail_at != 0) TheRig().FailTransfer(fail_at);
  if (overstated != 0) TheRig().OverstateNextReply(overstated);
  call.result = e.run(call);
  bench.Settle();
  call.traffic = Collect(overstated);
  ClearScripts(bench, fail_at);

  const std::string fault = e.judge(call);
  FUZZ_CHECK(fault.empty(), "%s returned %d: %s", e.name, call.result, fault.c_str());
  return 0;
}
