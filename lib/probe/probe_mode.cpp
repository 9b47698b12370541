// The probe's mode and boot-loader type, and the switch into its boot loader.
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/command_packet.h"
#include "link/native_link.h"
#include "platform/sleep.h"

namespace lorvex {

namespace {

constexpr uint8_t kModeCommand = 0x0F;
constexpr uint8_t kSwitchToBootLoader = 0x01;
constexpr uint8_t kModeQuery = 0x02;
constexpr uint8_t kRvModeByte = 0;
constexpr uint8_t kBootLoaderModeByte = 2;
constexpr int32_t kRvMode = 2;
constexpr int32_t kBootLoaderMode = 3;

packet::Request ModeRequest(uint8_t sub) {
  const uint8_t payload[] = {sub};
  return packet::BuildRequest(kModeCommand, 0x01, payload);
}

// The mode query as the mode export checks it: length byte 1, refusals not
// recognised, everything unexpected reported as a transport failure.
const packet::Exchange kModeExchange{
    .not_open_result = kUnexpectedReply,
    .request = ModeRequest(kModeQuery),
    .pause_after_write = true,
    .reply_space = 4,
    .check = {.byte2 = 0x01, .byte3 = {}},
    .refusals = packet::RefusalMap::kNone,
    .fail_result = kTransportFailure,
    .transport_result = kTransportFailure,
};

// The same query for the boot-loader type: only bytes 0 and 1 are checked.
packet::Exchange IapTypeExchange(uint32_t reply_space) {
  return {
      .not_open_result = kNotOffered,
      .request = ModeRequest(kModeQuery),
      .pause_after_write = true,
      .reply_space = reply_space,
      .check = {},
      .refusals = packet::RefusalMap::kNone,
      .fail_result = kQueryUnexpectedReply,
      .transport_result = kTransportFailure,
  };
}

// Reopens at index 0 and runs the type query; the reply bytes as signed.
packet::ExchangeOutcome QueryIapType(uint32_t reply_space) {
  native::ReopenAtIndexZero();
  return packet::RunExchange(native::CommandChannel(), IapTypeExchange(reply_space));
}

int32_t Signed(uint8_t byte) { return static_cast<int8_t>(byte); }

}  // namespace

}  // namespace lorvex

using namespace lorvex;

extern "C" LORVEX_API int32_t Lorvex_GetDeviceMode() {
  const packet::ExchangeOutcome out = packet::RunExchange(native::CommandChannel(), kModeExchange);
  if (!out.confirmed) return out.result;
  if (out.reply[3] == kRvModeByte) return kRvMode;
  if (out.reply[3] == kBootLoaderModeByte) return kBootLoaderMode;
  return kTransportFailure;
}

extern "C" LORVEX_API int32_t Lorvex_SetIAPMode() {
  if (!Session().NativeOpen()) return kUnexpectedReply;
  const packet::Request request = ModeRequest(kSwitchToBootLoader);
  if (!native::Write(native::kCommandPipe, request.bytes.data(), request.length)) {
    return kUnexpectedReply;
  }
  // The probe leaves the bus to restart in its boot loader; no reply comes.
  native::Close();
  platform::SleepMilliseconds(1);
  return kOk;
}

extern "C" LORVEX_API int32_t Lorvex_GetIAPType() {
  const packet::ExchangeOutcome out = QueryIapType(5);
  return out.confirmed ? Signed(out.reply[4]) : out.result;
}

extern "C" LORVEX_API int32_t Lorvex_GetIAPTypeEx() {
  const packet::ExchangeOutcome out = QueryIapType(10);
  return out.confirmed ? Signed(out.reply[4]) * 10 + Signed(out.reply[5]) : out.result;
}
