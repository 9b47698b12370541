# SPDX-License-Identifier: MIT OR Apache-2.0
"""The library's result codes and flags, by the names its header gives them.

The same number means different things in different families of exports, so
each family has names of its own, grouped here as in lorvex/lorvex.h, where
each export lists the names it can return. A test holds these to the header.
"""

from __future__ import annotations

from typing import Final

# Results that most exports share.
LORVEX_OK: Final = 0
LORVEX_UNEXPECTED_REPLY: Final = 1
LORVEX_NOT_OPEN: Final = 2
LORVEX_BAD_ARGUMENT: Final = 3
LORVEX_NO_MEMORY: Final = 12
LORVEX_NOT_OFFERED: Final = 100
LORVEX_REFUSED: Final = 10001
LORVEX_TRANSFER_FAILED: Final = 10002

# Results of opening the links, and of the mode switches that read no reply.
LORVEX_DRIVER_NOT_LOADED: Final = 1
LORVEX_DEVICE_NOT_OPENED: Final = 2
LORVEX_PROBE_NOT_FOUND: Final = 1
LORVEX_NOT_SENT: Final = 1

# Results of the probe-mode queries, the boot-loader queries and the firmware update.
LORVEX_MODE_NOT_OPEN: Final = 1
LORVEX_MODE_RV: Final = 2
LORVEX_MODE_BOOT_LOADER: Final = 3
LORVEX_DAP_MODE_BYTE2: Final = 0
LORVEX_DAP_MODE_OTHER: Final = 1
LORVEX_UPDATE_REJECTED: Final = 4
LORVEX_IAP_LINK_NOT_OPENED: Final = 100
LORVEX_IAP_REPLY_UNEXPECTED: Final = 101

# Results of the probe-version queries and comparisons.
LORVEX_NO_VERSION_REPLY: Final = 0
LORVEX_VERSIONS_EQUAL: Final = 0
LORVEX_VERSIONS_DIFFER: Final = 1
LORVEX_MODEL_NOT_IN_TABLE: Final = 2
LORVEX_ARM_NO_VERSION: Final = 3
LORVEX_NO_VERSION: Final = 5
LORVEX_DAP_MODEL_NOT_IN_TABLE: Final = 100
LORVEX_ARM_VERSION_MISSING: Final = 100
LORVEX_DAP_VERSION_UNRECOGNISED: Final = 1022
LORVEX_HID_VERSION_MISSING: Final = 10003

# Results of chip selection, chip information and memory reads.
LORVEX_CHIP_ID_UNKNOWN: Final = 4
LORVEX_CHIP_INFO_SHORT: Final = 5
LORVEX_READ_WINDOW_NOT_CONFIRMED: Final = 5
LORVEX_READ_START_NOT_CONFIRMED: Final = 6
LORVEX_CHIP_NOT_RECOGNISED: Final = 9

# Results of the flash downloads from a file and of the whole-chip erase.
LORVEX_IMAGE_NOT_LOADED: Final = 4
LORVEX_SETUP_REPLY_UNEXPECTED: Final = 5
LORVEX_STATUS_UNEXPECTED: Final = 6
LORVEX_OPERATION_NOT_CONFIRMED: Final = 8
LORVEX_LOADER_UPLOAD_FAILED: Final = 104
LORVEX_CHIP_TYPE_MISMATCH: Final = 10006
LORVEX_IMAGE_TOO_LARGE: Final = 10007
LORVEX_FLASH_PROTECTED: Final = 10008

# The answers of the read-protection queries.
LORVEX_READ_PROTECTED: Final = 3
LORVEX_NOT_READ_PROTECTED: Final = 4

# Results of the option exports that have codes of their own.
LORVEX_QE_QUERY_FAILED: Final = 2
LORVEX_ROMRAM_REPLY_UNEXPECTED: Final = 100
LORVEX_DAP_OPTION_REPLY_UNEXPECTED: Final = 100
LORVEX_ROMRAM_NOT_OPEN: Final = 101
LORVEX_ROMRAM_OUT_OF_RANGE: Final = 102

# Results of Lorvex_DownloadImage beyond the shared ones.
LORVEX_IMAGE_OUTSIDE_FLASH: Final = 20
LORVEX_KEEP_PROTECTED: Final = 21
LORVEX_KEEP_READ_FAILED: Final = 22
LORVEX_KEEP_FILE_FAILED: Final = 23
LORVEX_DOWNLOAD_FAILED: Final = 24
LORVEX_VERIFY_READ_FAILED: Final = 25
LORVEX_VERIFY_DIFFERS: Final = 26

# The flags of Lorvex_DownloadImage.
LORVEX_KEEP_FLASH: Final = 1
LORVEX_VERIFY_FLASH: Final = 2
