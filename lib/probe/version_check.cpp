// SPDX-License-Identifier: MIT OR Apache-2.0
// The probe's firmware version and model, asked over the native, the DAP or
// the HID link, and their comparison with the newest versions a version
// table knows.
#include <array>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_rows.h"
#include "link/command_table.h"
#include "platform/profile.h"

namespace lorvex::version {

namespace {

using namespace command::rows;
namespace setting = cmd::probe_setting;

// clang-format off
constexpr CommandRow kNativeVersion{.link = kNative, .not_open = kNoVersionReply,   .gate = kNoGate, .request = Request(cmd::kProbeSetting, 1, {setting::kVersion}), .reply_space = space::kCommand,   .pause = false, .check = {},              .yield = kReply, .refusals = kReasons1And2, .fail = kNoVersionReply,         .transport = kTransportFailure};
constexpr CommandRow kDapVersion{   .link = kDap,    .not_open = kTransportFailure, .gate = kNoGate, .request = Request(cmd::kProbeSetting, 1, {setting::kVersion}), .reply_space = space::kCommand,   .pause = false, .check = {.byte2 = 0x04}, .yield = kReply, .refusals = kNoRefusals,   .fail = kDapVersionUnrecognised, .transport = kTransportFailure};
constexpr CommandRow kHidVersion{   .link = kHid,    .not_open = kNoVersionReply,   .gate = kNoGate, .request = Request(cmd::kProbeSetting, 1, {setting::kVersion}), .reply_space = space::kHidReport, .pause = false, .check = {},              .yield = kReply, .refusals = kReason1Only,  .fail = kNoVersionReply,         .transport = kHidVersionMissing};
// clang-format on

// The native reply carries the model bytes only if it reached byte 5.
constexpr uint32_t kModelBytesReached = 6;
// Above this a DAP result is a failure code, not a version (plain comparison).
constexpr int32_t kHighestDapVersion = 100;

constexpr uint8_t kModelCodeAt = 5;
constexpr uint8_t kExtensionAt = 6;

// The only probe whose version the HID link takes.
constexpr uint8_t kHidModelCode = 4;
constexpr uint8_t kHidModelExtension = 2;

int32_t VersionNumber(const command::Outcome& outcome) {
  return outcome.reply[3] * 10 + outcome.reply[4];
}

void Put(uint8_t* out, uint8_t value) {
  if (out != nullptr) *out = value;
}

void RecordModel(uint8_t model_code, uint8_t extension, uint8_t* model_out,
                 uint8_t* extension_out) {
  Session().model_code = model_code;
  Session().model_extension = extension;
  Put(model_out, model_code);
  Put(extension_out, extension);
}

}  // namespace

// Outs and session stay as they were on a closed link, a failed transfer and
// a refusal with reason 1 or 2; every other reply sets the model bytes, to 0
// when it is too short to carry them.
int32_t NativeQuery(uint8_t* model_out, uint8_t* extension_out) {
  LinkSession& session = Session();
  if (!session.NativeOpen()) return kNoVersionReply;
  const command::Outcome outcome = command::Run(kNativeVersion);
  if (outcome.result == kRefusedReason1 || outcome.result == kTransportFailure) {
    return outcome.result;
  }
  int32_t result = kNoVersionReply;
  if (outcome.confirmed) {
    result = VersionNumber(outcome);
    session.firmware_version = result;
  }
  if (outcome.received >= kModelBytesReached) {
    RecordModel(outcome.reply[kModelCodeAt], outcome.reply[kExtensionAt], model_out, extension_out);
  } else {
    RecordModel(0, 0, model_out, extension_out);
  }
  return result;
}

// Leaves the firmware version number of the native query alone.
int32_t DapQuery(uint8_t* model_out, uint8_t* extension_out) {
  const command::Outcome outcome = command::Run(kDapVersion);
  if (!outcome.confirmed) return outcome.result;
  RecordModel(outcome.reply[kModelCodeAt], outcome.reply[kExtensionAt], model_out, extension_out);
  return VersionNumber(outcome);
}

// The HID query records nothing: the model bytes only tell whether the reply
// comes from the probe that answers in HID mode.
int32_t HidQuery() {
  const command::Outcome outcome = command::Run(kHidVersion);
  if (!outcome.written) return kNoVersionReply;
  if (outcome.result == kHidVersionMissing || outcome.result == kRefusedReason1) {
    return outcome.result;
  }
  const int32_t version = outcome.confirmed ? VersionNumber(outcome) : kNoVersionReply;
  const bool expected_probe = outcome.reply[kModelCodeAt] == kHidModelCode &&
                              outcome.reply[kExtensionAt] == kHidModelExtension;
  return expected_probe ? version : kHidVersionMissing;
}

enum class Comparison { kNative, kNativePacked, kDap, kDapPacked };

// Which version-table key each comparison reads for a model code; nullptr:
// the model code is not in that comparison's table.
struct TableRow {
  uint32_t model_code;
  std::array<const char*, 4> key;  // indexed by Comparison
};

constexpr const char* kBelltorRv = "BelltorVer_RV";
constexpr const char* kBelltorArm = "BelltorVer_ARM";
constexpr const char* kCindral = "CindralVer";
constexpr const char* kDovrin = "DovrinVer";
constexpr const char* kEskar = "EskarVer";

// clang-format off
constexpr std::array<TableRow, 6> kVersionTable{{
    //                native      native _J   DAP          DAP _J
    {1,  {kBelltorRv, kBelltorRv, kBelltorArm, kBelltorArm}},
    {2,  {kCindral,   kCindral,   kCindral,    kCindral}},
    {3,  {nullptr,    kDovrin,    kDovrin,     kDovrin}},
    {4,  {kEskar,     kEskar,     kEskar,      kEskar}},
    {5,  {kDovrin,    nullptr,    nullptr,     nullptr}},
    {18, {kCindral,   kCindral,   kCindral,    kCindral}},
}};
// clang-format on

const char* TableKey(uint32_t model_code, Comparison comparison) {
  for (const TableRow& row : kVersionTable) {
    if (row.model_code == model_code) return row.key[static_cast<size_t>(comparison)];
  }
  return nullptr;
}

int32_t NotInTableResult(Comparison comparison) {
  return comparison == Comparison::kDap ? kDapModelNotInTable : kModelNotInTable;
}

// Steps shared by the four comparisons once the query has run: 0 or 1 for the
// plain forms, the packed model bytes plus 0 or 1 for the _J forms, or the
// not-in-table result.
int32_t Compare(const char* table_path, Comparison comparison, int32_t version, uint8_t model_code,
                uint8_t extension) {
  const bool packed =
      comparison == Comparison::kNativePacked || comparison == Comparison::kDapPacked;
  const int32_t base = packed ? model_code * 100 + extension * 10 : 0;
  const uint32_t recorded_model = Session().model_code;
  if (recorded_model == 0) return base + kVersionsDiffer;
  const char* key = TableKey(recorded_model, comparison);
  if (key == nullptr) return NotInTableResult(comparison);
  const int32_t newest = platform::ReadProfileInt(table_path, "Default", key);
  return base + (newest == version ? kOk : kVersionsDiffer);
}

int32_t Packed(uint8_t model_code, uint8_t extension, int32_t result) {
  return (model_code * 10 + extension) * 100 + result;
}

}  // namespace lorvex::version

using namespace lorvex;
using version::Comparison;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion(uint8_t* model_out,
                                                                  uint8_t* extension_out) {
  return Guarded(kTransportFailure,
                 [&]() -> int32_t { return version::NativeQuery(model_out, extension_out); });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersionB(uint8_t* model_out,
                                                                   uint8_t* extension_out) {
  return Guarded(kNoVersionReply, [&]() -> int32_t {
    const LinkSession& session = Session();
    version::Put(model_out, static_cast<uint8_t>(session.model_code));
    version::Put(extension_out, static_cast<uint8_t>(session.model_extension));
    return session.firmware_version;
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_J() {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    uint8_t model_code = 0;
    uint8_t extension = 0;
    const int32_t result = version::NativeQuery(&model_code, &extension);
    return version::Packed(model_code, extension, result);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion(const char* version_table_path,
                                                                uint8_t* model_out,
                                                                uint8_t* extension_out) {
  return Guarded(kNoVersion, [&]() -> int32_t {
    if (!Session().NativeOpen()) return kNotOpen;
    uint8_t model_code = 0;
    uint8_t extension = 0;
    const int32_t result = version::NativeQuery(&model_code, &extension);
    if (result == 0) return kNoVersion;
    version::Put(model_out, model_code);
    version::Put(extension_out, extension);
    return version::Compare(version_table_path, Comparison::kNative, result, model_code, extension);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_J(const char* version_table_path) {
  return Guarded(kNoVersion, [&]() -> int32_t {
    if (!Session().NativeOpen()) return kNotOpen;
    uint8_t model_code = 0;
    uint8_t extension = 0;
    const int32_t result = version::NativeQuery(&model_code, &extension);
    if (result == 0) return kNoVersion;
    return version::Compare(version_table_path, Comparison::kNativePacked, result, model_code,
                            extension);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_DAP(uint8_t* model_out,
                                                                      uint8_t* extension_out) {
  return Guarded(kTransportFailure,
                 [&]() -> int32_t { return version::DapQuery(model_out, extension_out); });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_DAP_J() {
  return Guarded(kTransportFailure, [&]() -> int32_t {
    uint8_t model_code = 0;
    uint8_t extension = 0;
    const int32_t result = version::DapQuery(&model_code, &extension);
    return version::Packed(model_code, extension, result);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_DAP(const char* version_table_path,
                                                                    uint8_t* model_out,
                                                                    uint8_t* extension_out) {
  return Guarded(kNoVersion, [&]() -> int32_t {
    uint8_t model_code = 0;
    uint8_t extension = 0;
    const int32_t result = version::DapQuery(&model_code, &extension);
    if (result == 0 || result > version::kHighestDapVersion) return kNoVersion;
    version::Put(model_out, model_code);
    version::Put(extension_out, extension);
    return version::Compare(version_table_path, Comparison::kDap, result, model_code, extension);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL
Lorvex_CompareVersion_DAP_J(const char* version_table_path) {
  return Guarded(kNoVersion, [&]() -> int32_t {
    uint8_t model_code = 0;
    uint8_t extension = 0;
    const int32_t result = version::DapQuery(&model_code, &extension);
    if (result == 0) return kNoVersion;
    return version::Compare(version_table_path, Comparison::kDapPacked, result, model_code,
                            extension);
  });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_GetArmLinkVersion() {
  return Guarded(kNoVersionReply, [&]() -> int32_t { return version::HidQuery(); });
}

// A refusal's code reaches the table and is compared like a version.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CompareARMVersion(const char* version_table_path) {
  return Guarded(kArmNoVersion, [&]() -> int32_t {
    const int32_t result = version::HidQuery();
    if (result == kNoVersionReply) return kArmNoVersion;
    if (result == kHidVersionMissing) return kArmVersionMissing;
    const int32_t newest = platform::ReadProfileInt(version_table_path, "Default", version::kEskar);
    return newest == result ? kOk : kVersionsDiffer;
  });
}
