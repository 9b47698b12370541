// SPDX-License-Identifier: MIT OR Apache-2.0
// What the fault sweep and the unplug tests share: a probe on the link an
// export needs, brought up afresh for every run of the export, the run's
// transfers, and the checks that hold after any fault.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hid_fixture.h"
#include "lorvex/lorvex.h"
#include "sweep/library_blocks.h"
#include "temp_folder.h"

namespace lorvex::test {

enum class LinkKind { kNative, kDap, kHid };

// One transfer of a healthy run, and the request it carries or answers.
struct Step {
  size_t k = 0;  // counted from 1
  bool read = false;
  uint32_t pipe = 0;
  Bytes bytes;                 // what it moved on the healthy run
  Bytes request;               // a write's own bytes; for a read, the last write before it
  std::vector<Bytes> written;  // every write up to this step

  // Whether a request with this command went out before this step.
  bool After(uint8_t request_command) const {
    for (size_t i = 0; i + (read ? 0 : 1) < written.size(); ++i) {
      const Bytes& w = written[i];
      if (IsRequest(w) && w[1] == request_command) return true;
    }
    return false;
  }

  bool last = false;   // the healthy run's last transfer
  bool reply = false;  // a read right after a write: the reply to a request

  // A command request: 0x81, the command, its length byte and payload, 4 to
  // 11 bytes in all. Loader, image and data packets are none.
  static bool IsRequest(const Bytes& bytes) {
    return bytes.size() >= 4 && bytes.size() <= 11 && bytes[0] == 0x81;
  }
  // The command and sub-command of the request carried or answered; 0 for
  // a packet that is no request.
  uint8_t command() const { return IsRequest(request) ? request[1] : 0; }
  uint8_t sub_command() const { return IsRequest(request) ? request[3] : 0; }
};

class SweepTest : public HidTest {
 protected:
  void SetUp() override {
    HidTest::SetUp();
    library_blocks::Watch();
    // Past the library's 1 s limit, so that a stalled report write is a
    // time-out to it, and short enough to keep the sweep quick.
    hidraw().SetStallTime(std::chrono::milliseconds(1200));
  }
  void TearDown() override {
    CloseAll();
    HidTest::TearDown();
  }

  static void CloseAll() {
    Lorvex_CloseDevice();
    Lorvex_CloseDevice_DAP();
    Lorvex_CloseArmLink();
  }

  // Every link closed, the rig emptied, and one probe for `link` on the bus
  // with that link open to it. Returns the probe.
  sim::Probe& Fresh(LinkKind link) {
    CloseAll();
    rig().Reset();
    hidraw().Refresh();
    sim::Probe& probe = rig().AddProbe(ModeOf(link));
    // A probe of the model whose version the HID link takes.
    probe.model_code = link == LinkKind::kHid ? 4 : 2;
    probe.model_extension = link == LinkKind::kHid ? 2 : 0;
    probe.target().qe = 1;
    probe.target().rom_ram = 2;
    hidraw().Refresh();
    EXPECT_EQ(Open(link), 0);
    return probe;
  }

  static sim::ProbeMode ModeOf(LinkKind link) {
    switch (link) {
      case LinkKind::kNative:
        return sim::ProbeMode::kRv;
      case LinkKind::kDap:
        return sim::ProbeMode::kDap;
      case LinkKind::kHid:
        return sim::ProbeMode::kHid;
    }
    return sim::ProbeMode::kRv;
  }

  static int32_t Open(LinkKind link) {
    switch (link) {
      case LinkKind::kNative:
        return Lorvex_OpenDevice();
      case LinkKind::kDap:
        return Lorvex_OpenDevice_DAP();
      case LinkKind::kHid:
        return Lorvex_SearchArmLink();
    }
    return -1;
  }

  // Whether the library still holds `link` open, asked through an export
  // that answers its not-open result without a transfer on a closed link.
  static bool StillOpen(LinkKind link) {
    switch (link) {
      case LinkKind::kNative:
        return Lorvex_GetDeviceMode() != 1;
      case LinkKind::kDap: {
        const size_t before = rig().transfers.size();
        Lorvex_GetDeviceMode_DAP();
        return rig().transfers.size() != before;
      }
      case LinkKind::kHid:
        return Lorvex_GetArmLinkVersion() != 0;
    }
    return false;
  }

  // The transfers since the logs were last emptied, as steps.
  static std::vector<Step> Steps() {
    std::vector<Step> steps;
    Bytes last_written;
    std::vector<Bytes> written;
    for (const sim::TransferRecord& t : rig().transfers) {
      Step s;
      s.k = steps.size() + 1;
      s.read = t.direction == sim::Direction::kIn;
      s.pipe = t.pipe;
      s.bytes = t.bytes;
      s.reply = s.read && !steps.empty() && !steps.back().read;
      if (!s.read) {
        last_written = t.bytes;
        written.push_back(t.bytes);
      }
      s.request = last_written;
      s.written = written;
      steps.push_back(std::move(s));
    }
    if (!steps.empty()) steps.back().last = true;
    return steps;
  }

  // The library holds none of the blocks it took since `mark`: what an open
  // link keeps was taken when the link was opened. A HID write that the
  // library stopped waiting for ends on its own thread when the device gives
  // up on it, and releases its block then; that takes the stall time, which
  // the wait allows many times over.
  static void ExpectNoBlocksSince(uint64_t mark) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (library_blocks::LiveSince(mark) != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(library_blocks::LiveSince(mark), 0u) << "blocks the library kept";
  }

  TempFolder folder_;
};

}  // namespace lorvex::test
