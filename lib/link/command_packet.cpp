// SPDX-License-Identifier: MIT OR Apache-2.0
#include "link/command_packet.h"

#include <algorithm>
#include <cassert>

#include "core/result_codes.h"

namespace lorvex::packet {

Request BuildRequest(uint8_t command, uint8_t payload_length, std::span<const uint8_t> payload) {
  assert(payload.size() <= kMaxRequest - 3);
  Request request;
  // Where asserts are compiled out, this cuts an oversized payload to 62 bytes, so the copy stays
  // inside the 65-byte array.
  const size_t count = std::min(payload.size(), kMaxRequest - 3);
  request.bytes[0] = kRequestMark;
  request.bytes[1] = command;
  request.bytes[2] = payload_length;
  std::copy_n(payload.begin(), count, request.bytes.begin() + 3);
  request.length = static_cast<uint32_t>(3 + count);
  return request;
}

Classification Classify(std::span<const uint8_t> reply, uint8_t command,
                        const ConfirmCheck& check) {
  auto at = [&](size_t i) -> uint8_t { return i < reply.size() ? reply[i] : 0; };
  // A refusal does not name the command it answers, so it is recognised whatever command was sent.
  if (at(0) == kRequestMark && at(1) == kRefusalCommand && at(2) == 0x01) {
    return {ReplyKind::kRefusal, at(3)};
  }
  if (at(0) == kConfirmMark && at(1) == command && (!check.byte2 || at(2) == *check.byte2) &&
      (!check.byte3 || at(3) == *check.byte3)) {
    return {ReplyKind::kConfirmation, 0};
  }
  return {ReplyKind::kOther, 0};
}

// Reason 2 gives kTransportFailure under kReasons1And2 but fail_result under kReason1Only; reason
// 3 gives fail_result under either. Reason 1 has its own code unless the map is kNoRefusals.
int32_t RefusalResult(RefusalMap map, uint8_t reason, int32_t fail_result) {
  if (map == RefusalMap::kNoRefusals) return fail_result;
  if (reason == 1) return kRefusedReason1;
  if (reason == 2 && map == RefusalMap::kReasons1And2) return kTransportFailure;
  return fail_result;
}

}  // namespace lorvex::packet
