// SPDX-License-Identifier: MIT OR Apache-2.0
#include "replies/oracle.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace lorvex::fuzz {

namespace {

// Native replies are split over two channels. The judges look for answers to commands on channel
// 1, and for download statuses and the whole firmware update on channel 2. Judges that also serve
// other links take the channel as a parameter.
constexpr uint32_t kNativeCommand = 1;
constexpr uint32_t kNativeData = 2;

// Formats a verdict as printf does. Text beyond 255 characters is cut off, and the arguments must
// fit the format, since they are passed on unchecked.
template <typename... Args>
std::string Say(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

bool In(int32_t value, const std::vector<int32_t>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The one read of a single exchange, when it made exactly one.
std::optional<Seen> OnlyRead(const Call& call, uint32_t channel, uint32_t space) {
  // Both counts must be one, so a lone read on another channel gives nothing, just as two reads on
  // the right channel do.
  if (call.traffic.ReadCount() != 1 || call.traffic.Reads(channel).size() != 1) return std::nullopt;
  return See(call.traffic.Reads(channel).front(), space);
}

// Takes the next read of a step and holds it against what the step accepts.
struct Steps {
  explicit Steps(const std::vector<Transfer>& reads) : cursor(reads) {}
  Cursor cursor;
  std::string fault;
  Seen last;  // the read the last Expect took

  // false (with the fault noted) when the read is missing, failed or not
  // accepted.
  bool Expect(const char* step, uint32_t space, const Pattern& accepted, uint8_t fill = 0) {
    // The first fault sticks. Later calls return at once without taking a read, so a judge can
    // list its steps in a row and look at the fault only at the end.
    if (!fault.empty()) return false;
    const std::optional<Seen> seen = cursor.Next(space, fill);
    // Kept even when the checks below reject the read. When there is no read at all, the value
    // from the step before stays.
    if (seen) last = *seen;
    if (!seen) {
      fault = Say("success without a reply to the %s", step);
    } else if (!seen->ok) {
      fault = Say("success although the read of the %s failed", step);
    } else if (!Matches(*seen, accepted)) {
      fault = Say("success on a %s reply it does not accept: %02x %02x %02x %02x", step,
                  seen->bytes[0], seen->bytes[1], seen->bytes[2], seen->bytes[3]);
    }
    return fault.empty();
  }
  // Any reply, as long as the read succeeded.
  bool ExpectRead(const char* step, uint32_t space) { return Expect(step, space, {}); }
  // Finds reads beyond those the steps took. It adds nothing once a step has failed, because the
  // cursor then stopped early and the remaining count would mislead.
  bool ExpectEnd(const char* after) {
    if (fault.empty() && !cursor.AtEnd())
      fault = Say("%zu more reads after the %s", cursor.Remaining(), after);
    return fault.empty();
  }
};

// The last check of many judges: an empty string when each write went out, otherwise the fault to
// return.
std::string WritesOk(const Call& call) {
  return call.traffic.AllWritesOk() ? std::string() : "success although a request failed to go out";
}

// The chip types' native download plans: image packet and group size.
struct Plan {
  uint8_t chip_type;
  uint32_t packet;
  uint32_t group;
  bool asks_protection;
};
// Each group is a whole number of packets, for example 4096 / 128 = 32 for type 1 and 1024 / 64 =
// 16 for type 9. Types 4 and 8 have no entry, so NativeDownload reports any success for them.
constexpr Plan kPlans[] = {{1, 128, 4096, true}, {2, 256, 4096, false}, {3, 256, 4096, false},
                           {5, 256, 4096, true}, {6, 256, 4096, true},  {7, 256, 4096, false},
                           {9, 64, 1024, true},  {10, 256, 4096, false}};

// The code expected as the fourth byte of the operation reply: 2 for operation 0, 3 for operation
// 1, and 4 for anything else, including -1 and 3.
uint8_t OperationCode(int32_t operation) {
  return operation == 0 ? 2 : operation == 1 ? 3 : 4;
}

}  // namespace

// With the top bit of the input byte set, the type is the byte modulo 12, so 0x85 (133) gives 1.
// That also reaches 0 and 11, which ChipKnowsId rejects for every ID.
int32_t ChipTypeArgument(const Call& call) {
  // Mostly the recorded chip, so that the calls get past the record checks.
  return (call.arg[1] & 0x80) != 0 ? call.arg[1] % 12 : call.record_chip;
}

// Gives 0 to 3 from the low two bits, or -1 when the top bit is set, so that operations out of the
// usual range are tried too.
int32_t OperationArgument(const Call& call) {
  return (call.arg[0] & 0x80) != 0 ? -1 : call.arg[0] & 3;
}

// Needs four readable bytes at id, highest byte first. The upper half of the last byte is dropped
// before comparing, so 20 30 05 10 counts as 0x20300500.
bool ChipKnowsId(uint8_t chip_type, const uint8_t* id) {
  const uint32_t value = static_cast<uint32_t>(id[0]) << 24 | static_cast<uint32_t>(id[1]) << 16 |
                         static_cast<uint32_t>(id[2]) << 8 | (id[3] & 0x0Fu);
  const auto one_of = [&](std::initializer_list<uint32_t> ids) {
    return std::find(ids.begin(), ids.end(), value) != ids.end();
  };
  switch (chip_type) {
    case 1:
    case 2:
    case 3:
    case 7:
    case 9:
    case 10:
      // These types take any ID, so for them the judges' ID checks always pass.
      return true;
    case 4:
      // Only the first byte and the low half of the last one count: 20 12 34 52 is known, because
      // the mask leaves 0x20000002.
      return (value & 0xFF00000F) == 0x20000002 || (value & 0xFF00000F) == 0x2000000F;
    case 5:
      return one_of({0x20300500, 0x20310500, 0x20320500, 0x20330500, 0x20350500, 0x20360500,
                     0x20370500, 0x20390500, 0x203A0500, 0x203B0500, 0x203C0500, 0x203D0500,
                     0x203E0500, 0x2034050C, 0x2080050C, 0x2081050C, 0x2082050C, 0x2083050C});
    case 6:
      return one_of({0x30300504, 0x30310504, 0x30700508, 0x30710508, 0x30730508, 0x30320504,
                     0x30330504, 0x30500508, 0x30520508, 0x30530508, 0x30720508, 0x30740508});
    case 8:
      return one_of({0x20300404, 0x20310404, 0x20700408, 0x20320404, 0x20500408, 0x20300400,
                     0x20310400, 0x20320400, 0x20330400, 0x2080040C, 0x2081040C});
    default:
      return false;
  }
}

// Like the other judges, this returns a function that gives an empty string for acceptable
// behaviour and a sentence for a broken rule. Only a result of 0 is questioned; a failure code
// passes whatever the reply was. The parameters are captured by value, so the judge can outlive
// this call.
Judge Confirms(uint32_t channel, uint32_t space, Pattern accepted) {
  return [=](const Call& call) -> std::string {
    if (call.result != 0) return {};
    const std::optional<Seen> seen = OnlyRead(call, channel, space);
    if (!seen) return Say("success after %zu reads", call.traffic.ReadCount());
    if (!seen->ok) return "success although the read failed";
    if (!Matches(*seen, accepted)) {
      return Say("success on a reply it does not accept: %02x %02x %02x %02x", seen->bytes[0],
                 seen->bytes[1], seen->bytes[2], seen->bytes[3]);
    }
    return WritesOk(call);
  };
}

// For calls whose result is itself data. An accepted reply lets any result through, as the value
// is not recomputed here; without one, the result must be among the listed failure codes.
Judge Data(uint32_t channel, uint32_t space, std::vector<Pattern> accepted,
           std::vector<int32_t> failures) {
  return [=](const Call& call) -> std::string {
    const std::optional<Seen> seen = OnlyRead(call, channel, space);
    const bool taken = seen && seen->ok &&
                       std::any_of(accepted.begin(), accepted.end(),
                                   [&](const Pattern& p) { return Matches(*seen, p); });
    if (taken || In(call.result, failures)) return {};
    return Say("data %d from a reply it does not accept", call.result);
  };
}

// For requests that get no reply: success needs exactly one write on the channel, gone out, and no
// read on any channel.
Judge Sends(uint32_t channel) {
  return [=](const Call& call) -> std::string {
    if (call.result != 0) return {};
    const std::vector<Transfer>& writes = call.traffic.Writes(channel);
    if (writes.size() != 1 || !writes.front().ok)
      return "success although the request did not go out";
    if (call.traffic.ReadCount() != 0) return "a switch read a reply";
    return {};
  };
}

// The result packs a query result plus the model number times 100. After a proper version reply
// any value passes; otherwise the model part is worked out from the reply and removed, and what is
// left must be a known query result.
Judge NativeVersionPacked(uint32_t channel) {
  return [=](const Call& call) -> std::string {
    const std::optional<Seen> seen = OnlyRead(call, channel, 10);
    if (seen && seen->ok && Matches(*seen, {0x82, 0x0D})) return {};
    // The model bytes come with any other reply that reached them; a failed
    // read and a mapped refusal leave the caller's zeros.
    int32_t model = 0;
    if (seen && seen->ok && !IsRefusal(*seen, 1) && !IsRefusal(*seen, 2) && seen->received >= 6) {
      model = (*seen)[5] * 10 + (*seen)[6];
    }
    // With model bytes 1 and 2 the model is 12, so a result of 11201 leaves 11201 - 1200 = 10001,
    // which is allowed.
    const int32_t query = call.result - model * 100;
    if (In(query, {0, 10001, 10002})) return {};
    return Say("%d packs query result %d from a reply that is no version reply", call.result,
               query);
  };
}

// Without a proper version reply only the two fixed values 1022 and 10002 may come back; with one,
// the result is not checked.
Judge DapVersionPacked(uint32_t channel) {
  return [=](const Call& call) -> std::string {
    const std::optional<Seen> seen = OnlyRead(call, channel, 10);
    if (seen && seen->ok && Matches(*seen, {0x82, 0x0D, 0x04})) return {};
    if (In(call.result, {1022, 10002})) return {};
    return Say("%d from a reply that is no DAP version reply", call.result);
  };
}

// Guards one direction only: the call must not report equal unless a version reply arrived. The
// caller's predicate decides which results mean equal, and a result of not equal passes on any
// reply.
Judge Compares(uint32_t channel, uint32_t space, Pattern version_reply,
               std::function<bool(int32_t)> equal) {
  return [=](const Call& call) -> std::string {
    const std::optional<Seen> seen = OnlyRead(call, channel, space);
    if (seen && seen->ok && Matches(*seen, version_reply)) return {};
    if (!equal(call.result)) return {};
    return Say("%d (equal) from a reply that is no version reply", call.result);
  };
}

// Judges the first read and the first write only. Whatever follows the confirmed change may fail
// or be missing without a fault, which is why there is no ExpectEnd or WritesOk here.
Judge ConfirmsThenResets(uint32_t channel, uint32_t space, Pattern accepted) {
  return [=](const Call& call) -> std::string {
    if (call.result != 0) return {};
    Steps steps(call.traffic.Reads(channel));
    steps.Expect("protection change", space, accepted);
    // On the native link the request goes out on the channel its reply comes from; for any other
    // reply channel it is looked for on channel 2.
    const std::vector<Transfer>& writes = call.traffic.Writes(channel == kNativeCommand ? 1 : 0x02);
    if (steps.fault.empty() && (writes.empty() || !writes.front().ok)) {
      return "success although the change did not go out";
    }
    return steps.fault;
  };
}

// Walks the selection's reads in order: an identification that must name the requested chip type,
// then, unless the call only identifies, an information block whose ID the type must also know.
Judge NativeChipSelection(bool packed) {
  return [=](const Call& call) -> std::string {
    const bool success = packed ? In(call.result, {0, 10, 20, 30}) : call.result == 0;
    if (!success) return {};
    const auto chip_type = static_cast<uint8_t>(ChipTypeArgument(call) & 0xFF);
    // The packed form never reads the block; otherwise the low bit of the first argument decides.
    const bool identify_only = packed || (call.arg[0] & 1) != 0;
    Cursor cursor(call.traffic.Reads(kNativeCommand));
    const std::optional<Seen> identified = cursor.Next(20);
    if (!identified || !identified->ok || !Matches(*identified, {0x82, 0x0D, kAny, chip_type})) {
      return Say("%d without an identification naming chip type %d", call.result, chip_type);
    }
    // A confirmation that ends before the ID acknowledges the chip type:
    // 0 at once, with nothing recorded and the caller's byte left alone.
    if (identified->received < 8) {
      // The ID fills bytes 4 to 7, so fewer than 8 bytes cannot carry it. Such a reply allows only
      // 0, which rules out the packed results 10, 20 and 30.
      if (call.result != 0) {
        return Say("%d from an identification of %u bytes, which carries no chip ID", call.result,
                   identified->received);
      }
      if (!packed && call.variant_out != kUnwritten) {
        return "a variant written from an identification without a chip ID";
      }
      if (!cursor.AtEnd()) return "more reads after an identification without a chip ID";
      return {};
    }
    if (!packed && call.variant_out > 3) {
      return Say("variant %u written for a selection", call.variant_out);
    }
    if (!ChipKnowsId(chip_type, identified->bytes.data() + 4)) {
      return Say("%d for an ID that chip type %d does not know", call.result, chip_type);
    }
    if (!identify_only) {
      const std::optional<Seen> block = cursor.Next(20);
      if (!block || !block->ok || block->received < 20)
        return "success without a whole information block";
      if (IsRefusal(*block, 1) || IsRefusal(*block, 2))
        return "success on a refused information block";
      // The block carries its ID in its last four bytes, 16 to 19, hence the demand for all 20
      // bytes above.
      if (!ChipKnowsId(chip_type, block->bytes.data() + 16)) {
        return Say("success for a block ID that chip type %d does not know", chip_type);
      }
    }
    // By now one read was taken, or two with the block; any further one on the command channel is
    // a fault.
    if (!cursor.AtEnd()) return "more reads than the selection makes";
    return {};
  };
}

// whole_block adds the demand for 20 received bytes. The ID at byte 16 is checked either way.
Judge ChipInformation(uint32_t channel, bool whole_block) {
  return [=](const Call& call) -> std::string {
    if (call.result != 0) return {};
    const auto chip_type = static_cast<uint8_t>(ChipTypeArgument(call) & 0xFF);
    const std::optional<Seen> block = OnlyRead(call, channel, 20);
    if (!block || !block->ok) return "success without an information block";
    if (whole_block && block->received < 20) {
      return Say("success on a block of %u bytes", block->received);
    }
    if (!ChipKnowsId(chip_type, block->bytes.data() + 16)) {
      return Say("success for a block ID that chip type %d does not know", chip_type);
    }
    return {};
  };
}

// Replays the download's expected replies on each channel separately, commands first and then
// statuses. The order between the two channels is not checked.
Judge NativeDownload() {
  return [](const Call& call) -> std::string {
    if (call.result != 0) return {};
    const auto chip_type = static_cast<uint8_t>(ChipTypeArgument(call) & 0xFF);
    const Plan* plan = nullptr;
    for (const Plan& p : kPlans) {
      if (p.chip_type == chip_type) plan = &p;
    }
    if (plan == nullptr) return Say("a download for chip type %d, which has no plan", chip_type);
    uint32_t length = call.image_length;
    if (length == 0) return "a download without an image";
    if (chip_type == 9 && (call.arg[2] & 1) != 0) {
      if (length > 1920) return "an information-block download of more than 1920 bytes";
      // A shorter image counts as the full 1920 bytes: 30 packets of 64, with statuses after
      // packets 16 and 30.
      length = 1920;
    }
    Steps command(call.traffic.Reads(kNativeCommand));
    if (plan->asks_protection) command.Expect("protection query", 20, {0x82, 0x06, kAny, 0x02});
    command.Expect("region", 20, {0x82, 0x01, kAny, 0x01});
    command.Expect("loader begin", 20, {0x82, 0x02, kAny, 0x05});
    command.Expect("loader end", 20, {0x82, 0x02, kAny, 0x07});
    command.Expect("operation", 20, {0x82, 0x02, kAny, OperationCode(OperationArgument(call))});
    command.ExpectEnd("operation");
    if (!command.fault.empty()) return command.fault;
    // A status after each group of packets and after the last packet.
    Steps data(call.traffic.Reads(kNativeData));
    // Rounds up, so 5000 bytes in packets of 256 make 20 packets, with statuses after packet 16
    // (4096 bytes) and packet 20. A last packet that also ends a group gets one status, not two.
    const uint32_t packets = (length + plan->packet - 1) / plan->packet;
    for (uint32_t k = 1; k <= packets; ++k) {
      if (k * plan->packet % plan->group != 0 && k != packets) continue;
      data.Expect("group status", 20, {0x41, 0x01, kAny, 0x04});
    }
    data.ExpectEnd("last status");
    if (!data.fault.empty()) return data.fault;
    return WritesOk(call);
  };
}

Judge DapDownload(uint32_t channel) {
  return [=](const Call& call) -> std::string {
    if (call.result != 0) return {};
    const int32_t operation = OperationArgument(call);
    const bool verify = operation == 1;
    const uint8_t code = OperationCode(operation);
    if (call.image_length == 0) return "a download without an image";
    // The image is counted in whole blocks of 256 bytes: 300 bytes become 512, which is 8 packets
    // of 64.
    const uint32_t length = (call.image_length + 255) / 256 * 256;
    Steps steps(call.traffic.Reads(channel));
    if (!verify) steps.Expect("loader begin", 10, {0x82, 0x02, kAny, 0x05});
    steps.Expect("region", 20, {0x82, 0x01, kAny, 0x01});
    steps.Expect("operation", 20, {0x82, 0x02, kAny, code});
    // Operation 2 alone gets a second reply, with code 2 after its first one with code 4.
    if (operation == 2) steps.Expect("second operation request", 20, {0x82, 0x02, kAny, 0x02});
    if (!steps.fault.empty()) return steps.fault;
    // The status codes depend on the operation: 7 and 5 for a verify, 4 and 3 for the others.
    const uint8_t done = verify ? 0x07 : 0x04;
    const uint8_t failed = verify ? 0x05 : 0x03;
    const uint32_t packets = length / 64;
    for (uint32_t k = 1; k <= packets; ++k) {
      // A verify has a status after each packet, the other operations after every second one, so 8
      // packets give at most 8 or 4 statuses.
      if (!verify && k % 2 != 0 && k != packets) continue;
      // The status buffer is filled with 0xFF before each read.
      if (!steps.Expect("status", 64, {0x41, 0x01}, 0xFF)) return steps.fault;
      const Seen& status = steps.last;
      if (status[3] == failed) return "success after the probe reported a failed transfer";
      // A done status may come before the last packet and ends the exchange, so ExpectEnd then
      // allows no further read. A status that is neither done nor failed moves on to the next.
      if (status[3] == done) break;
    }
    if (!steps.ExpectEnd("last status")) return steps.fault;
    return WritesOk(call);
  };
}

Judge FirmwareUpdate() {
  return [](const Call& call) -> std::string {
    if (call.result != 0) return {};
    const bool flag = (call.arg[0] & 1) != 0;
    Steps steps(call.traffic.Reads(kNativeData));
    steps.Expect("start packet", 2, {0x00, 0x00});
    // With the flag set, the call ends after the start status: no image is needed and no end
    // packet is looked for.
    if (flag) {
      steps.ExpectEnd("start status");
      return steps.fault;
    }
    if (call.image_length == 0) return "an update without an image";
    const uint32_t chunks = (call.image_length + 59) / 60;
    // Two statuses are expected per 60-byte chunk: 100 bytes make 2 chunks and so 4 statuses. The
    // number in the fault counts statuses from 0, so it can exceed the chunk count.
    for (uint32_t i = 0; i < 2 * chunks && steps.fault.empty(); ++i) {
      const std::optional<Seen> status = steps.cursor.Next(2);
      // A read that brought no bytes is turned down by its count, whatever its buffer holds.
      if (!status || !status->ok || status->received == 0 || !Matches(*status, {0x00, 0x00})) {
        return Say("success although chunk %u was not accepted", i);
      }
    }
    steps.ExpectEnd("last chunk");
    if (!steps.fault.empty()) return steps.fault;
    const std::vector<Transfer>& out = call.traffic.Writes(kNativeData);
    // The last write on the channel must be exactly these four bytes; the emptiness test comes
    // first because back() needs an element.
    if (out.empty() || !out.back().ok ||
        out.back().bytes != std::vector<uint8_t>{0x83, 0x02, 0, 0}) {
      return "success without the end packet gone out";
    }
    return WritesOk(call);
  };
}

Judge NativeClear() {
  return [](const Call& call) -> std::string {
    if (call.result != 0) return {};
    Steps steps(call.traffic.Reads(kNativeCommand));
    // Type 10 gets a loader before the erase, so two more replies come first. The recorded chip
    // decides, not the type argument.
    if (call.record_chip == 10) {
      steps.Expect("loader begin", 20, {0x82, 0x02, kAny, 0x05});
      steps.Expect("loader end", 20, {0x82, 0x02, kAny, 0x07});
    }
    steps.Expect("erase", 20, {0x82, 0x02, kAny, 0x01});
    // The read must succeed, but its content is free.
    steps.ExpectRead("identification after the erase", 20);
    steps.ExpectEnd("identification");
    if (!steps.fault.empty()) return steps.fault;
    return WritesOk(call);
  };
}

Judge MemoryRead(uint32_t command_channel, uint32_t data_channel, uint8_t window_command,
                 uint8_t start_byte) {
  return [=](const Call& call) -> std::string {
    if (call.result != 0) return {};
    Steps steps(call.traffic.Reads(command_channel));
    steps.Expect("read window", 10, {0x82, window_command, 0x01, 0x01});
    steps.Expect("read start", 10, {0x82, 0x02, 0x01, start_byte});
    // When data shares the command channel, its reads follow the start reply there, so the end can
    // be checked only with separate channels.
    if (command_channel != data_channel) steps.ExpectEnd("read start");
    if (!steps.fault.empty()) return steps.fault;
    const bool whole = call.read_count == call.read_length;
    // A read may stop early only on a 64-byte boundary, 0 included: of 200 bytes, a count of 128
    // passes and 100 does not. A count above the requested length fails both tests.
    const bool early = call.read_count < call.read_length && call.read_count % 64 == 0;
    if (!whole && !early) {
      return Say("a read of %u bytes gave a count of %u", call.read_length, call.read_count);
    }
    return WritesOk(call);
  };
}

}  // namespace lorvex::fuzz
