// SPDX-License-Identifier: MIT OR Apache-2.0
// The flash loaders: target machine code that the probe places in the
// target's RAM and runs there. The bytes come from
// the assembly sources beside this header, assembled at build time.
//
// RISC-V loaders P to U: entered at their first byte (entry == load_address)
// with the operation bits in a0, the flash address in a1 and the byte count in
// a2; the data to program or compare lies at data_buffer; they end on ebreak
// with the result in a0 (LoaderResult). Loaders V and W (Thumb-2, Armv7-M)
// carry an eleven-word descriptor table (DapTableWord) that the probe uses to
// place and call their routines; entry is the initialise routine's address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lorvex {

enum class LoaderIsa : uint8_t { kRv32ic, kThumb2 };

inline constexpr std::size_t kDapTableWords = 11;

// Word indices of a V/W descriptor table.
enum DapTableWord : std::size_t {
  kDapInit = 0,
  kDapUninit = 1,
  kDapEraseChip = 2,
  kDapEraseSector = 3,
  kDapProgramPage = 4,
  kDapReturnTrap = 5,
  kDapStaticBase = 6,
  kDapStackPointer = 7,
  kDapDataBuffer = 8,
  kDapLoadAddress = 9,
  kDapCodeLength = 10,
};

// Operation bits (a0) and results of the RISC-V loaders.
inline constexpr uint32_t kLoaderOpUnlock = 0x01;
inline constexpr uint32_t kLoaderOpEraseAll = 0x02;
inline constexpr uint32_t kLoaderOpEraseRange = 0x04;
inline constexpr uint32_t kLoaderOpProgram = 0x08;
inline constexpr uint32_t kLoaderOpVerify = 0x10;

inline constexpr uint32_t kLoaderOk = 0x00;
inline constexpr uint32_t kLoaderProtectFailed = 0x01;
inline constexpr uint32_t kLoaderEraseAllFailed = 0x02;
inline constexpr uint32_t kLoaderEraseBlockFailed = 0x04;
inline constexpr uint32_t kLoaderProgramFailed = 0x08;
inline constexpr uint32_t kLoaderVerifyMismatch = 0x10;

struct FlashLoader {
  char name;  // 'P' .. 'W'
  LoaderIsa isa;
  std::span<const uint8_t> code;
  uint32_t load_address;
  uint32_t entry;
  uint32_t data_buffer;
  std::span<const uint32_t> table;  // V and W only; the library sends it as is
};

extern const FlashLoader kLoaderP;  // chip type 1, 464 bytes
extern const FlashLoader kLoaderQ;  // chip types 2 and 7, 1066 bytes
extern const FlashLoader kLoaderR;  // chip type 3, 1204 bytes
extern const FlashLoader kLoaderS;  // chip types 5 and 6, 416 bytes
extern const FlashLoader kLoaderT;  // chip type 9, 466 bytes
extern const FlashLoader kLoaderU;  // chip type 10 and Lorvex_Clear, 1386 bytes
extern const FlashLoader kLoaderV;  // DAP loader kind 4, 564 bytes
extern const FlashLoader kLoaderW;  // DAP loader kind 8, 412 bytes

}  // namespace lorvex
