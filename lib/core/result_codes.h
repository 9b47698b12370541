// Result codes shared by every export. The same number means the same thing
// across the families; the header comment of each export lists which it uses.
#pragma once

#include <cstdint>

namespace lorvex {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kUnexpectedReply = 1;   // also "link not open" for a few exports
inline constexpr int32_t kLibraryNotLoaded = 1;  // Lorvex_OpenDevice: driver library missing
inline constexpr int32_t kNotOpen = 2;           // native link not open
inline constexpr int32_t kDapNotOpened = 1;      // Lorvex_OpenDevice_DAP: no probe opened
inline constexpr int32_t kVersionsDiffer = 1;    // version comparisons
inline constexpr int32_t kModelNotInTable = 2;   // version comparisons
inline constexpr int32_t kNoVersion = 5;         // version comparisons: no version obtained
inline constexpr int32_t kDeviceNotOpened = 2;   // Lorvex_OpenDevice: the device did not open
inline constexpr int32_t kBadArgument = 3;       // null argument or zero length
inline constexpr int32_t kStepFailed = 4;        // the probe reported a failed step
inline constexpr int32_t kUnexpectedReplyInSequence = 5;
inline constexpr int32_t kUnexpectedReplyLaterStep = 6;
inline constexpr int32_t kOperationNotConfirmed = 8;
inline constexpr int32_t kChipNotRecognised = 9;
inline constexpr int32_t kNoMemory = 12;
inline constexpr int32_t kNotOffered = 100;
inline constexpr int32_t kQueryUnexpectedReply = 101;
inline constexpr int32_t kValueOutOfRange = 102;
inline constexpr int32_t kDapLoaderUploadFailed = 104;
inline constexpr int32_t kDapVersionUnrecognised = 1022;
inline constexpr int32_t kRefusedReason1 = 10001;
inline constexpr int32_t kTransportFailure = 10002;
inline constexpr int32_t kHidVersionMissing = 10003;
inline constexpr int32_t kDownloadStep1Failed = 10006;
inline constexpr int32_t kDownloadStep2Failed = 10007;
inline constexpr int32_t kDownloadStep3Failed = 10008;

}  // namespace lorvex
