// SPDX-License-Identifier: MIT OR Apache-2.0
// CommandPacket: the framing the probe firmware speaks on every link.
//
//   request       0x81, command, payload length, payload...
//   confirmation  0x82, command, length, data...
//   refusal       0x81 0x55 0x01 reason
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace lorvex::packet {

inline constexpr uint8_t kRequestMark = 0x81;
inline constexpr uint8_t kConfirmMark = 0x82;
inline constexpr uint8_t kRefusalCommand = 0x55;
inline constexpr size_t kMaxRequest = 65;
inline constexpr size_t kMaxReply = 64;

struct Request {
  std::array<uint8_t, kMaxRequest> bytes{};
  uint32_t length = 0;
};

// 0x81, command, the payload length byte as given, then the payload. The
// length written is 3 + payload.size(): the length byte is what the operation
// puts there and need not agree with it. A payload that does not fit a packet
// is a programming error.
Request BuildRequest(uint8_t command, uint8_t payload_length, std::span<const uint8_t> payload);

// The payload that names a stretch of target memory: address, then length,
// each most significant byte first.
inline std::array<uint8_t, 8> AddressAndLength(uint32_t address, uint32_t length) {
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
    bytes[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
  return bytes;
}

enum class ReplyKind { kRefusal, kConfirmation, kOther };

// The operation's own checks of bytes 2 and 3 of a confirmation; a byte left
// unchecked accepts any value.
struct ConfirmCheck {
  std::optional<uint8_t> byte2 = std::nullopt;
  std::optional<uint8_t> byte3 = std::nullopt;
};

struct Classification {
  ReplyKind kind = ReplyKind::kOther;
  uint8_t reason = 0;  // refusals only
};

// Bytes beyond a short reply read as 0, as they do in the zeroed buffers the
// operations read into.
Classification Classify(std::span<const uint8_t> reply, uint8_t command, const ConfirmCheck& check);

// Which refusal reasons an operation maps to their own codes; the rest fall to
// its failure code.
enum class RefusalMap : uint8_t {
  kReasons1And2,  // 1 -> 10001, 2 -> 10002 (most native operations)
  kReason1Only,   // 1 -> 10001 (DAP and HID links, some native operations)
  kNoRefusals,    // refusals are just another unexpected reply
};

int32_t RefusalResult(RefusalMap map, uint8_t reason, int32_t fail_result);

}  // namespace lorvex::packet
