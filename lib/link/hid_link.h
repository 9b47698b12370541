// SPDX-License-Identifier: MIT OR Apache-2.0
// The HID link: a probe in HID mode reached through hidapi's hidraw backend.
// A request travels in an output report and its reply comes back in an input
// report, each held in a 65-byte buffer with the report ID (0 for this probe)
// at byte 0 and the packet behind it.
#pragma once

#include <array>
#include <cstdint>

#include "link/link_ops.h"

namespace lorvex::hid {

inline constexpr uint32_t kReportSpace = 65;
inline constexpr uint32_t kTimeoutMs = 1000;

using Report = std::array<uint8_t, kReportSpace>;

bool IsOpen();

// Closes the link, if open. A write still under way keeps the device until
// it returns, and the handle is released then.
void Close();

// Closes the link, then opens the first probe in HID mode that the system
// lists and that opens. 0: opened; 1: none opened, or the first one that
// opened has a report descriptor that cannot be read (it is closed again).
int32_t Search();

// The output report length the last search read from the device.
uint32_t OutputReportLength();

// Writes the first `length` bytes of `report` (the whole buffer at most).
// true: the write completed within the time limit. false: the link is not
// open, the write failed, or it did not complete in time; a write not yet
// begun by then is not made.
bool WriteReport(const Report& report, uint32_t length);

// Reads one input report into `report`, zeroed first. true: a report arrived
// within the time limit.
bool ReadReport(Report& report);

// The command table's calls: each packet in a report of its own, behind the
// report ID. A switch gives the link up whether or not its report went out.
extern const LinkOps kLinkOps;

}  // namespace lorvex::hid
