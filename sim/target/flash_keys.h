// SPDX-License-Identifier: MIT OR Apache-2.0
// The key values the simulated targets accept, as the targets define them.
// They are the simulator's own: a loader that writes a wrong key finds a
// locked flash here, as it would on the chip.
#pragma once

#include <cstdint>

namespace lorvex::sim::target_keys {

// Flash controller: the two words written in turn to its key register unlock
// the control register (and, written to the mode key register, fast mode).
inline constexpr uint32_t kFlashKey1 = 0x45670123;
inline constexpr uint32_t kFlashKey2 = 0xCDEF89AB;

// Independent watchdog, written to its key register.
inline constexpr uint32_t kWatchdogKeyAccess = 0x5555;  // opens PR and RLR
inline constexpr uint32_t kWatchdogKeyReload = 0xAAAA;  // reloads the counter
inline constexpr uint32_t kWatchdogKeyStart = 0xCCCC;   // starts the watchdog

// Byte-wide flash-ROM command port: the two signature bytes, in this order,
// open safe access.
inline constexpr uint32_t kSafeAccessSig1 = 0x57;
inline constexpr uint32_t kSafeAccessSig2 = 0xA8;

// Serial-flash write guard: one byte opens it, another closes it.
inline constexpr uint32_t kGuardKeyOpen = 0x5A;
inline constexpr uint32_t kGuardKeyClose = 0xC3;

}  // namespace lorvex::sim::target_keys
