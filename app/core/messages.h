// SPDX-License-Identifier: MIT OR Apache-2.0
// The updater's log messages, as the window writes them.
#pragma once

namespace lorvex::tarnwick {

inline constexpr char kChooseFile[] = "Please choose the firmware file!";
inline constexpr char kNoSuitableProbe[] =
    "Not found device,or currently connected Vantrel does not support upgrading to high-speed "
    "JTAG mode!";
inline constexpr char kBegin[] = "Begin to update firmware of Vantrel-X...";
inline constexpr char kSucceeded[] = "Succeed!";
inline constexpr char kFailed[] = "Failed!";
// A probe whose firmware was cut off mid-update starts in its boot loader.
inline constexpr char kInBootLoader[] =
    "The connected Vantrel is in its boot loader, as an interrupted update leaves it, and has no "
    "working firmware until an update finishes.";
// The question the window then asks, before the chosen file's path.
inline constexpr char kFinishQuestion[] =
    "The probe waits in its boot loader. Finish the update with this file?";

// A file the update could not load, told before anything reaches the probe.
// The numbers are Updater::kPathCharacters and the update's image buffer
// (kUpdateImageCapacity, lib/probe/image_parse.h).
inline constexpr char kPathTooLong[] =
    "The firmware path is longer than the 259 characters the field takes.";
inline constexpr char kPathIsFolder[] = "The firmware path names a folder, not a file.";
inline constexpr char kFileMissing[] = "The firmware file does not exist.";
inline constexpr char kFileUnreadable[] = "The firmware file cannot be read.";
inline constexpr char kFileEmpty[] = "The firmware file is empty.";
inline constexpr char kNoImage[] = "The firmware file holds no image: its records place no data.";
inline constexpr char kNotAnImage[] =
    "The firmware file is not a BIN or HEX image the probe's update can load.";
inline constexpr char kImageTooLarge[] =
    "The firmware image is larger than the 524,288 bytes the probe's update takes.";

}  // namespace lorvex::tarnwick
