// SPDX-License-Identifier: MIT OR Apache-2.0
// The single-exchange target exports, run against a probe in RV mode on the
// native driver and a probe in DAP mode on the USB bus. A case is one export
// as a row: what it writes, a reply it accepts, what it gives for that and
// for the replies of other forms, and what the simulated target shows after
// the probe's own answer. Every row is put through the same set of replies.
#pragma once

#include <optional>
#include <vector>

#include "lorvex/lorvex.h"
#include "usb_fixture.h"

namespace lorvex::test {

enum class On { kNative, kDap };

struct ExchangeCase {
  const char* name;
  On link;
  int32_t (*call)();
  std::vector<Bytes> wire;  // every request, in order, when the probe answers itself
  Bytes accepted;           // a reply that gives `result`
  int32_t result;
  uint32_t space;                         // bytes the read offers
  bool checks_length;                     // byte 2 of the reply must be 0x01
  bool echo;                              // byte 3 of the reply must be as in `accepted`
  int32_t reason2;                        // for a refusal with reason 2
  int32_t fail;                           // for a reply of any other form
  void (*arrange)(sim::AttachedTarget&);  // before the call; may be null
  void (*expect)(sim::AttachedTarget&);   // after the probe's own answer
};

class TargetExchange : public UsbTest {
 protected:
  // A fresh rig: both probes, both links open unless `open` is false, and
  // the model code recorded by a version query unless `model_code` is empty.
  void Start(std::optional<uint8_t> model_code = 2, bool open = true) {
    Lorvex_CloseDevice();
    Lorvex_CloseDevice_DAP();
    rig().Reset();
    bus().Refresh();
    native_ = &rig().AddProbe(sim::ProbeMode::kRv);
    dap_ = &Plug(sim::ProbeMode::kDap);
    ASSERT_EQ(Lorvex_OpenDevice(), 0);
    if (kUsbBus) {
      ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
    }
    if (model_code) {
      native_->model_code = *model_code;
      ASSERT_EQ(Lorvex_GetDeviceVersion(nullptr, nullptr), 27);
    }
    if (!open) {
      Lorvex_CloseDevice();
      Lorvex_CloseDevice_DAP();
    }
    rig().transfers.clear();
  }

  sim::Probe& ProbeOn(On link) { return link == On::kNative ? *native_ : *dap_; }
  // Whether this system's tests reach the link's probe (usb_fixture.h).
  static bool Reachable(On link) { return link == On::kNative || kUsbBus; }
  static uint32_t ReplyPipe(On link) { return link == On::kNative ? 1 : sim::kBulkInEndpoint; }
  static std::vector<Bytes> Sent(On link) {
    return Written(link == On::kNative ? 1 : sim::kBulkOutEndpoint);
  }

  void Run(const ExchangeCase& c) {
    if (!Reachable(c.link)) return;
    SCOPED_TRACE(c.name);
    Start();
    sim::Probe& probe = ProbeOn(c.link);
    if (c.arrange != nullptr) c.arrange(probe.target());
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(Sent(c.link), c.wire);
    EXPECT_TRUE(Sent(c.link == On::kNative ? On::kDap : On::kNative).empty());
    c.expect(probe.target());

    const uint8_t command = c.wire.front().at(1);
    const auto with = [&](size_t at, uint8_t value) {
      Bytes reply = c.accepted;
      reply.at(at) = value;
      return reply;
    };
    Bytes filling = c.accepted;
    filling.resize(c.space, 0xA5);
    struct Reply {
      const char* what;
      Bytes bytes;
      int32_t result;
    };
    std::vector<Reply> replies{
        {"accepted", c.accepted, c.result},
        {"filling the space", filling, c.result},
        {"another command byte", with(1, command ^ 0x01), c.fail},
        {"length byte 2", with(2, 0x02), c.checks_length ? c.fail : c.result},
        {"cut after byte 1", {0x82, command}, c.fail},
        {"refused, reason 1", {0x81, 0x55, 0x01, 0x01}, 10001},
        {"refused, reason 2", {0x81, 0x55, 0x01, 0x02}, c.reason2},
        {"refused, reason 3", {0x81, 0x55, 0x01, 0x03}, c.fail},
        {"not quite a refusal", {0x81, 0x55, 0x02, 0x01}, c.fail},
    };
    if (c.echo) replies.push_back({"another echo byte", with(3, c.accepted.at(3) ^ 0x01), c.fail});
    for (const Reply& r : replies) {
      probe.ScriptReply(ReplyPipe(c.link), r.bytes);
      EXPECT_EQ(c.call(), r.result) << r.what;
    }

    // One byte more than the space: the native driver hands over what fits,
    // a USB transfer overflows.
    Bytes overlong = filling;
    overlong.push_back(0xA5);
    probe.ScriptReply(ReplyPipe(c.link), overlong);
    if (c.link == On::kNative) {
      const size_t reads = rig().TransfersOn(1, sim::Direction::kIn).size();
      EXPECT_EQ(c.call(), c.result) << "overlong";
      EXPECT_EQ(rig().TransfersOn(1, sim::Direction::kIn).at(reads).bytes, filling);
    } else {
      EXPECT_EQ(c.call(), 10002) << "overlong";
    }

    rig().FailTransfer(1);
    EXPECT_EQ(c.call(), 10002) << "write fails";
    // Last: the reply the failed read left waiting would answer a later call.
    rig().FailTransfer(2);
    EXPECT_EQ(c.call(), 10002) << "read fails";
  }

 private:
  sim::Probe* native_ = nullptr;
  sim::Probe* dap_ = nullptr;
};

}  // namespace lorvex::test
