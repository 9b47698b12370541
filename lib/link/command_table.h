// SPDX-License-Identifier: MIT OR Apache-2.0
// The command table: an exchange of one request and one checked reply written
// as one row of data, and the one routine that runs a row. Each family keeps
// its rows in its own source file, laid out like the exchange tables they
// come from; an export is then a row and a line that runs it.
//
// Running a row:
//   1. the gate, where it comes before the link is looked at
//   2. the link's open check (the row's not-open result)
//   3. the gate, where it comes after the open check
//   4. the request written (the transport result if it fails; a HID switch
//      closes its link then too)
//   5. a no-reply row closes its link here and gives 0
//   6. the pause, on the native link where the row asks for it
//   7. the reply read into a zeroed buffer with the row's space (transport)
//   8. a refusal mapped by the row's refusal map; the confirmation (0x82, the
//      command byte, the row's checks of bytes 2 and 3) yields the row's
//      result; anything else gives the row's failure result
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "link/command_packet.h"

namespace lorvex::command {

enum class Link : uint8_t {
  kNative,  // pipe 1 of the selected link index
  kDap,     // bulk OUT 0x02, bulk IN 0x83
  kHid,     // output and input reports: report ID 0, the packet behind it
};

// A test made before the request goes out.
struct Gate {
  enum class Test : uint8_t {
    kNone,
    kModelCodeAtLeast,  // the recorded probe model code, unsigned
    kArgumentAtMost,    // the first argument as an unsigned 32-bit value
  };
  enum class When : uint8_t { kBeforeLink, kAfterLink };
  Test test = Test::kNone;
  uint32_t limit = 0;
  int32_t refused = 0;  // the result when the test fails
  When when = When::kAfterLink;
};

inline constexpr Gate kNoGate{};

constexpr Gate ModelCodeAtLeast(uint32_t limit, int32_t refused, Gate::When when) {
  return {Gate::Test::kModelCodeAtLeast, limit, refused, when};
}
constexpr Gate ArgumentAtMost(uint32_t limit, int32_t refused, Gate::When when) {
  return {Gate::Test::kArgumentAtMost, limit, refused, when};
}

// Sub-command and option image: the longest payload any row carries.
inline constexpr size_t kMaxPayload = 8;

// The request: command, length byte, the fixed payload bytes, then as many
// argument bytes as the row names. The length byte is the row's own and need
// not agree with the bytes written.
struct RequestShape {
  uint8_t command = 0;
  uint8_t length_byte = 0;
  std::array<uint8_t, kMaxPayload> fixed{};
  uint8_t fixed_count = 0;
  uint8_t argument_count = 0;
};

// A payload that does not fit stops the build: a throw cannot be evaluated
// at compile time.
consteval RequestShape Request(uint8_t command, uint8_t length_byte,
                               std::initializer_list<uint8_t> fixed, uint8_t argument_count = 0) {
  if (fixed.size() + argument_count > kMaxPayload) throw "the payload does not fit a request";
  RequestShape shape{.command = command, .length_byte = length_byte};
  for (const uint8_t byte : fixed) shape.fixed[shape.fixed_count++] = byte;
  shape.argument_count = argument_count;
  return shape;
}

// How the result comes out of a confirmation.
enum class Yield : uint8_t {
  kZero,
  kByte3,        // byte 3, unsigned
  kByte3Signed,  // byte 3, sign-extended
  kReply,        // 0; the caller reads what it needs from the reply
  kNoReply,      // no reply is read: the link is closed once the request is out
};

struct CommandRow {
  Link link;
  int32_t not_open;
  Gate gate;
  RequestShape request;
  uint32_t reply_space;  // bytes offered to the read
  bool pause;            // 1 ms after the write (native link only)
  packet::ConfirmCheck check;
  Yield yield;
  packet::RefusalMap refusals;
  int32_t fail;       // neither the confirmation nor a mapped refusal
  int32_t transport;  // the write or the read failed
};

// The caller's arguments: the low byte of each value goes into the request,
// and an argument gate tests the first value whole. Byte arguments (an option
// image) go in as they are.
class Arguments {
 public:
  Arguments() = default;
  Arguments(std::initializer_list<int64_t> values);
  explicit Arguments(std::span<const uint8_t> bytes);

  uint32_t first() const { return first_; }
  std::span<const uint8_t> bytes() const { return {bytes_.data(), count_}; }

 private:
  std::array<uint8_t, kMaxPayload> bytes_{};
  uint8_t count_ = 0;
  uint32_t first_ = 0;
};

struct Outcome {
  int32_t result = 0;
  bool written = false;  // the request went out
  bool confirmed = false;
  std::array<uint8_t, packet::kMaxReply> reply{};  // zeros beyond what arrived
  uint32_t received = 0;
};

// Nothing thrown leaves a row's run: it gives the row's transport result.
Outcome Run(const CommandRow& row, const Arguments& arguments = {}) noexcept;

inline int32_t Execute(const CommandRow& row, const Arguments& arguments = {}) noexcept {
  return Run(row, arguments).result;
}

}  // namespace lorvex::command
