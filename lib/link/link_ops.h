// SPDX-License-Identifier: MIT OR Apache-2.0
// What the command table asks of a link: whether it is open, one request
// packet out, one reply packet in, and closing it when the probe leaves the
// bus. Each link gives its own calls; the table runs every row over them and
// never asks which link it has.
#pragma once

#include <cstdint>

namespace lorvex {

struct LinkOps {
  bool (*is_open)();
  // One request packet. A request that has no reply (a mode switch, after
  // which the probe leaves the bus) may go out framed differently.
  bool (*write)(const uint8_t* bytes, uint32_t count, bool expects_reply);
  // One reply packet into `buffer`, offered `space` bytes; on success
  // `received` holds the bytes delivered, never more than `space`.
  bool (*read)(uint8_t* buffer, uint32_t space, uint32_t& received);
  void (*close)();
  // A mode switch whose request did not go out still gives the link up.
  bool failed_switch_closes;
};

}  // namespace lorvex
