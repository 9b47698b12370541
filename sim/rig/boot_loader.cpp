// SPDX-License-Identifier: MIT OR Apache-2.0
// The probe's boot loader on pipe 2: a start packet, write chunks, verify
// chunks checked against what was written, and an end packet. Chunks carry
// only the low 16 bits of their offset; like the real boot loader, the model
// follows the rising offsets of a pass to place them.
#include <algorithm>

#include "rig.h"

namespace lorvex::sim {

namespace {
constexpr uint8_t kWrite = 0x80;
constexpr uint8_t kStart = 0x81;
constexpr uint8_t kVerify = 0x82;
constexpr uint8_t kEnd = 0x83;
const std::vector<uint8_t> kAccepted{0x00, 0x00};
const std::vector<uint8_t> kRejected{0x00, 0x01};
}  // namespace

void Probe::ReplyStatus(bool accepted) {
  ++status_replies;
  if (status_replies == empty_status) {
    Reply(2, {});
  } else {
    Reply(2, accepted && status_replies != reject_status ? kAccepted : kRejected);
  }
}

void Probe::HandleBootLoader(const std::vector<uint8_t>& packet) {
  if (packet.size() < 4) return;
  const uint32_t address = static_cast<uint32_t>(packet[2] | packet[3] << 8);
  switch (packet[0]) {
    case kStart:
      update_started = true;
      update_ended = false;
      firmware.clear();
      status_replies = 0;
      start_offset_ = address;
      pass_kind_ = 0;
      ReplyStatus(true);
      return;
    case kWrite:
    case kVerify: {
      if (!update_started) {
        Reply(2, kRejected);
        return;
      }
      if (packet[0] != pass_kind_) {  // each pass starts over at the start address
        pass_kind_ = packet[0];
        next_offset_ = start_offset_;
      }
      uint32_t offset = (next_offset_ & ~0xFFFFu) | address;
      if (offset < next_offset_) offset += 0x10000;
      const size_t n = std::min<size_t>(packet[1], packet.size() - 4);
      const auto data = packet.begin() + 4;
      bool ok = true;
      if (packet[0] == kWrite) {
        if (firmware.size() < offset + n) firmware.resize(offset + n);
        std::copy_n(data, n, firmware.begin() + static_cast<std::ptrdiff_t>(offset));
      } else {
        ok = firmware.size() >= offset + n &&
             std::equal(data, data + static_cast<std::ptrdiff_t>(n),
                        firmware.begin() + static_cast<std::ptrdiff_t>(offset));
      }
      next_offset_ = offset + static_cast<uint32_t>(n);
      ReplyStatus(ok);
      return;
    }
    case kEnd:
      if (update_started) {
        update_ended = true;
        update_started = false;
        if (mode_ == ProbeMode::kIap) SwitchMode(ProbeMode::kRv);
      }
      return;
    default:
      Reply(2, kRejected);
      return;
  }
}

}  // namespace lorvex::sim
