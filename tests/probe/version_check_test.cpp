// SPDX-License-Identifier: MIT OR Apache-2.0
// The probe version exports: the native and DAP queries, the model code they
// leave in the session, the packed forms and the comparisons with a version
// table; and the HID version read with its comparison.
#include <chrono>
#include <functional>
#include <string>

#ifndef _WIN32
#include "hid_fixture.h"
#endif
#include "lorvex/lorvex.h"
#include "temp_folder.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

using sim::kBulkInEndpoint;
using sim::ProbeMode;

// Out bytes are filled with this before a call, so a test can tell "written as 0" from "not
// written". In the case tables it also marks rows where the call must leave the out bytes alone,
// so no simulated model code may be 0xEE.
constexpr uint8_t kUntouched = 0xEE;

class VersionCheck : public UsbTest {
 protected:
  // Each call writes a file of its own (versions1.ini, versions2.ini and so on), so a path
  // returned earlier still leads to its own contents. The tests rely on this when they hold two
  // tables at once.
  std::string Table(const std::string& lines) {
    return folder_.Write("versions" + std::to_string(++tables_) + ".ini", lines);
  }
  // The probe reports its version as two bytes that the library joins as first * 10 + second: 27
  // becomes 2 and 7, and 101 becomes 10 and 1. The first byte may therefore go above 9.
  static void SetVersion(sim::Probe& probe, int version) {
    probe.version_v1 = static_cast<uint8_t>(version / 10);
    probe.version_v2 = static_cast<uint8_t>(version % 10);
  }
  struct Recorded {
    int32_t version;
    uint8_t model;
    uint8_t extension;
    // The equality and the stream operator let EXPECT_EQ compare the three values at once and
    // print all of them on a mismatch.
    bool operator==(const Recorded&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Recorded& r) {
      // The int{} conversions matter: a uint8_t streams as a character, which would make the
      // failure text unreadable.
      return os << r.version << "/" << int{r.model} << "/" << int{r.extension};
    }
  };
  // Reads back what earlier queries left in the session. The bytes start as kUntouched, so an
  // export that skipped them would show up as 238 rather than as a believable 0.
  static Recorded LastRecorded() {
    Recorded r{0, kUntouched, kUntouched};
    r.version = Lorvex_GetDeviceVersionB(&r.model, &r.extension);
    return r;
  }

 private:
  TempFolder folder_;
  int tables_ = 0;
};

TEST_F(VersionCheck, NativeQueryAndItsPackedAndComparedForms) {
  sim::Probe& probe = NativeProbe();
  probe.model_code = 18;
  probe.model_extension = 0;
  SetVersion(probe, 27);

  uint8_t model = kUntouched;
  uint8_t extension = kUntouched;
  EXPECT_EQ(Lorvex_GetDeviceVersion(&model, &extension), 27);
  // Exactly one request may have gone out on endpoint 1, so the query must not retry or ask for
  // the model separately.
  EXPECT_EQ(Written(1), (std::vector<Bytes>{{0x81, 0x0D, 0x01, 0x01}}));
  EXPECT_EQ(model, 18);
  EXPECT_EQ(extension, 0);
  EXPECT_EQ(LastRecorded(), (Recorded{27, 18, 0}));
  // Packed as model * 1000 + extension * 100 + version: 18 * 1000 + 0 * 100 + 27.
  EXPECT_EQ(Lorvex_GetDeviceVersion_J(), 18027);

  const std::string same = Table("[Default]\nCindralVer=27\n");
  const std::string older = Table("[Default]\nCindralVer=26\n");
  // Filled again so that the checks below prove the comparison writes the out bytes itself;
  // otherwise the values from the query above would pass.
  model = extension = kUntouched;
  EXPECT_EQ(Lorvex_CompareVersion(same.c_str(), &model, &extension), 0);
  EXPECT_EQ(model, 18);
  EXPECT_EQ(extension, 0);
  EXPECT_EQ(Lorvex_CompareVersion(older.c_str(), &model, &extension), 1);
  // The packed comparison is model * 100 + extension * 10 + result, so model 18 gives 1800 when
  // equal and 1801 when different.
  EXPECT_EQ(Lorvex_CompareVersion_J(same.c_str()), 1800);
  EXPECT_EQ(Lorvex_CompareVersion_J(older.c_str()), 1801);

  // A table that cannot be read differs from every real version.
  for (const char* path : {static_cast<const char*>(nullptr), "/nonexistent/versions.ini", "/"}) {
    // A null path, a missing file and a folder must all give the plain "different" result, not a
    // code of their own.
    EXPECT_EQ(Lorvex_CompareVersion(path, &model, &extension), 1);
  }
}

// Separates three things that a reply can change independently: the returned value, the caller's
// out bytes, and the version and model kept in the session.
TEST_F(VersionCheck, NativeRepliesShortLongRefusedAndOther) {
  sim::Probe& probe = NativeProbe();
  const Bytes baseline{0x82, 0x0D, 0x01, 4, 5, 2, 1};  // 45, model 2, extension 1
  const struct {
    const char* name;
    Bytes reply;
    int32_t result;
    uint8_t model;  // kUntouched: outs and session keep the baseline
    uint8_t extension;
    // What the session must hold afterwards, which is not always the result. The reply to another
    // command returns 0 and leaves the recorded 45 in place, yet its model bytes 5 and 1 are still
    // taken over.
    int32_t recorded_version;
  } cases[] = {
      {"full", {0x82, 0x0D, 0x01, 2, 7, 18, 0}, 27, 18, 0, 27},
      {"cut after byte 4", {0x82, 0x0D, 0x01, 2, 7}, 27, 0, 0, 27},
      {"six bytes", {0x82, 0x0D, 0x01, 2, 7, 18}, 27, 18, 0, 27},
      {"longer than the space", {0x82, 0x0D, 0x01, 3, 1, 4, 9, 1, 1, 1, 1, 1}, 31, 4, 9, 31},
      {"refused, reason 1", {0x81, 0x55, 0x01, 0x01, 0, 7, 7}, 10001, kUntouched, kUntouched, 45},
      {"refused, reason 2", {0x81, 0x55, 0x01, 0x02}, 10002, kUntouched, kUntouched, 45},
      {"refused, reason 3", {0x81, 0x55, 0x01, 0x03}, 0, 0, 0, 45},
      {"another command", {0x82, 0x0E, 0x01, 2, 7, 5, 1}, 0, 5, 1, 45},
  };
  // Each case records the baseline again first, so whatever the previous case left behind cannot
  // pass for a value that was kept.
  for (const auto& c : cases) {
    probe.ScriptReply(1, baseline);
    // Null out pointers are accepted, and the model still reaches the session: the rows that keep
    // the baseline expect 2 and 1 from this call.
    ASSERT_EQ(Lorvex_GetDeviceVersion(nullptr, nullptr), 45);
    probe.ScriptReply(1, c.reply);
    uint8_t model = kUntouched;
    uint8_t extension = kUntouched;
    EXPECT_EQ(Lorvex_GetDeviceVersion(&model, &extension), c.result) << c.name;
    EXPECT_EQ(model, c.model) << c.name;
    EXPECT_EQ(extension, c.extension) << c.name;
    // An untouched model byte stands for the whole row: the session must then still show the
    // baseline's model 2 and extension 1. In the other rows the session must match the out bytes,
    // including the zeros read for bytes a short reply lacks.
    const bool kept = c.model == kUntouched;
    EXPECT_EQ(LastRecorded(), (Recorded{c.recorded_version, kept ? uint8_t{2} : c.model,
                                        kept ? uint8_t{1} : c.extension}))
        << c.name;
  }

  // Transfers that fail change nothing either.
  probe.ScriptReply(1, baseline);
  ASSERT_EQ(Lorvex_GetDeviceVersion(nullptr, nullptr), 45);
  // Transfers are counted from this point: the first is the request's write, the second the read
  // of its reply.
  for (int failing : {1, 2}) {
    rig().FailTransfer(failing);
    EXPECT_EQ(Lorvex_GetDeviceVersion(nullptr, nullptr), 10002);
    EXPECT_EQ(LastRecorded(), (Recorded{45, 2, 1}));
  }
}

TEST_F(VersionCheck, NativeComparisonsWithoutAVersion) {
  // The probe is added without opening it, because the first half of the test needs a closed link.
  sim::Probe& probe = rig().AddProbe(ProbeMode::kRv);
  // The table says 0 on purpose. The query also gives 0 when there is no version, so a comparison
  // that used that 0 as a version would report "equal" instead of the codes expected below.
  const std::string table = Table("[Default]\nCindralVer=0\n");
  uint8_t model = kUntouched;
  uint8_t extension = kUntouched;
  // Closed link: the query gives 0 and sends nothing; the comparisons say 2.
  EXPECT_EQ(Lorvex_GetDeviceVersion(&model, &extension), 0);
  EXPECT_EQ(Lorvex_GetDeviceVersion_J(), 0);
  EXPECT_EQ(Lorvex_CompareVersion(table.c_str(), &model, &extension), 2);
  EXPECT_EQ(Lorvex_CompareVersion_J(table.c_str()), 2);
  EXPECT_EQ(model, kUntouched);
  EXPECT_TRUE(rig().transfers.empty());

  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  // With the link open, a reported version of 0 again equals the table's number, yet it has to
  // count as no version: 5 here, against 2 for a closed link. The model byte stays unwritten too.
  SetVersion(probe, 0);
  EXPECT_EQ(Lorvex_CompareVersion(table.c_str(), &model, &extension), 5);
  EXPECT_EQ(model, kUntouched);
  EXPECT_EQ(Lorvex_CompareVersion_J(table.c_str()), 5);

  // A refusal's code is compared as if it were a version.
  const std::string refusal_code = Table("[Default]\nCindralVer=10001\n");
  probe.ScriptReply(1, {0x81, 0x55, 0x01, 0x01});
  // 10001 against the table's 0 is simply "different". Only a result of 0 is taken as no version
  // on this link.
  EXPECT_EQ(Lorvex_CompareVersion(table.c_str(), &model, &extension), 1);
  // The packed form carries the model bytes this query obtained: none.
  probe.ScriptReply(1, {0x81, 0x55, 0x01, 0x01});
  // The code 10001 equals the table's number, and model and extension count as 0, so the packed
  // value is 0 * 100 + 0 * 10 + 0.
  EXPECT_EQ(Lorvex_CompareVersion_J(refusal_code.c_str()), 0);
}

TEST_F(VersionCheck, DapQueryAndItsPackedForm) {
  SKIP_WITHOUT_USB_BUS();
  sim::Probe& probe = DapProbe();
  probe.model_code = 18;
  probe.model_extension = 3;
  SetVersion(probe, 27);
  uint8_t model = kUntouched;
  uint8_t extension = kUntouched;
  EXPECT_EQ(Lorvex_GetDeviceVersion_DAP(&model, &extension), 27);
  EXPECT_EQ(DapRequests(), (std::vector<Bytes>{{0x81, 0x0D, 0x01, 0x01}}));
  EXPECT_EQ(model, 18);
  EXPECT_EQ(extension, 3);
  // The same packing as on the native link, here with an extension: 18 * 1000 + 3 * 100 + 27.
  EXPECT_EQ(Lorvex_GetDeviceVersion_DAP_J(), 18327);
  // The native version number is not the DAP query's to change.
  EXPECT_EQ(LastRecorded(), (Recorded{0, 18, 3}));

  // The DAP query insists on the header 0x82, 0x0D, 0x04, and a reply with another one gives 1022
  // and writes no model. The first row is the form the native query accepts, with length byte 1,
  // so the two reply formats cannot be swapped.
  const struct {
    const char* name;
    Bytes reply;
    int32_t result;
    uint8_t model;
  } cases[] = {
      {"length byte 1", {0x82, 0x0D, 0x01, 2, 7, 5, 0}, 1022, kUntouched},
      {"refusal", {0x81, 0x55, 0x01, 0x01}, 1022, kUntouched},
      {"another command", {0x82, 0x0C, 0x04, 2, 7, 5, 0}, 1022, kUntouched},
      // The count received is not examined: missing bytes read as 0.
      {"cut after byte 4", {0x82, 0x0D, 0x04, 3, 4}, 34, 0},
      {"filling the space", {0x82, 0x0D, 0x04, 3, 5, 4, 0, 9, 9, 9}, 35, 4},
      // More than the 10 bytes asked for does not fit the transfer.
      {"longer than the space", {0x82, 0x0D, 0x04, 3, 5, 4, 0, 9, 9, 9, 9}, 10002, kUntouched},
  };
  for (const auto& c : cases) {
    probe.ScriptReply(kBulkInEndpoint, c.reply);
    // Reset for each row; otherwise the 4 written by one row could hide a wrong write, or a
    // missing one, in the next.
    model = kUntouched;
    EXPECT_EQ(Lorvex_GetDeviceVersion_DAP(&model, nullptr), c.result) << c.name;
    EXPECT_EQ(model, c.model) << c.name;
  }

  ASSERT_EQ(Lorvex_CloseDevice_DAP(), 0);
  // Emptied so that the check below covers only the query on the closed link.
  rig().transfers.clear();
  // A closed DAP link gives 10002, where the native query gives 0. The comparisons further down
  // depend on this difference.
  EXPECT_EQ(Lorvex_GetDeviceVersion_DAP(&model, &extension), 10002);
  EXPECT_TRUE(rig().transfers.empty());
}

// The queries alternate between the links, because the last one on either link decides the
// recorded model while only the native one sets the version. The final state is therefore a mix:
// version 41 from the native probe, model 4 and extension 1 from the DAP probe.
TEST_F(VersionCheck, TheModelCodeIsSharedByBothLinks) {
  SKIP_WITHOUT_USB_BUS();
  sim::Probe& native = NativeProbe();
  native.model_code = 2;
  SetVersion(native, 41);
  sim::Probe& dap = DapProbe();
  dap.model_code = 4;
  dap.model_extension = 1;

  EXPECT_EQ(LastRecorded(), (Recorded{0, 0, 0}));
  ASSERT_EQ(Lorvex_GetDeviceVersion_DAP(nullptr, nullptr), 27);
  EXPECT_EQ(LastRecorded(), (Recorded{0, 4, 1}));  // no native query yet
  ASSERT_EQ(Lorvex_GetDeviceVersion(nullptr, nullptr), 41);
  EXPECT_EQ(LastRecorded(), (Recorded{41, 2, 0}));
  ASSERT_EQ(Lorvex_GetDeviceVersion_DAP(nullptr, nullptr), 27);
  EXPECT_EQ(LastRecorded(), (Recorded{41, 4, 1}));
}

TEST_F(VersionCheck, DapComparisonsTreatHighVersionsAndClosedLinksTheirOwnWay) {
  SKIP_WITHOUT_USB_BUS();
  sim::Probe& probe = DapProbe();
  probe.model_code = 2;
  const std::string table = Table("[Default]\nCindralVer=101\n");
  SetVersion(probe, 101);  // 10 and 1
  uint8_t model = kUntouched;
  // The plain form takes any version above 100 as no version, so 101 gives 5 although the table
  // holds the same number.
  EXPECT_EQ(Lorvex_CompareVersion_DAP(table.c_str(), &model, nullptr), 5);
  EXPECT_EQ(model, kUntouched);
  // The packed form has no such limit: 101 equals the table's number, giving 2 * 100 + 0 * 10 + 0.
  EXPECT_EQ(Lorvex_CompareVersion_DAP_J(table.c_str()), 200);

  SetVersion(probe, 0);
  EXPECT_EQ(Lorvex_CompareVersion_DAP_J(table.c_str()), 5);

  // Closed: 10002 is above 100, so no version for the plain form; the packed
  // form compares it, with no model bytes of its own.
  ASSERT_EQ(Lorvex_CloseDevice_DAP(), 0);
  EXPECT_EQ(Lorvex_CompareVersion_DAP(table.c_str(), &model, nullptr), 5);
  // 10002 differs from the table's 101, so the result is 0 * 100 + 0 * 10 + 1.
  EXPECT_EQ(Lorvex_CompareVersion_DAP_J(table.c_str()), 1);
}

// Which table key each comparison reads for each model code. Every key holds
// a different number and the probe reports exactly the expected key's number,
// so "equal" proves the key.
TEST_F(VersionCheck, EveryModelCodeReadsItsKeyInEachComparison) {
  sim::Probe& native = NativeProbe();
  // Without the USB bus the DAP forms are left out.
  sim::Probe& dap = kUsbBus ? DapProbe() : rig().AddProbe(ProbeMode::kDap);
  const std::string table = Table(
      "[Default]\nBelltorVer_RV=11\nBelltorVer_ARM=12\nCindralVer=13\nDovrinVer=14\n"
      "EskarVer=15\n");
  // These repeat the numbers in the table above and must change with it. They have to stay
  // different from each other, or "equal" would no longer prove which key was read.
  constexpr int kRv = 11, kArm = 12, kCin = 13, kDov = 14, kEsk = 15;
  constexpr int kDiffer = -1;  // model code 0: no key, always different
  // The comparison knows no key for this model code. The result is then a code of its own, 100 for
  // the plain DAP form and 2 for the other three.
  constexpr int kNotInTable = -2;
  // The forms do not agree on every code. Model 1 reads the RV key on the native link and the ARM
  // key over DAP; code 3 is unknown to the plain native form alone, and code 5 is known to that
  // form alone.
  const struct {
    uint8_t model;
    int native, native_j, dap_plain, dap_j;
  } rows[] = {
      {0, kDiffer, kDiffer, kDiffer, kDiffer},
      {1, kRv, kRv, kArm, kArm},
      {2, kCin, kCin, kCin, kCin},
      {3, kNotInTable, kDov, kDov, kDov},
      {4, kEsk, kEsk, kEsk, kEsk},
      {5, kDov, kNotInTable, kNotInTable, kNotInTable},
      {18, kCin, kCin, kCin, kCin},
      {7, kNotInTable, kNotInTable, kNotInTable, kNotInTable},
  };
  for (const auto& row : rows) {
    native.model_code = dap.model_code = row.model;
    native.model_extension = dap.model_extension = 1;
    // Extension 1 adds the 10, so model 18 has the base 1810 and a differing version gives 1811.
    const int32_t packed = row.model * 100 + 10;
    // Sets the probe's version, works out the expected result and makes the call. The base is 0
    // for the plain forms and the packed model for the _J forms; a code that is not in the table
    // replaces the base instead of adding to it.
    const auto expect = [&](const char* form, int key, int32_t not_in_table, int32_t base,
                            sim::Probe& probe, auto call) {
      // 50 is under none of the keys, so rows without a key cannot come out equal by accident.
      SetVersion(probe, key > 0 ? key : 50);
      const int32_t expected = key == kDiffer ? base + 1 : key == kNotInTable ? not_in_table : base;
      EXPECT_EQ(call(), expected) << "model " << int{row.model} << ", " << form;
    };
    uint8_t model = kUntouched;
    uint8_t extension = kUntouched;
    const char* path = table.c_str();
    expect("native", row.native, 2, 0, native,
           [&] { return Lorvex_CompareVersion(path, &model, &extension); });
    // Checked for every row, so the model is handed out even when it has no key in the table.
    EXPECT_EQ(model, row.model);
    EXPECT_EQ(extension, 1);
    expect("native _J", row.native_j, 2, packed, native,
           [&] { return Lorvex_CompareVersion_J(path); });
    if (!kUsbBus) continue;
    model = extension = kUntouched;
    expect("DAP", row.dap_plain, 100, 0, dap,
           [&] { return Lorvex_CompareVersion_DAP(path, &model, &extension); });
    EXPECT_EQ(model, row.model);
    EXPECT_EQ(extension, 1);
    expect("DAP _J", row.dap_j, 2, packed, dap, [&] { return Lorvex_CompareVersion_DAP_J(path); });
  }
}

// HID mode needs the simulated hidraw devices (umockdev): Linux only.
#ifndef _WIN32
class ArmVersion : public HidTest {
 protected:
  // The same helper as in VersionCheck, repeated because the two fixtures have different base
  // classes.
  std::string Table(const std::string& lines) {
    return folder_.Write("versions" + std::to_string(++tables_) + ".ini", lines);
  }

 private:
  TempFolder folder_;
  int tables_ = 0;
};

TEST_F(ArmVersion, TheVersionReadAndItsComparisonForEachReply) {
  sim::Probe& probe = HidProbe();  // version 2.3, model 4, extension 2
  probe.version_v1 = 2;
  probe.version_v2 = 3;
  const std::string same = Table("[Default]\nEskarVer=23\n");
  // Holds the probe's own number, 23, but under a key that model code 4 does not use, so "equal"
  // here would mean the wrong key was read.
  const std::string without_key = Table("[Default]\nCindralVer=23\n");
  // The bytes are captured by value because the returned function runs later, after this call's
  // argument is gone. The probe is captured by reference and lives as long as the test.
  const auto reply = [&](Bytes bytes) {
    return [&probe, bytes] { probe.ScriptReply(sim::kHidInEndpoint, bytes); };
  };
  // The rows fix the order of the checks. Refusal reason 1 gives 10001 at once. Next, bytes 5 and
  // 6 must be 4 and 2, or the result is 10003, also when they are missing. Only then does a reply
  // that is no version give 0. The comparisons turn 10003 into 100 and 0 into 3.
  const struct {
    const char* name;
    std::function<void()> answer;  // made ready before each request
    int32_t version;
    int32_t same_table;
    int32_t without_key;
  } cases[] = {
      {"the probe's own reply", [] {}, 23, 0, 1},
      {"length byte not looked at", reply({0x82, 0x0D, 0x07, 2, 3, 4, 2}), 23, 0, 1},
      {"another model code", reply({0x82, 0x0D, 0x01, 2, 3, 3, 2}), 10003, 100, 100},
      {"another extension", reply({0x82, 0x0D, 0x01, 2, 3, 4, 1}), 10003, 100, 100},
      {"refused, reason 1", reply({0x81, 0x55, 0x01, 0x01}), 10001, 1, 1},
      {"refused, reason 2, then 4 2", reply({0x81, 0x55, 0x01, 0x02, 0, 4, 2}), 0, 3, 3},
      {"refused, reason 2", reply({0x81, 0x55, 0x01, 0x02}), 10003, 100, 100},
      {"another command, then 4 2", reply({0x82, 0x0E, 0x01, 2, 3, 4, 2}), 0, 3, 3},
      {"cut after byte 4", [] { rig().ShortenNextReply(5); }, 10003, 100, 100},
      {"no reply", [] { rig().TimeOutTransfer(2); }, 10003, 100, 100},
  };
  for (const auto& c : cases) {
    rig().transfers.clear();
    // A scripted reply or fault serves one request, so it is set up again before each of the three
    // calls.
    c.answer();
    EXPECT_EQ(Lorvex_GetArmLinkVersion(), c.version) << c.name;
    EXPECT_EQ(HidReports(), std::vector<Bytes>{Report({0x81, 0x0D, 0x01, 0x01})}) << c.name;
    c.answer();
    EXPECT_EQ(Lorvex_CompareARMVersion(same.c_str()), c.same_table) << c.name;
    c.answer();
    EXPECT_EQ(Lorvex_CompareARMVersion(without_key.c_str()), c.without_key) << c.name;
  }

  // A refusal's code is compared like a version.
  probe.ScriptReply(sim::kHidInEndpoint, {0x81, 0x55, 0x01, 0x01});
  EXPECT_EQ(Lorvex_CompareARMVersion(Table("[Default]\nEskarVer=10001\n").c_str()), 0);
  // The link stays open throughout, and nothing is recorded for the other
  // version exports.
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 23);
  uint8_t model = 0xEE;
  EXPECT_EQ(Lorvex_GetDeviceVersionB(&model, nullptr), 0);
  EXPECT_EQ(model, 0);
}

TEST_F(ArmVersion, WithoutAnOpenLinkOrAWrittenRequestThereIsNoVersion) {
  sim::Probe& probe = Plug();
  probe.model_code = 4;
  probe.model_extension = 2;
  // The table holds 0, the same number the failed read returns, so the 3 below shows that this 0
  // is not compared as a version.
  const std::string table = Table("[Default]\nEskarVer=0\n");
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0);
  EXPECT_EQ(Lorvex_CompareARMVersion(table.c_str()), 3);
  EXPECT_TRUE(rig().transfers.empty());

  ASSERT_EQ(Lorvex_SearchArmLink(), 0);
  // The stall is longer than the 1250 ms allowed below, so a call that waited for the device to
  // let go of the write would fail the time check.
  hidraw().SetStallTime(std::chrono::milliseconds(1300));
  // Runs the same checks for a write that fails at once and for one that times out. Transfer 1 is
  // the write in both; losing the reply instead gives 10003, as the test above shows.
  for (void (sim::Rig::*fault)(int) : {&sim::Rig::FailTransfer, &sim::Rig::TimeOutTransfer}) {
    (rig().*fault)(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1250));
    // The link stays open; a write held by the device delays the next one.
    EXPECT_EQ(Lorvex_GetArmLinkVersion(), 27);
  }
  // Four reads were made on the open link, but the two whose write failed must not reach the probe
  // later.
  EXPECT_EQ(probe.requests.size(), 2u);  // the two that were written
}

#endif

}  // namespace
}  // namespace lorvex::test
