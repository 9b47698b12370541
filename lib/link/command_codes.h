// SPDX-License-Identifier: MIT OR Apache-2.0
// Every command and sub-command byte the library sends, named by what it asks
// of the probe, and the reply space each kind of reply is read into.
//
// A request is 0x81, a command byte, a length byte and a payload whose first
// byte is usually a sub-command; the namespaces below are named after the
// command whose sub-commands they hold.
#pragma once

#include <cstdint>

namespace lorvex::cmd {

// ---- command bytes (byte 1 of a request) ----
inline constexpr uint8_t kAnnounceRange = 0x01;  // address and length of a download or DAP read
inline constexpr uint8_t kFlashStep = 0x02;      // erase, loader upload, operation, data start
inline constexpr uint8_t kAnnounceReadWindow = 0x03;  // address and length of a native memory read
inline constexpr uint8_t kReadProtection = 0x06;
inline constexpr uint8_t kResetTarget = 0x0B;
inline constexpr uint8_t kTwoByteSetting = 0x0C;  // native: two-line speed; DAP: chip type
inline constexpr uint8_t kProbeSetting = 0x0D;    // version, identification, options, supplies
inline constexpr uint8_t kDebugAccess = 0x0E;
inline constexpr uint8_t kProbeMode = 0x0F;
inline constexpr uint8_t kChipInfo = 0x11;  // payload: the chip type
inline constexpr uint8_t kModeSwitch = 0xFF;

// ---- sub-commands ----
namespace flash_step {
inline constexpr uint8_t kEraseAll = 0x01;
// 0x02, 0x03 and 0x04 are the download's operation code, passed through.
inline constexpr uint8_t kLoaderBegin = 0x05;
inline constexpr uint8_t kDapMemoryStart = 0x06;
inline constexpr uint8_t kLoaderEnd = 0x07;
inline constexpr uint8_t kNativeMemoryStart = 0x0C;
}  // namespace flash_step

namespace read_protection {
inline constexpr uint8_t kStatus = 0x01;
inline constexpr uint8_t kRemove = 0x02;
inline constexpr uint8_t kSet = 0x03;
}  // namespace read_protection

namespace reset_target {
inline constexpr uint8_t kNative = 0x01;
inline constexpr uint8_t kDap = 0x00;
}  // namespace reset_target

namespace probe_setting {
inline constexpr uint8_t kVersion = 0x01;
inline constexpr uint8_t kIdentifyChip = 0x02;
inline constexpr uint8_t kRomRamQuery = 0x04;
inline constexpr uint8_t kRomRamSet = 0x05;
inline constexpr uint8_t kQeQuery = 0x06;
inline constexpr uint8_t kQeEnable = 0x07;
inline constexpr uint8_t kCodeFlashErase = 0x08;
inline constexpr uint8_t kSupply3V3On = 0x09;
inline constexpr uint8_t kSupply3V3Off = 0x0A;
inline constexpr uint8_t kSupply5VOn = 0x0B;
inline constexpr uint8_t kSupply5VOff = 0x0C;
inline constexpr uint8_t kCodeFlashEraseB = 0x0F;
inline constexpr uint8_t kOptionEnd = 0xFF;
}  // namespace probe_setting

namespace debug_access {
inline constexpr uint8_t kDisable = 0x01;
}  // namespace debug_access

namespace probe_mode {
inline constexpr uint8_t kEnterBootLoader = 0x01;
inline constexpr uint8_t kQuery = 0x02;
}  // namespace probe_mode

// The letter after kModeSwitch names the mode the probe is to enter.
namespace mode_letter {
inline constexpr uint8_t kRvToHid = 0x41;
inline constexpr uint8_t kToRv = 0x52;
inline constexpr uint8_t kDapToHid = 0x63;
inline constexpr uint8_t kHidToDap = 0x74;
}  // namespace mode_letter

// The boot loader's own packets on pipe 2 (first byte).
namespace boot_loader {
inline constexpr uint8_t kWriteChunk = 0x80;
inline constexpr uint8_t kStart = 0x81;
inline constexpr uint8_t kVerifyChunk = 0x82;
inline constexpr uint8_t kEnd = 0x83;
}  // namespace boot_loader

}  // namespace lorvex::cmd

namespace lorvex::reply_space {

// Bytes offered to a read; a reply shorter than its space reads as zeros
// beyond its end.
inline constexpr uint32_t kModeQuery = 4;
inline constexpr uint32_t kIapType = 5;
inline constexpr uint32_t kCommand = 10;  // most replies, and every DAP command reply
inline constexpr uint32_t kTarget = 20;   // native target replies, chip information
inline constexpr uint32_t kBootLoaderStatus = 2;
inline constexpr uint32_t kDataBlock = 64;  // memory data and DAP download status
inline constexpr uint32_t kHidReport = 64;  // an input report's packet, behind its report ID

}  // namespace lorvex::reply_space
