// SPDX-License-Identifier: MIT OR Apache-2.0
// What the probe firmware does with the requests that reach the attached
// target, in RV mode (pipe 1, memory data on pipe 2) and in DAP mode (bulk
// OUT 0x02, replies and memory data on bulk IN 0x83). The two firmwares share
// most commands; each offers a few of its own, and the reset's payload byte
// differs between them.
#include <algorithm>

#include "rig.h"

namespace lorvex::sim {

namespace {

// Read-protection states as the status query reports them.
constexpr uint8_t kProtected = 0x01;
constexpr uint8_t kUnprotected = 0x02;

constexpr uint32_t kBlockSize = 64;
// The DAP firmware ends a memory stream with the status that ends its
// downloads.
const std::vector<uint8_t> kStreamEndStatus{0x41, 0x01, 0x01, 0x04};

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

}  // namespace

void Probe::RefuseNext(uint8_t command, std::optional<uint8_t> sub_command, uint8_t reason) {
  refusals_.push_back({command, sub_command, reason});
}

void Probe::EmptyReadsBeforeBlock(int block, int count) {
  next_stream_faults_.empty_before[block] += count;
}

void Probe::ShortenBlock(int block, uint32_t count) {
  next_stream_faults_.short_blocks[block] = count;
}

void Probe::EndStreamAfter(int blocks) {
  next_stream_faults_.end_after = blocks;
}

bool Probe::TakeScriptedRefusal(const std::vector<uint8_t>& request, uint32_t pipe) {
  const uint8_t sub = request.size() > 3 ? request[3] : 0;
  const auto it = std::find_if(refusals_.begin(), refusals_.end(), [&](const ScriptedRefusal& r) {
    return r.command == request[1] && (!r.sub_command || *r.sub_command == sub);
  });
  if (it == refusals_.end()) return false;
  Reply(pipe, {kRequest, kRefusal, 0x01, it->reason});
  refusals_.erase(it);
  return true;
}

bool Probe::HandleTargetCommand(const std::vector<uint8_t>& request, bool dap) {
  const uint32_t pipe = dap ? kBulkInEndpoint : 1;
  const uint8_t command = request[1];
  const uint8_t sub = request.size() > 3 ? request[3] : 0;
  const auto confirm = [&](uint8_t data) {
    Reply(pipe, {kConfirm, command, 0x01, data});
    return true;
  };
  const auto refuse = [&](uint8_t reason) {
    Reply(pipe, {kRequest, kRefusal, 0x01, reason});
    return true;
  };
  AttachedTarget& t = target_;
  if (command == (dap ? 0x01 : 0x03)) {  // the memory window
    if (request[2] != 0x08 || request.size() < 11) return false;
    const Window window{BigEndian(request, 3), BigEndian(request, 7)};
    if (t.read_protected && t.TouchesFlash(window.address, window.length)) {
      return refuse(kTargetSaysNo);
    }
    window_ = window;
    return confirm(0x01);
  }
  switch (command) {
    case 0x02:
      if (sub == 0x01) {
        t.EraseFlash();
        return confirm(0x01);
      }
      if (sub == (dap ? 0x06 : 0x0C)) return StartMemoryStream(sub, dap);
      return false;
    case 0x06:
      if (sub == 0x01) return confirm(t.read_protected ? kProtected : kUnprotected);
      if (sub == 0x02 || sub == 0x03) {
        if (request[2] == 0x08 && request.size() >= 11) {
          t.option_image.assign(request.begin() + 4, request.begin() + 11);
        }
        const bool was_protected = t.read_protected;
        t.read_protected = sub == 0x03;
        // Like the chips it stands for, lifting the protection takes the
        // protected code with it.
        if (was_protected && !t.read_protected) t.EraseFlash();
        return confirm(sub);
      }
      return false;
    case 0x0B:
      if (sub != (dap ? 0x00 : 0x01)) return false;
      ++t.resets;
      return confirm(sub);
    case 0x0C:  // the same two-byte payload, read differently by each firmware
      if (request.size() < 5) return false;
      if (dap) {
        t.dap_chip_setting = std::array<uint8_t, 2>{request[3], request[4]};
      } else {
        t.twoline_low_speed = {request[3], request[4]};
      }
      return confirm(0x01);
    case 0x0D:
      return HandleTargetOption(request, dap);
    case 0x0E:
      if (dap || sub != 0x01) return false;
      t.debug_disabled = true;
      return confirm(0x01);
    case 0x11: {
      // The probe reads the block from whatever chip is attached; the chip
      // type asked for does not change what the chip reports.
      const std::array<uint8_t, 20> block = t.ChipInfoBlock();
      Reply(pipe, {block.begin(), block.end()});
      return true;
    }
    default:
      return false;
  }
}

bool Probe::HandleTargetOption(const std::vector<uint8_t>& request, bool dap) {
  const uint32_t pipe = dap ? kBulkInEndpoint : 1;
  const uint8_t sub = request.size() > 3 ? request[3] : 0;
  // Two of the requests carry a byte after the sub-command whatever their
  // length byte says.
  const bool has_argument = request.size() > 4;
  const uint8_t argument = has_argument ? request[4] : 0;
  const auto confirm = [&](uint8_t data) {
    Reply(pipe, {kConfirm, 0x0D, 0x01, data});
    return true;
  };
  AttachedTarget& t = target_;
  switch (sub) {
    case 0x02: {
      if (dap) return false;
      const auto& id = t.chip_id();
      Reply(pipe, {kConfirm, 0x0D, 0x05, t.chip_type(), id[0], id[1], id[2], id[3]});
      return true;
    }
    case 0x04:
      return confirm(t.rom_ram);
    case 0x05:
      if (dap || !has_argument) return false;
      if (argument > 3) {
        Reply(pipe, {kRequest, kRefusal, 0x01, kTargetSaysNo});
        return true;
      }
      t.rom_ram = argument;
      return confirm(sub);
    case 0x06:
      return confirm(t.qe);
    case 0x07:
      t.qe = 1;
      return confirm(sub);
    case 0x08:
    case 0x0F:
      if (!has_argument) return false;
      // Both erase the code flash; the byte passed with them is the chip's
      // matter, kept for the tests to see.
      t.EraseFlash();
      t.code_flash_erases.push_back({sub, argument});
      return confirm(sub);
    case 0x09:
    case 0x0A:
      t.supply_3v3 = sub == 0x09;
      return confirm(sub);
    case 0x0B:
    case 0x0C:
      t.supply_5v = sub == 0x0B;
      return confirm(sub);
    case 0xFF:
      if (dap) return false;
      ++t.option_ends;
      return confirm(sub);
    default:
      return false;
  }
}

bool Probe::StartMemoryStream(uint8_t sub_command, bool dap) {
  const uint32_t pipe = dap ? kBulkInEndpoint : 1;
  if (!window_) {
    Reply(pipe, {kRequest, kRefusal, 0x01, kNotOffered});
    return true;
  }
  stream_ = MemoryStream{dap ? kBulkInEndpoint : 2u,    window_->address, window_->length, 1, dap,
                         std::move(next_stream_faults_)};
  next_stream_faults_ = {};
  window_.reset();
  Reply(pipe, {kConfirm, 0x02, 0x01, sub_command});
  return true;
}

std::optional<std::vector<uint8_t>> Probe::NextStreamReply() {
  MemoryStream& s = *stream_;
  if (s.remaining > 0) {
    if (s.faults.end_after && s.block > *s.faults.end_after) return std::vector<uint8_t>{};
    if (auto it = s.faults.empty_before.find(s.block);
        it != s.faults.empty_before.end() && it->second > 0) {
      --it->second;
      return std::vector<uint8_t>{};
    }
    // A whole block of memory even for the tail: the host drops what lies
    // behind the range.
    std::vector<uint8_t> block = target_.ReadMemory(s.address, kBlockSize);
    if (const auto it = s.faults.short_blocks.find(s.block); it != s.faults.short_blocks.end()) {
      block.resize(std::min(it->second, kBlockSize));
    }
    s.address += kBlockSize;
    s.remaining -= std::min(s.remaining, kBlockSize);
    ++s.block;
    return block;
  }
  const bool end_status = s.end_status;
  stream_.reset();
  if (end_status) return kStreamEndStatus;
  return std::nullopt;
}

}  // namespace lorvex::sim
