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

}  // namespace lorvex::tarnwick
