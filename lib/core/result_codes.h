// Result codes shared by every export. The same number means the same thing
// across the families; where a family gives a number another meaning, it has
// a name of its own below, grouped by family. The public header lists, for
// each export, the codes it can return.
#pragma once

#include <cstdint>

namespace lorvex {

// ---- common to most exports ----
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kUnexpectedReply = 1;
inline constexpr int32_t kNotOpen = 2;      // native link not open
inline constexpr int32_t kBadArgument = 3;  // null argument or zero length
inline constexpr int32_t kStepFailed = 4;   // the probe reported a failed step
inline constexpr int32_t kUnexpectedReplyInSequence = 5;
inline constexpr int32_t kUnexpectedReplyLaterStep = 6;
inline constexpr int32_t kOperationNotConfirmed = 8;
inline constexpr int32_t kChipNotRecognised = 9;
inline constexpr int32_t kNoMemory = 12;
inline constexpr int32_t kNotOffered = 100;  // model code below 2, chip blocked
inline constexpr int32_t kValueOutOfRange = 102;
inline constexpr int32_t kDapLoaderUploadFailed = 104;
inline constexpr int32_t kRefusedReason1 = 10001;
inline constexpr int32_t kTransportFailure = 10002;  // also a refusal with reason 2
inline constexpr int32_t kHidVersionMissing = 10003;
inline constexpr int32_t kDownloadStep1Failed = 10006;
inline constexpr int32_t kDownloadStep2Failed = 10007;
inline constexpr int32_t kDownloadStep3Failed = 10008;

// ---- link management ----
inline constexpr int32_t kLibraryNotLoaded = 1;  // Lorvex_OpenDevice: driver library missing
inline constexpr int32_t kDeviceNotOpened = 2;   // Lorvex_OpenDevice: the device did not open
inline constexpr int32_t kDapNotOpened = 1;      // Lorvex_OpenDevice_DAP: no probe opened
inline constexpr int32_t kArmLinkNotFound = 1;   // Lorvex_SearchArmLink: no probe opened

// ---- probe mode and boot loader ----
// The mode query and the boot-loader switch report a closed link as they
// report an unexpected reply.
inline constexpr int32_t kModeLinkNotOpen = 1;
// The mode switches that read no reply report a failed write as "not sent".
inline constexpr int32_t kSwitchNotSent = 1;
// The mode query reports a reply it does not recognise as a transport failure.
inline constexpr int32_t kModeUnrecognised = kTransportFailure;
inline constexpr int32_t kIapLinkNotOpened = 100;    // the type queries could not open the link
inline constexpr int32_t kIapReplyUnexpected = 101;  // the type queries' unexpected reply
// The DAP mode query reads an unrecognised reply as mode byte 2.
inline constexpr int32_t kDapModeByte2 = 0;
inline constexpr int32_t kDapModeOther = 1;
// Lorvex_Update reports a failed allocation as it reports a missing argument.
inline constexpr int32_t kUpdateNoMemory = kBadArgument;

// ---- version check ----
// The native version query gives 0 for a closed link and for a reply that is
// not a version reply: no version.
inline constexpr int32_t kNoVersionReply = 0;
inline constexpr int32_t kVersionsDiffer = 1;
inline constexpr int32_t kModelNotInTable = 2;
inline constexpr int32_t kNoVersion = 5;
inline constexpr int32_t kDapModelNotInTable = 100;  // Lorvex_CompareVersion_DAP
inline constexpr int32_t kDapVersionUnrecognised = 1022;
// Lorvex_CompareARMVersion: the HID version read gave 0, or gave 10003.
inline constexpr int32_t kArmNoVersion = 3;
inline constexpr int32_t kArmVersionMissing = 100;

// ---- read protection ----
// The status query's two answers (data bytes 0x01 and 0x02); a download
// programs the flash only in the second.
inline constexpr int32_t kReadProtected = 3;
inline constexpr int32_t kNotReadProtected = 4;

// ---- options and target power ----
// Most option exports report a closed native link as they report an
// unexpected reply.
inline constexpr int32_t kOptionLinkNotOpen = 1;
// The native QE query reports an unexpected reply as it reports a closed
// link; a QE state byte of 2 reads the same.
inline constexpr int32_t kQeReplyUnexpected = kNotOpen;
// The ROM/RAM exports have a pair of their own.
inline constexpr int32_t kRomRamLinkNotOpen = 101;
inline constexpr int32_t kRomRamReplyUnexpected = 100;
// The DAP QE and ROM/RAM exports report an unexpected reply, a refusal with
// reason 2 included, as 100.
inline constexpr int32_t kDapOptionReplyUnexpected = 100;

}  // namespace lorvex
