// SPDX-License-Identifier: MIT OR Apache-2.0
// What the fuzz targets know, on their own, of the replies each export
// accepts: the probe's protocol as its exchange tables state it, written
// here apart from the library's command table, so that a reply the library
// takes wrongly shows up as a disagreement between the two.
//
// A judge looks at one call (its arguments, the state set up before it, its
// result and the traffic it made) and says what is wrong with it, or nothing.
// The rule it holds: an export reports success only for the replies its
// exchange accepts, every one of them, in the number the exchange reads; an
// export that returns data returns one of its failure codes for any other
// reply.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "replies/traffic.h"

namespace lorvex::fuzz {

struct Call {
  std::array<uint8_t, 8> arg{};  // argument bytes from the input
  // State set up before the call.
  uint8_t model_code = 0;     // recorded by a version query
  uint8_t record_chip = 0;    // chip type recorded from a chip-information block
  std::string image;          // image file handed to the call
  uint32_t image_length = 0;  // its size padded to 4 bytes; 0: no such file
  std::string version_table;  // every version in it is kVersionInTable
  // What the call did.
  int32_t result = 0;
  uint32_t read_length = 0;  // memory reads: the length asked for
  uint32_t read_count = 0;   // memory reads: the count written back
  // Chip selection: the caller's variant byte, which starts as kUnwritten.
  uint8_t variant_out = 0;
  Traffic traffic;
};

inline constexpr int32_t kVersionInTable = 27;
inline constexpr uint8_t kUnwritten = 0xA5;

// Empty when the call is sound, else what is wrong.
using Judge = std::function<std::string(const Call&)>;

// One request and one checked reply on `channel`, read with `space` bytes:
// success (0) only for a reply that matches `accepted`.
Judge Confirms(uint32_t channel, uint32_t space, Pattern accepted);
// The same where the accepted reply carries data: for any reply that matches
// none of `accepted`, the result is one of `failures`.
Judge Data(uint32_t channel, uint32_t space, std::vector<Pattern> accepted,
           std::vector<int32_t> failures);
// A request that is not answered: success only when it went out.
Judge Sends(uint32_t channel);
// The native version query packed with its model bytes (_J), whose model
// bytes come from the reply when it reached byte 6.
Judge NativeVersionPacked(uint32_t channel);
// The DAP version query packed with its model bytes.
Judge DapVersionPacked(uint32_t channel);
// A version comparison: "equal" only when the query's reply was a version
// reply. `equal` tells whether a result means equal.
Judge Compares(uint32_t channel, uint32_t space, Pattern version_reply,
               std::function<bool(int32_t)> equal);
// Read-protection changes whose confirmation is followed by a target reset,
// whose answer counts for nothing.
Judge ConfirmsThenResets(uint32_t channel, uint32_t space, Pattern accepted);

// Whether a chip type knows a chip ID (four bytes in the order they arrive).
bool ChipKnowsId(uint8_t chip_type, const uint8_t* id);

// The multi-step exchanges. Channels: native command pipe 1 and data pipe 2;
// the DAP link's one IN endpoint carries both.
Judge NativeChipSelection(
    bool packed);  // Lorvex_SetChipType(_J): arg[0] type, arg[1] identify only
Judge ChipInformation(uint32_t channel, bool whole_block);  // arg[0] chip type
Judge NativeDownload();               // arg[0] operation, arg[1] chip type, arg[2] region flag
Judge DapDownload(uint32_t channel);  // arg[0] operation, arg[1] loader kind
Judge FirmwareUpdate();               // arg[0] flag
Judge NativeClear();
Judge MemoryRead(uint32_t command_channel, uint32_t data_channel, uint8_t window_command,
                 uint8_t start_byte);

// The arguments the judges above read, as the harness passes them.
int32_t ChipTypeArgument(const Call& call);
int32_t OperationArgument(const Call& call);

}  // namespace lorvex::fuzz
