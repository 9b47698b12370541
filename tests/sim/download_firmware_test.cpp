// SPDX-License-Identifier: MIT OR Apache-2.0
// Downloads through the simulated probe's firmware, driven the way a host
// drives them: the region, the loader the host uploads, the operation and
// the image in packets, with a status read wherever the host reads one.
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>

#include "sim_fixture.h"
#include "target/loaders/flash_loaders.h"

namespace lorvex::test {
namespace {

using sim::AttachedTarget;
using sim::Probe;
using sim::ProbeMode;
using Statuses = std::vector<std::optional<Bytes>>;

// On a DAP probe, requests, loader, image and statuses share this one endpoint pair. The native
// host splits them instead: requests and their replies on endpoint 1, loader and image packets and
// statuses on endpoint 2.
constexpr uint8_t kOut = sim::kBulkOutEndpoint;
constexpr uint8_t kIn = sim::kBulkInEndpoint;
// The last byte is the refusal's code. Ordinary refusals in these tests carry 1; a scripted one
// can carry another, as in 81 55 01 02.
const Bytes kSaysNo{0x81, 0x55, 0x01, 0x01};

// These go out as the `sub` byte of FlashRequest. kProgram does no erase, so the flash has to be
// erased already or be erased by a separate request.
constexpr uint8_t kEraseAndProgram = 0x02;
constexpr uint8_t kVerifyOnly = 0x03;
constexpr uint8_t kProgram = 0x04;

// i * 13 alone would repeat every 256 bytes. The i / 251 term breaks that: byte 0 is the seed and
// byte 256 is seed + 1, so a 256-byte page written in a neighbour's place shows up in a
// comparison.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
  return bytes;
}

// The third byte counts the payload, two 32-bit values of four bytes each. Region(0x08000000,
// 0x100) gives 81 01 08, then 08 00 00 00, then 00 00 01 00.
Bytes Region(uint32_t address, uint32_t length) {
  Bytes request{0x81, 0x01, 0x08};
  for (uint32_t v : {address, length}) {
    // Most significant byte first, the opposite of the words in the DAP loader's table.
    for (int shift = 24; shift >= 0; shift -= 8)
      request.push_back(static_cast<uint8_t>(v >> shift));
  }
  return request;
}

Bytes FlashRequest(uint8_t sub) {
  return {0x81, 0x02, 0x01, sub};
}

// An accepted request is answered with its own command. A flash request gets its sub code back as
// the data; a region gets 0x01.
Bytes Confirmation(uint8_t command, uint8_t data) {
  return {0x82, command, 0x01, data};
}

// Returned as an optional so that it compares directly with what TakeReply gives, where nullopt
// stands for a status that never came.
std::optional<Bytes> Status(uint8_t status) {
  return Bytes{0x41, 0x01, 0x01, status};
}

// Writes the request and takes the reply at once, on the endpoints of the probe's mode. Callers
// compare the result with a Confirmation or a refusal, and a missing reply matches neither.
std::optional<Bytes> Ask(Probe& probe, const Bytes& request) {
  const bool dap = probe.mode() == ProbeMode::kDap;
  probe.HandleWrite(dap ? kOut : 1, request);
  return probe.TakeReply(dap ? kIn : 1);
}

// Packets of `size` bytes; the last is filled up with 0xFF, or cut short.
std::vector<Bytes> Packets(std::span<const uint8_t> bytes, size_t size, bool fill) {
  // 5000 bytes in packets of 64 make 78 full ones and one of 8 bytes, which `fill` brings up to
  // 64, 5056 bytes in all. Packets of 128 or 256 fill up to 5120. Empty input gives no packets.
  std::vector<Bytes> packets;
  for (size_t at = 0; at < bytes.size(); at += size) {
    const size_t n = std::min(size, bytes.size() - at);
    Bytes packet(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (fill) packet.resize(size, 0xFF);
    packets.push_back(std::move(packet));
  }
  return packets;
}

// Makes the loader's bytes at `offset` arrive as `bytes`.
void ArriveAs(Probe& probe, const FlashLoader& loader, uint32_t offset, const Bytes& bytes) {
  // The probe is handed the XOR of the real byte and the wanted one, so the shared loader tables
  // stay unchanged. A byte 0x13 that should arrive as 0x00 takes the mask 0x13. Call this before
  // the upload, and keep offset + bytes.size() within the loader's code.
  for (size_t i = 0; i < bytes.size(); ++i) {
    probe.CorruptLoaderByte(offset + static_cast<uint32_t>(i),
                            static_cast<uint8_t>(loader.code[offset + i] ^ bytes[i]));
  }
}

// ---- the native host ----

struct RvPlan {
  uint8_t chip_type;
  const FlashLoader* loader;
  // Loader and image packets are sized separately: chip types 5 and 10 take the loader in 128
  // bytes but the image in 256.
  size_t loader_packet;
  size_t image_packet;
  // Image bytes between two status reads. It has to be a multiple of image_packet, or the running
  // offset in SendRvImage would step over the group's end and miss the read.
  size_t group;
};

const RvPlan kRvPlans[] = {
    {1, &kLoaderP, 128, 128, 4096},  {2, &kLoaderQ, 256, 256, 4096}, {3, &kLoaderR, 256, 256, 4096},
    {5, &kLoaderS, 128, 256, 4096},  {7, &kLoaderQ, 256, 256, 4096}, {9, &kLoaderT, 128, 64, 1024},
    {10, &kLoaderU, 128, 256, 4096},
};

const RvPlan& PlanFor(uint8_t chip_type) {
  for (const RvPlan& plan : kRvPlans) {
    if (plan.chip_type == chip_type) return plan;
  }
  // Chip types 4, 6 and 8 have no row, so a native download to one of them ends the test here
  // instead of running with a wrong plan.
  throw std::invalid_argument("no plan");
}

// Begin and end are requests with confirmations, while the code between them goes out on the data
// endpoint with nothing read back. A loader damaged on the way is still confirmed here and shows
// only once it is run.
void UploadRvLoader(Probe& probe, const RvPlan& plan) {
  EXPECT_EQ(Ask(probe, FlashRequest(0x05)), Confirmation(0x02, 0x05));
  for (const Bytes& packet : Packets(plan.loader->code, plan.loader_packet, true)) {
    probe.HandleWrite(2, packet);
  }
  EXPECT_EQ(Ask(probe, FlashRequest(0x07)), Confirmation(0x02, 0x07));
}

// The image after the operation: a status read after each group and after
// the last packet, until one is not a success.
Statuses SendRvImage(Probe& probe, const RvPlan& plan, const Bytes& image) {
  Statuses statuses;
  size_t offset = 0;
  for (const Bytes& packet : Packets(image, plan.image_packet, true)) {
    probe.HandleWrite(2, packet);
    // Counts the filling too, so after the last packet the offset has reached or passed
    // image.size() even when the image ends inside a packet.
    offset += packet.size();
    // With 5000 bytes, packets of 256 and groups of 4096, statuses are read at offsets 4096 and
    // 5120. An image of 8192 meets both conditions at its last packet and still gets one read
    // there.
    if (offset % plan.group != 0 && offset < image.size()) continue;
    statuses.push_back(probe.TakeReply(2));
    // The status that ends the loop is kept as the last entry, and no further packet is sent. A
    // missing status ends it as well, since nullopt is not a success.
    if (statuses.back() != Status(0x04)) break;
  }
  return statuses;
}

// The region and the loader must both be in place before the operation, or the probe refuses it.
// That holds for kVerifyOnly too: native verification also needs the loader.
Statuses RvDownload(Probe& probe, uint32_t address, const Bytes& image, uint8_t code) {
  // The plan follows the chip attached at this moment, so SetChip has to come before the download.
  const RvPlan& plan = PlanFor(probe.target().chip_type());
  EXPECT_EQ(Ask(probe, Region(address, static_cast<uint32_t>(image.size()))),
            Confirmation(0x01, 0x01));
  UploadRvLoader(probe, plan);
  EXPECT_EQ(Ask(probe, FlashRequest(code)), Confirmation(0x02, code));
  return SendRvImage(probe, plan, image);
}

// ---- the DAP host ----

const FlashLoader& DapLoaderFor(uint8_t chip_type) {
  return chip_type == 4 ? kLoaderV : kLoaderW;
}

// The first packet is the table, filled with zeros to 64 bytes; the code follows, with its last
// packet left short. Unlike the native upload, no end request closes it.
void UploadDapLoader(Probe& probe, const FlashLoader& loader) {
  EXPECT_EQ(Ask(probe, FlashRequest(0x05)), Confirmation(0x02, 0x05));
  // Room for 16 words of four bytes. A longer table would be written past the end of this buffer.
  Bytes table(64, 0x00);
  for (size_t w = 0; w < loader.table.size(); ++w) {
    for (size_t b = 0; b < 4; ++b)
      table[w * 4 + b] = static_cast<uint8_t>(loader.table[w] >> (8 * b));
  }
  probe.HandleWrite(kOut, table);
  for (const Bytes& packet : Packets(loader.code, 64, false)) probe.HandleWrite(kOut, packet);
}

// `image` is a whole number of 256-byte units, as the host rounds it.
Statuses SendDapImage(Probe& probe, const Bytes& image, uint8_t code) {
  const std::vector<Bytes> packets = Packets(image, 64, true);
  // Verification answers each 64-byte packet, programming every second one. A 1024-byte image is
  // 16 packets, so it yields 16 statuses when verified and 8 when programmed.
  const size_t every = code == kVerifyOnly ? 1 : 2;
  Statuses statuses;
  for (size_t i = 1; i <= packets.size(); ++i) {
    probe.HandleWrite(kOut, packets[i - 1]);
    if (i % every != 0 && i < packets.size()) continue;
    statuses.push_back(probe.TakeReply(kIn));
    // 0x01 means carry on. The closing success, 0x04 after programming or 0x07 after verification,
    // leaves the loop here just as a failure does, so callers must look at the last entry to tell
    // them apart.
    if (statuses.back() != Status(0x01)) break;
  }
  return statuses;
}

Statuses DapDownload(Probe& probe, uint32_t address, const Bytes& image, uint8_t code,
                     bool whole_erase = false) {
  // The DAP loader goes first, ahead of the region, and is left out for verification, which the
  // probe does without one.
  if (code != kVerifyOnly) UploadDapLoader(probe, DapLoaderFor(probe.target().chip_type()));
  EXPECT_EQ(Ask(probe, Region(address, static_cast<uint32_t>(image.size()))),
            Confirmation(0x01, 0x01));
  EXPECT_EQ(Ask(probe, FlashRequest(code)), Confirmation(0x02, code));
  // Sub code 0x02 has the value of kEraseAndProgram, but sent after the operation has been
  // confirmed it asks for the whole erase. Sending it earlier would start a different operation.
  if (whole_erase) {
    EXPECT_EQ(Ask(probe, FlashRequest(0x02)), Confirmation(0x02, 0x02));
  }
  return SendDapImage(probe, image, code);
}

// n statuses of `repeated`, then `last`.
Statuses Expected(size_t n, uint8_t repeated, std::optional<Bytes> last) {
  // The length is n + 1: Expected(7, 0x01, Status(0x04)) describes eight reads, and n = 0 leaves
  // just `last`.
  Statuses statuses(n, Status(repeated));
  statuses.push_back(std::move(last));
  return statuses;
}

class DownloadFirmwareTest : public SimTest {
 protected:
  Probe& Attach(ProbeMode mode, uint8_t chip_type) {
    Probe& probe = rig().AddProbe(mode);
    // Attaching a chip makes the probe refuse operations prepared before it, so faults, regions
    // and loaders are set up after Attach returns.
    probe.target().SetChip(chip_type);
    return probe;
  }
};

TEST_F(DownloadFirmwareTest, NativeDownloadProgramsEachChipTypeWithTheLoaderTheHostSent) {
  const Bytes image = Pattern(5000, 0x31);
  // The rest of the last page is left erased.
  Bytes expected = image;
  // 5056 is where the 64-byte packets of chip type 9 end. The larger packets fill up to 5120, so
  // the first 5056 bytes come out the same for each plan.
  expected.resize(5056, 0xFF);
  for (const RvPlan& plan : kRvPlans) {
    SCOPED_TRACE(::testing::Message() << "chip type " << int{plan.chip_type});
    rig().Reset();
    Probe& probe = Attach(ProbeMode::kRv, plan.chip_type);
    AttachedTarget& t = probe.target();
    t.WriteFlash(t.flash_base(), Bytes(8192, 0x00));  // old code, which the erase must clear
    // Rounded up, because the last partial group has its own status: 5000 bytes are 2 groups of
    // 4096 but 5 groups of 1024.
    const size_t groups = (image.size() + plan.group - 1) / plan.group;
    EXPECT_EQ(RvDownload(probe, t.flash_base(), image, kEraseAndProgram),
              Expected(groups - 1, 0x04, Status(0x04)));
    EXPECT_EQ(t.ReadFlash(t.flash_base(), 5056), expected);
  }
}

TEST_F(DownloadFirmwareTest, DapDownloadRunsTheTablesRoutines) {
  const struct {
    uint8_t chip_type;
    bool whole_erase;
  } cases[] = {{4, false}, {4, true}, {8, false}, {8, true}};
  const Bytes image = Pattern(1024, 0x77);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chip type " << int{c.chip_type}
                                      << (c.whole_erase ? ", after a whole erase" : ""));
    rig().Reset();
    Probe& probe = Attach(ProbeMode::kDap, c.chip_type);
    AttachedTarget& t = probe.target();
    const uint32_t base = t.flash_base();
    // Zeros from the base to well past the region, so that the check at the base can tell a sector
    // erase from a whole one.
    t.WriteFlash(base, Bytes(0x4000, 0x00));
    // After a whole erase nothing is left to clear, so the operation only programs.
    const uint8_t code = c.whole_erase ? kProgram : kEraseAndProgram;
    EXPECT_EQ(DapDownload(probe, base + 0x1400, image, code, c.whole_erase),
              Expected(7, 0x01, Status(0x04)));
    EXPECT_EQ(t.ReadFlash(base + 0x1400, 1024), image);
    // Sector erases stay inside the region's sectors; the whole erase does not.
    EXPECT_EQ(t.ReadFlash(base, 16), Bytes(16, c.whole_erase ? 0xFF : 0x00));
    // Table, code and image packets are not requests.
    std::vector<Bytes> requests{FlashRequest(0x05), Region(base + 0x1400, 1024),
                                FlashRequest(code)};
    if (c.whole_erase) requests.push_back(FlashRequest(0x02));
    EXPECT_EQ(probe.requests, requests);
  }
}

TEST_F(DownloadFirmwareTest, VerifyOnlyComparesTheFlashWithTheImage) {
  for (ProbeMode mode : {ProbeMode::kRv, ProbeMode::kDap}) {
    const bool dap = mode == ProbeMode::kDap;
    for (bool differs : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << (dap ? "DAP" : "native") << (differs ? ", one byte differs" : ", the same"));
      rig().Reset();
      Probe& probe = Attach(mode, dap ? 8 : 5);
      AttachedTarget& t = probe.target();
      const Bytes image = Pattern(dap ? 1024 : 5000, 0x12);
      t.WriteFlash(t.flash_base(), image);
      Bytes sent = image;
      // Byte 300 is in the fifth 64-byte packet (300 / 64 = 4), and byte 4500 is in the second
      // 4096-byte group. Both modes thus report successes before the failure, which shows that the
      // difference is found in its own place.
      if (differs) sent[dap ? 300 : 4500] ^= 0x01;
      if (dap) {
        // No loader: the probe reads the flash itself, with a status per
        // packet, and the fifth packet holds the difference.
        EXPECT_EQ(DapDownload(probe, t.flash_base(), sent, kVerifyOnly),
                  differs ? Expected(4, 0x01, Status(0x05)) : Expected(15, 0x01, Status(0x07)));
      } else {
        EXPECT_EQ(RvDownload(probe, t.flash_base(), sent, kVerifyOnly),
                  Expected(1, 0x04, Status(differs ? 0x03 : 0x04)));
      }
      // The flash must still hold the original image, not the bytes sent: verification writes
      // nothing, even on a mismatch.
      EXPECT_EQ(t.ReadFlash(t.flash_base(), static_cast<uint32_t>(image.size())), image);
    }
  }
}

TEST_F(DownloadFirmwareTest, FaultsOnTheTargetFailTheStatusThatFollows) {
  const auto corrupt_first_instruction = [](Probe& probe) {
    // An all-zero parcel is no RISC-V instruction.
    ArriveAs(probe, kLoaderP, 0, {0x00, 0x00});
  };
  const auto corrupt_initialise = [](Probe& probe) {
    // A permanently undefined Thumb instruction where initialise begins.
    const uint32_t init = kLoaderW.table[kDapInit] & ~1u;
    ArriveAs(probe, kLoaderW, init - kLoaderW.table[kDapLoadAddress], {0x00, 0xDE});
  };
  // The offset counts from the flash base. 0x1100 is 4352, which lies in the second group of 4096
  // but in the fifth group of 1024, hence one success before the failure for most chip types and
  // four for chip type 9.
  const auto page_refuses = [](uint32_t offset) {
    return [offset](Probe& probe) {
      probe.target().RefuseProgramming(probe.target().flash_base() + offset);
    };
  };
  const struct {
    const char* what;
    ProbeMode mode;
    uint8_t chip_type;
    std::function<void(Probe&)> fault;
    Statuses statuses;
  } cases[] = {
      // The unlock before the first group fails.
      {"loader byte changed in transit",
       ProbeMode::kRv,
       1,
       corrupt_first_instruction,
       {Status(0x03)}},
      {"loader byte changed in transit", ProbeMode::kDap, 8, corrupt_initialise, {Status(0x03)}},
      {"page that will not program", ProbeMode::kRv, 1, page_refuses(0x1100),
       Expected(1, 0x04, Status(0x03))},
      {"page that will not program", ProbeMode::kRv, 2, page_refuses(0x1100),
       Expected(1, 0x04, Status(0x03))},
      {"page that will not program", ProbeMode::kRv, 9, page_refuses(0x1100),
       Expected(4, 0x04, Status(0x03))},
      {"page that will not program", ProbeMode::kRv, 10, page_refuses(0x1100),
       Expected(1, 0x04, Status(0x03))},
      // The page of packets 5 and 6 is programmed when packet 6 arrives.
      {"page that will not program", ProbeMode::kDap, 4, page_refuses(0x100),
       Expected(2, 0x01, Status(0x03))},
  };
  for (const auto& c : cases) {
    const bool dap = c.mode == ProbeMode::kDap;
    SCOPED_TRACE(::testing::Message() << c.what << ", chip type " << int{c.chip_type});
    rig().Reset();
    Probe& probe = Attach(c.mode, c.chip_type);
    // Comes after Attach, which sets the chip, and before the download, whose loader upload is
    // what a corrupted byte has to meet.
    c.fault(probe);
    const uint32_t base = probe.target().flash_base();
    const Bytes image = Pattern(dap ? 1024 : 8192, 0x5C);
    // Programming alone, onto erased flash: a controller refuses to erase a
    // protected page as well.
    EXPECT_EQ(
        dap ? DapDownload(probe, base, image, kProgram) : RvDownload(probe, base, image, kProgram),
        c.statuses);
  }
}

TEST_F(DownloadFirmwareTest, ScriptedStatusFaults) {
  // Statuses are counted from 1: StallStatus(2) loses the second, after one success. RefuseStatus
  // takes the status's number and then the code that ends the refusal.
  const struct {
    const char* what;
    ProbeMode mode;
    std::function<void(Probe&)> script;
    Statuses statuses;
  } cases[] = {
      {"native status that never comes",
       ProbeMode::kRv,
       [](Probe& p) { p.StallStatus(2); },
       {Status(0x04), std::nullopt}},
      {"native refusal", ProbeMode::kRv, [](Probe& p) { p.RefuseStatus(1, 1); }, {kSaysNo}},
      {"DAP status that never comes", ProbeMode::kDap, [](Probe& p) { p.StallStatus(3); },
       Expected(2, 0x01, std::nullopt)},
      {"DAP refusal", ProbeMode::kDap, [](Probe& p) { p.RefuseStatus(2, 2); },
       Expected(1, 0x01, Bytes{0x81, 0x55, 0x01, 0x02})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig().Reset();
    const bool dap = c.mode == ProbeMode::kDap;
    Probe& probe = Attach(c.mode, dap ? 8 : 1);
    c.script(probe);
    const Bytes image = Pattern(dap ? 1024 : 8192, 0x44);
    const uint32_t base = probe.target().flash_base();
    EXPECT_EQ(dap ? DapDownload(probe, base, image, kEraseAndProgram)
                  : RvDownload(probe, base, image, kEraseAndProgram),
              c.statuses);
  }
  // A stalled status is only lost: the probe went on with the image.
  rig().Reset();
  Probe& probe = Attach(ProbeMode::kRv, 1);
  probe.StallStatus(1);
  // Exactly one group, so the host has sent the whole image before it reads the lost status. With
  // a longer image SendRvImage would stop there and leave the rest unsent.
  const Bytes image = Pattern(4096, 0x45);
  EXPECT_EQ(RvDownload(probe, 0x08000000, image, kEraseAndProgram), Statuses{std::nullopt});
  EXPECT_EQ(probe.target().ReadFlash(0x08000000, 4096), image);
}

TEST_F(DownloadFirmwareTest, WithoutLoadersEveryStepSucceedsAndTheFlashStays) {
  for (ProbeMode mode : {ProbeMode::kRv, ProbeMode::kDap}) {
    const bool dap = mode == ProbeMode::kDap;
    SCOPED_TRACE(dap ? "DAP" : "native");
    rig().Reset();
    Probe& probe = Attach(mode, dap ? 8 : 1);
    // With loaders off, even verification reports success, although the flash holds the pattern of
    // seed 0x01 and the image is built from seed 0x02, so they differ at each byte.
    probe.run_loaders = false;
    AttachedTarget& t = probe.target();
    const Bytes old = Pattern(8192, 0x01);
    t.WriteFlash(t.flash_base(), old);
    const Bytes image = Pattern(dap ? 1024 : 8192, 0x02);
    for (uint8_t code : {kEraseAndProgram, kVerifyOnly}) {
      if (dap) {
        EXPECT_EQ(DapDownload(probe, t.flash_base(), image, code),
                  code == kVerifyOnly ? Expected(15, 0x01, Status(0x07))
                                      : Expected(7, 0x01, Status(0x04)));
      } else {
        EXPECT_EQ(RvDownload(probe, t.flash_base(), image, code), Expected(1, 0x04, Status(0x04)));
      }
    }
    EXPECT_EQ(t.ReadFlash(t.flash_base(), 8192), old);
  }
}

TEST_F(DownloadFirmwareTest, WholeEraseOfChipType10RunsTheLoaderTheHostPlaced) {
  Probe& probe = Attach(ProbeMode::kRv, 10);
  AttachedTarget& t = probe.target();
  // The last 16 bytes of the flash. Checking both ends shows that the erase covers more than the
  // start.
  const uint32_t last = t.flash_base() + t.flash_size() - 16;
  const auto write_code = [&] {
    t.WriteFlash(t.flash_base(), Bytes(16, 0x00));
    t.WriteFlash(last, Bytes(16, 0x00));
  };
  write_code();
  // A loader that cannot run: the erase is refused and nothing is erased.
  ArriveAs(probe, kLoaderU, 0, {0x00, 0x00});
  UploadRvLoader(probe, PlanFor(10));
  // Sub code 0x01 asks a native probe for the whole erase. No region is set first; the loader
  // alone is enough.
  EXPECT_EQ(Ask(probe, FlashRequest(0x01)), kSaysNo);
  EXPECT_EQ(t.ReadFlash(t.flash_base(), 16), Bytes(16, 0x00));

  // The corruption applied to the previous upload only, so the same loader now arrives intact and
  // the erase can run.
  UploadRvLoader(probe, PlanFor(10));
  EXPECT_EQ(Ask(probe, FlashRequest(0x01)), Confirmation(0x02, 0x01));
  EXPECT_EQ(t.ReadFlash(t.flash_base(), 16), Bytes(16, 0xFF));
  EXPECT_EQ(t.ReadFlash(last, 16), Bytes(16, 0xFF));
  // One erase after two requests: the refused one did not count.
  EXPECT_EQ(t.erases, 1u);
}

TEST_F(DownloadFirmwareTest, RequestsOutOfPlaceAreRefused) {
  const struct {
    const char* what;
    ProbeMode mode;
    uint8_t chip_type;
    std::function<void(Probe&)> before;
    Bytes request;
    Bytes reply;
  } cases[] = {
      {"region past the end of the flash", ProbeMode::kRv, 5, nullptr, Region(0x08077F00, 0x200),
       kSaysNo},
      {"region outside the flash", ProbeMode::kRv, 5, nullptr, Region(0x20000000, 0x100), kSaysNo},
      {"empty region", ProbeMode::kRv, 5, nullptr, Region(0x08000000, 0), kSaysNo},
      {"operation with no region", ProbeMode::kRv, 1,
       [](Probe& p) { UploadRvLoader(p, PlanFor(1)); }, FlashRequest(kProgram), kSaysNo},
      {"operation with no loader", ProbeMode::kRv, 1,
       [](Probe& p) { Ask(p, Region(0x08000000, 0x100)); }, FlashRequest(kVerifyOnly), kSaysNo},
      {"operation after a new chip was attached", ProbeMode::kRv, 1,
       [](Probe& p) {
         // Region and loader are both in place, so the new chip is the one reason left to refuse.
         // Even attaching the same chip type again has this effect.
         Ask(p, Region(0x08000000, 0x100));
         UploadRvLoader(p, PlanFor(1));
         p.target().SetChip(1);
       },
       FlashRequest(kEraseAndProgram), kSaysNo},
      {"loader end with no loader", ProbeMode::kRv, 1, nullptr, FlashRequest(0x07), kSaysNo},
      {"native loader for a chip type with none", ProbeMode::kRv, 4, nullptr, FlashRequest(0x05),
       kSaysNo},
      {"scripted refusal of the loader begin", ProbeMode::kRv, 1,
       [](Probe& p) { p.RefuseNext(0x02, 0x05, 2); }, FlashRequest(0x05),
       Bytes{0x81, 0x55, 0x01, 0x02}},
      {"DAP loader for a RISC-V chip", ProbeMode::kDap, 5, nullptr, FlashRequest(0x05), kSaysNo},
      {"DAP programming with no loader", ProbeMode::kDap, 8,
       [](Probe& p) { Ask(p, Region(0x08000000, 0x100)); }, FlashRequest(kEraseAndProgram),
       kSaysNo},
      {"DAP verify of a region past the flash", ProbeMode::kDap, 8,
       [](Probe& p) { Ask(p, Region(0x08077F00, 0x200)); }, FlashRequest(kVerifyOnly), kSaysNo},
      {"DAP verify needs no loader", ProbeMode::kDap, 8,
       [](Probe& p) { Ask(p, Region(0x08000000, 0x100)); }, FlashRequest(kVerifyOnly),
       Confirmation(0x02, kVerifyOnly)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig().Reset();
    Probe& probe = Attach(c.mode, c.chip_type);
    // Rows without preparation hold a null function, and calling an empty std::function would
    // throw. Replies to the Ask calls made in `before` are dropped; only the reply to the row's
    // own request is compared.
    if (c.before) c.before(probe);
    EXPECT_EQ(Ask(probe, c.request), c.reply);
  }
}

}  // namespace
}  // namespace lorvex::test
