// SPDX-License-Identifier: MIT OR Apache-2.0
// The DAP link: a probe in DAP mode reached through libusb, with requests
// written to bulk OUT 0x02 and replies read from bulk IN 0x83 of interface 0.
#pragma once

#include <cstdint>

#include "link/link_ops.h"

namespace lorvex::dap {

inline constexpr int kInterface = 0;
inline constexpr unsigned char kRequestEndpoint = 0x02;
inline constexpr unsigned char kReplyEndpoint = 0x83;
inline constexpr unsigned int kTimeoutMs = 1000;

// Results of DapWrite and DapRead besides 0 (done) and the negative libusb
// error code of a failed transfer.
inline constexpr int32_t kTransferNoDevice = 1;
inline constexpr int32_t kTransferBadArgument = 2;

// Closes the open probe, if any; the context and device list stay.
void Close();

// Closes the probe and releases the context and device list as well.
void ReleaseAll();

bool IsOpen();

// The command table's calls: DapWrite and DapRead.
extern const LinkOps kLinkOps;

}  // namespace lorvex::dap

namespace lorvex {

// Sends `*length` bytes to the request endpoint. 0: sent, `*length` now holds
// the count transferred; 1: no probe open; 2: null buffer or length, or a
// length of 0; otherwise the libusb error code. `*length` is left alone on
// every failure.
int32_t DapWrite(const uint8_t* buffer, uint32_t* length);

// Reads up to `*length` bytes from the reply endpoint. 0: received, `*length`
// now holds the count, never more than was asked for; 1: no probe open; 2:
// null buffer or length; otherwise the libusb error code (nonzero). `*length`
// is left alone on every failure; a length of 0 still makes a transfer.
int32_t DapRead(uint8_t* buffer, uint32_t* length);

}  // namespace lorvex
