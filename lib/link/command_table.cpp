// SPDX-License-Identifier: MIT OR Apache-2.0
#include "link/command_table.h"

#include <algorithm>
#include <cassert>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/dap_link.h"
#include "link/hid_link.h"
#include "link/native_link.h"
#include "platform/sleep.h"

namespace lorvex::command {

Arguments::Arguments(std::initializer_list<int64_t> values) {
  assert(values.size() <= kMaxPayload);
  for (const int64_t value : values) {
    // Gates test this value before it is cut to a byte: 0x102 is sent as 0x02, yet first() gives
    // 258, so a limit of 3 still refuses it.
    if (count_ == 0) first_ = static_cast<uint32_t>(value);
    if (count_ < kMaxPayload) bytes_[count_++] = static_cast<uint8_t>(value & 0xFF);
  }
}

Arguments::Arguments(std::span<const uint8_t> bytes) {
  assert(bytes.size() <= kMaxPayload);
  count_ = static_cast<uint8_t>(std::min(bytes.size(), kMaxPayload));
  std::copy_n(bytes.begin(), count_, bytes_.begin());
  first_ = count_ > 0 ? bytes_[0] : 0;
}

namespace {

// True means the row must not run. The model code comes from the session, so that test depends on
// what was stored there before this call.
bool GateRefuses(const Gate& gate, const Arguments& arguments) {
  switch (gate.test) {
    case Gate::Test::kModelCodeAtLeast:
      return Session().model_code < gate.limit;
    case Gate::Test::kArgumentAtMost:
      return arguments.first() > gate.limit;
    case Gate::Test::kNone:
      break;
  }
  return false;
}

const LinkOps& OpsOf(Link link) {
  switch (link) {
    case Link::kNative:
      return native::kLinkOps;
    case Link::kDap:
      return dap::kLinkOps;
    case Link::kHid:
      return hid::kLinkOps;
  }
  return native::kLinkOps;  // not reached: every link is named above
}

// Fixed bytes go first, then the arguments: fixed 0x05 with argument 0x03 gives the payload 05 03.
// The length byte is the row's own and is not computed from the payload.
packet::Request BuildFrom(const RequestShape& shape, const Arguments& arguments) {
  assert(arguments.bytes().size() == shape.argument_count);
  std::array<uint8_t, kMaxPayload> payload{};
  std::copy_n(shape.fixed.begin(), shape.fixed_count, payload.begin());
  const size_t count = std::min<size_t>(shape.argument_count, arguments.bytes().size());
  std::copy_n(arguments.bytes().begin(), count, payload.begin() + shape.fixed_count);
  // The size comes from the row, so with asserts compiled out, arguments that are too few leave
  // zeros at the end instead of shortening the request.
  return packet::BuildRequest(shape.command, shape.length_byte,
                              {payload.data(), shape.fixed_count + size_t{shape.argument_count}});
}

// A data byte of 0xFF yields 255 as kByte3 but -1 as kByte3Signed. The other yields give kOk, and
// a caller wanting more reads the reply in the Outcome.
int32_t Yielded(Yield yield, const std::array<uint8_t, packet::kMaxReply>& reply) {
  switch (yield) {
    case Yield::kByte3:
      return reply[3];
    case Yield::kByte3Signed:
      return static_cast<int8_t>(reply[3]);
    case Yield::kZero:
    case Yield::kReply:
    case Yield::kNoReply:
      break;
  }
  return kOk;
}

Outcome RunRow(const CommandRow& row, const Arguments& arguments) {
  assert(row.reply_space <= packet::kMaxReply);
  Outcome out;
  // The gate's place decides which code wins when the link is closed and the gate refuses too: the
  // gate's if it runs before the link check, otherwise not_open.
  const bool gate_first = row.gate.when == Gate::When::kBeforeLink;
  if (gate_first && GateRefuses(row.gate, arguments)) {
    out.result = row.gate.refused;
    return out;
  }
  const LinkOps& link = OpsOf(row.link);
  if (!link.is_open()) {
    out.result = row.not_open;
    return out;
  }
  if (!gate_first && GateRefuses(row.gate, arguments)) {
    out.result = row.gate.refused;
    return out;
  }

  const bool expects_reply = row.yield != Yield::kNoReply;
  const packet::Request request = BuildFrom(row.request, arguments);
  if (!link.write(request.bytes.data(), request.length, expects_reply)) {
    // After a failed mode switch the link stays open unless its LinkOps ask for closing; a failed
    // ordinary command never closes it here.
    if (!expects_reply && link.failed_switch_closes) link.close();
    out.result = row.transport;
    return out;
  }
  // A failed write and a failed read both return row.transport; this flag tells them apart.
  out.written = true;
  // The probe leaves the bus on a mode switch; its old link is of no more use.
  if (!expects_reply) {
    link.close();
    if (row.pause) platform::SleepMilliseconds(1);
    out.result = kOk;
    return out;
  }
  if (row.pause) platform::SleepMilliseconds(1);
  if (!link.read(out.reply.data(), row.reply_space, out.received)) {
    out.result = row.transport;
    return out;
  }

  // Spans the whole reply space, not just the bytes received, so checks on bytes 2 and 3 see zeros
  // after a short reply.
  const std::span<const uint8_t> reply(out.reply.data(), row.reply_space);
  const packet::Classification c = packet::Classify(reply, row.request.command, row.check);
  switch (c.kind) {
    case packet::ReplyKind::kConfirmation:
      out.confirmed = true;
      out.result = Yielded(row.yield, out.reply);
      break;
    case packet::ReplyKind::kRefusal:
      out.result = packet::RefusalResult(row.refusals, c.reason, row.fail);
      break;
    case packet::ReplyKind::kOther:
      out.result = row.fail;
      break;
  }
  return out;
}

}  // namespace

// Every export built on a row returns what Run returns, so nothing thrown
// below it (a failed allocation on the way to the device) may leave it: it
// reads as the row's failed transfer.
Outcome Run(const CommandRow& row, const Arguments& arguments) noexcept {
  // Prepared before the work starts, because an exception loses RunRow's own Outcome: whatever
  // that had recorded, such as written, does not reach the caller.
  Outcome failed;
  failed.result = row.transport;
  return Guarded(failed, [&] { return RunRow(row, arguments); });
}

}  // namespace lorvex::command
