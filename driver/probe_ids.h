// SPDX-License-Identifier: MIT OR Apache-2.0
// The USB identities this driver takes for a probe. Every listing reads them
// from here; nothing else in the driver names a product ID.
#pragma once

#include <cstdint>

namespace lorvex::driver {

inline constexpr uint16_t kVendorId = 0x1A86;

// The probe in RV (native) mode, and in its boot loader. The boot loader's
// product ID is our choice, the one our simulated probe uses; a probe whose
// boot loader shows another is named in the setting below.
inline constexpr uint16_t kProductIds[] = {
    0x8010,  // RV mode
    0x8013,  // boot loader
};

// Comma-separated product IDs, in hex ("0x8014,8015"), listed as probes too.
inline constexpr const char* kExtraProductIdsSetting = "LORVEX_DRIVER_EXTRA_PIDS";

}  // namespace lorvex::driver
