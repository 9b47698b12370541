// SPDX-License-Identifier: MIT OR Apache-2.0
// Result codes, by the names the operations use. Every value is the public
// header's (lorvex/lorvex.h), where callers read them by family; the same
// number means the same thing across the families unless a family gives it
// a name of its own, grouped by family below.
#pragma once

#include <cstdint>

#include "lorvex/lorvex.h"

namespace lorvex {

// ---- common to most exports ----
inline constexpr int32_t kOk = LORVEX_OK;
inline constexpr int32_t kUnexpectedReply = LORVEX_UNEXPECTED_REPLY;
inline constexpr int32_t kNotOpen = LORVEX_NOT_OPEN;          // native link not open
inline constexpr int32_t kBadArgument = LORVEX_BAD_ARGUMENT;  // null argument or zero length
inline constexpr int32_t kNoMemory = LORVEX_NO_MEMORY;
inline constexpr int32_t kNotOffered = LORVEX_NOT_OFFERED;  // model code below 2, chip blocked
inline constexpr int32_t kRefusedReason1 = LORVEX_REFUSED;
inline constexpr int32_t kTransportFailure = LORVEX_TRANSFER_FAILED;  // also a refusal, reason 2

// ---- link management ----
inline constexpr int32_t kLibraryNotLoaded = LORVEX_DRIVER_NOT_LOADED;  // Lorvex_OpenDevice
inline constexpr int32_t kDeviceNotOpened = LORVEX_DEVICE_NOT_OPENED;   // Lorvex_OpenDevice
inline constexpr int32_t kDapNotOpened = LORVEX_PROBE_NOT_FOUND;        // Lorvex_OpenDevice_DAP
inline constexpr int32_t kArmLinkNotFound = LORVEX_PROBE_NOT_FOUND;     // Lorvex_SearchArmLink

// ---- probe mode and boot loader ----
inline constexpr int32_t kRvMode = LORVEX_MODE_RV;
inline constexpr int32_t kBootLoaderMode = LORVEX_MODE_BOOT_LOADER;
// The mode query and the boot-loader switch report a closed link as they
// report an unexpected reply.
inline constexpr int32_t kModeLinkNotOpen = LORVEX_MODE_NOT_OPEN;
// The mode switches that read no reply report a failed write as "not sent".
inline constexpr int32_t kSwitchNotSent = LORVEX_NOT_SENT;
// The mode query reports a reply it does not recognise as a transport failure.
inline constexpr int32_t kModeUnrecognised = kTransportFailure;
inline constexpr int32_t kIapLinkNotOpened = LORVEX_IAP_LINK_NOT_OPENED;
inline constexpr int32_t kIapReplyUnexpected = LORVEX_IAP_REPLY_UNEXPECTED;
// The DAP mode query reads an unrecognised reply as mode byte 2.
inline constexpr int32_t kDapModeByte2 = LORVEX_DAP_MODE_BYTE2;
inline constexpr int32_t kDapModeOther = LORVEX_DAP_MODE_OTHER;
inline constexpr int32_t kUpdateRejected = LORVEX_UPDATE_REJECTED;
// Lorvex_Update reports a failed allocation as it reports a missing argument.
inline constexpr int32_t kUpdateNoMemory = kBadArgument;

// ---- version check ----
// The native version query gives 0 for a closed link and for a reply that is
// not a version reply: no version.
inline constexpr int32_t kNoVersionReply = LORVEX_NO_VERSION_REPLY;
inline constexpr int32_t kVersionsDiffer = LORVEX_VERSIONS_DIFFER;
inline constexpr int32_t kModelNotInTable = LORVEX_MODEL_NOT_IN_TABLE;
inline constexpr int32_t kNoVersion = LORVEX_NO_VERSION;
inline constexpr int32_t kDapModelNotInTable = LORVEX_DAP_MODEL_NOT_IN_TABLE;
inline constexpr int32_t kDapVersionUnrecognised = LORVEX_DAP_VERSION_UNRECOGNISED;
inline constexpr int32_t kHidVersionMissing = LORVEX_HID_VERSION_MISSING;
// Lorvex_CompareARMVersion: the HID version read gave 0, or gave 10003.
inline constexpr int32_t kArmNoVersion = LORVEX_ARM_NO_VERSION;
inline constexpr int32_t kArmVersionMissing = LORVEX_ARM_VERSION_MISSING;

// ---- chip selection, chip information and memory read ----
inline constexpr int32_t kChipIdUnknown = LORVEX_CHIP_ID_UNKNOWN;
inline constexpr int32_t kChipInfoShort = LORVEX_CHIP_INFO_SHORT;
inline constexpr int32_t kChipNotRecognised = LORVEX_CHIP_NOT_RECOGNISED;
inline constexpr int32_t kReadWindowNotConfirmed = LORVEX_READ_WINDOW_NOT_CONFIRMED;
inline constexpr int32_t kReadStartNotConfirmed = LORVEX_READ_START_NOT_CONFIRMED;

// ---- downloads and the whole-chip erase ----
inline constexpr int32_t kImageNotLoaded = LORVEX_IMAGE_NOT_LOADED;
inline constexpr int32_t kSetupReplyUnexpected = LORVEX_SETUP_REPLY_UNEXPECTED;
inline constexpr int32_t kStatusUnexpected = LORVEX_STATUS_UNEXPECTED;
inline constexpr int32_t kOperationNotConfirmed = LORVEX_OPERATION_NOT_CONFIRMED;
inline constexpr int32_t kDapLoaderUploadFailed = LORVEX_LOADER_UPLOAD_FAILED;
inline constexpr int32_t kChipTypeMismatch = LORVEX_CHIP_TYPE_MISMATCH;
inline constexpr int32_t kImageTooLarge = LORVEX_IMAGE_TOO_LARGE;
inline constexpr int32_t kFlashReadProtected = LORVEX_FLASH_PROTECTED;

// ---- download from memory ----
inline constexpr int32_t kOutsideFlash = LORVEX_IMAGE_OUTSIDE_FLASH;
inline constexpr int32_t kKeepProtected = LORVEX_KEEP_PROTECTED;
inline constexpr int32_t kKeepReadFailed = LORVEX_KEEP_READ_FAILED;
inline constexpr int32_t kKeepFileFailed = LORVEX_KEEP_FILE_FAILED;
inline constexpr int32_t kDownloadFailed = LORVEX_DOWNLOAD_FAILED;
inline constexpr int32_t kVerifyReadFailed = LORVEX_VERIFY_READ_FAILED;
inline constexpr int32_t kVerifyDiffers = LORVEX_VERIFY_DIFFERS;

// ---- read protection ----
// The status query's two answers (data bytes 0x01 and 0x02); a download
// programs the flash only in the second.
inline constexpr int32_t kReadProtected = LORVEX_READ_PROTECTED;
inline constexpr int32_t kNotReadProtected = LORVEX_NOT_READ_PROTECTED;

// ---- options and target power ----
// Most option exports report a closed native link as they report an
// unexpected reply.
inline constexpr int32_t kOptionLinkNotOpen = kUnexpectedReply;
// The native QE query reports an unexpected reply as it reports a closed
// link; a QE state byte of 2 reads the same.
inline constexpr int32_t kQeReplyUnexpected = LORVEX_QE_QUERY_FAILED;
// The ROM/RAM exports have codes of their own.
inline constexpr int32_t kRomRamLinkNotOpen = LORVEX_ROMRAM_NOT_OPEN;
inline constexpr int32_t kRomRamReplyUnexpected = LORVEX_ROMRAM_REPLY_UNEXPECTED;
inline constexpr int32_t kValueOutOfRange = LORVEX_ROMRAM_OUT_OF_RANGE;
// The DAP QE and ROM/RAM exports report an unexpected reply, a refusal with
// reason 2 included, as 100.
inline constexpr int32_t kDapOptionReplyUnexpected = LORVEX_DAP_OPTION_REPLY_UNEXPECTED;

}  // namespace lorvex
