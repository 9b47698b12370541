// SPDX-License-Identifier: MIT OR Apache-2.0
// The target attached to a simulated probe, driven through the probe's
// firmware directly: what the chip reports, how its memory streams out, and
// how the target commands change it.
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>

#include "sim_fixture.h"

namespace lorvex::test {
namespace {

using sim::AttachedTarget;
using sim::Probe;
using sim::ProbeMode;

constexpr uint8_t kOut = sim::kBulkOutEndpoint;
constexpr uint8_t kIn = sim::kBulkInEndpoint;
// The refusal reply with reason 2, which the firmware gives for a request that its mode does not
// offer. Refusals with reason 1 or 3 are spelled out where they are expected.
const Bytes kNotOffered{0x81, 0x55, 0x01, 0x02};

// One request on the command pipe of the probe's mode, and its reply.
std::optional<Bytes> Exchange(Probe& probe, const Bytes& request) {
  // The DAP firmware has its own pair of bulk endpoints, while the native one uses endpoint 1 both
  // ways. If the probe has queued no reply the result is empty, which compares unequal to any
  // expected bytes.
  const bool dap = probe.mode() == ProbeMode::kDap;
  probe.HandleWrite(dap ? kOut : 1, request);
  return probe.TakeReply(dap ? kIn : 1);
}

// Builds the request that announces a memory window: eight bytes follow the length byte, address
// first, then length, both with the high byte first. Window(0x03, 0x08001000, 0x180) gives 81 03
// 08, then 08 00 10 00, then 00 00 01 80.
Bytes Window(uint8_t command, uint32_t address, uint32_t length) {
  Bytes request{0x81, command, 0x08};
  for (uint32_t v : {address, length}) {
    // The shift must be signed: the loop ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8)
      request.push_back(static_cast<uint8_t>(v >> shift));
  }
  return request;
}

// Neighbouring bytes differ by 7 modulo 256, so data shifted by a byte or by a 64-byte block does
// not match. The pattern repeats after 256 bytes, so a shift by exactly that much would go
// unnoticed.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

class AttachedTargetTest : public SimTest {
 protected:
  Probe& Add(ProbeMode mode) { return rig().AddProbe(mode); }
};

TEST_F(AttachedTargetTest, ChipReportsItsTypeIdAndInformationAndDecodesToItsFlash) {
  // Each row gives a chip type and ID with the model letter, flash base and flash size they must
  // decode to. Several types share a letter, and for some types the ID decides the size: type 5
  // gives 0x78000 or 0x38000.
  const struct {
    uint8_t chip_type;
    std::array<uint8_t, 4> id;
    char model;
    uint32_t base;
    uint32_t size;
  } cases[] = {
      {1, {0x25, 0x10, 0x20, 0x32}, 'P', 0x08000000, 0x8000},  // masked ID of the small part
      {1, {0x26, 0x10, 0x20, 0x32}, 'P', 0x08000000, 0x10000},
      {2, {0xAA, 0xBB, 0xCC, 0xDD}, 'Q', 0, 0x70000},
      {3, {0, 0, 0, 0}, 'R', 0, 0x70000},
      {4, {0x20, 0x99, 0x99, 0x02}, 'V', 0x08000000, 0x8000},
      {4, {0x21, 0x00, 0x00, 0x0F}, 'V', 0x08000000, 0x10000},  // unknown: the whole model
      {5, {0x20, 0x34, 0x05, 0xFC}, 'S', 0x08000000, 0x78000},  // revision nibble ignored
      {5, {0x20, 0x3E, 0x05, 0x00}, 'S', 0x08000000, 0x38000},
      {6, {0x30, 0x52, 0x05, 0x08}, 'S', 0x08000000, 0x38000},
      {7, {1, 2, 3, 4}, 'Q', 0, 0x70000},
      {8, {0x20, 0x33, 0x04, 0x00}, 'W', 0x08000000, 0x38000},
      {9, {9, 9, 9, 9}, 'T', 0x08000000, 0x4000},
      {10, {0x00, 0, 0, 0}, 'U', 0, 0x1E000},
      {10, {0x03, 0, 0, 0}, 'U', 0, 0xFE000},
  };
  // Both firmwares are set up with the same chip, because the information block must come out the
  // same through either.
  Probe& rv = Add(ProbeMode::kRv);
  Probe& dap = Add(ProbeMode::kDap);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chip type " << int{c.chip_type});
    for (Probe* p : {&rv, &dap}) {
      p->target().SetChip(c.chip_type, c.id);
      // Sixteen different byte values, so a swapped word or a wrong byte order shows in the block
      // compared below.
      p->target().info_words = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    }
    const AttachedTarget& t = rv.target();
    EXPECT_EQ(t.model_letter(), c.model);
    EXPECT_EQ(t.flash_base(), c.base);
    EXPECT_EQ(t.flash_size(), c.size);

    // The length byte 5 covers the chip type and the four ID bytes, which are sent in the order
    // they are stored.
    EXPECT_EQ(Exchange(rv, {0x81, 0x0D, 0x01, 0x02}),
              (Bytes{0x82, 0x0D, 0x05, c.chip_type, c.id[0], c.id[1], c.id[2], c.id[3]}));
    // The information words go out low byte first, 0x11223344 as 44 33 22 11, followed by the ID
    // bytes unchanged: 16 + 4 = 20 bytes without the usual reply header.
    const Bytes block{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66,    0x55,    0xCC,    0xBB,
                      0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD, c.id[0], c.id[1], c.id[2], c.id[3]};
    EXPECT_EQ(Exchange(rv, {0x81, 0x11, 0x01, c.chip_type}), block);
    EXPECT_EQ(Exchange(dap, {0x81, 0x11, 0x01, c.chip_type}), block);
  }
  // The DAP firmware has no identification request of its own.
  EXPECT_EQ(Exchange(dap, {0x81, 0x0D, 0x01, 0x02}), kNotOffered);
}

TEST_F(AttachedTargetTest, ChipFromTheEnvironment) {
  setenv("LORVEX_SIM_PROBES", "2", 1);
  setenv("LORVEX_SIM_CHIP_TYPE", "8", 1);
  // Eight hex digits, read in pairs from the left: 20, 81, 04, 0C.
  setenv("LORVEX_SIM_CHIP_ID", "2081040C", 1);
  rig().ConfigureFromEnvironment();
  ASSERT_EQ(rig().probe_count(), 2u);
  // The settings apply to every probe that is created, not just to the first.
  for (size_t i = 0; i < 2; ++i) {
    const AttachedTarget& t = rig().probe(i).target();
    EXPECT_EQ(t.chip_type(), 8);
    EXPECT_EQ(t.chip_id(), (std::array<uint8_t, 4>{0x20, 0x81, 0x04, 0x0C}));
    EXPECT_EQ(t.flash_size(), 0x78000u);
  }
  // Without an ID the family's usual one, which its decoding knows.
  unsetenv("LORVEX_SIM_CHIP_ID");
  setenv("LORVEX_SIM_CHIP_TYPE", "4", 1);
  // Changed variables take effect only when the rig is configured again, so each step repeats this
  // call and then looks the probe up anew.
  rig().ConfigureFromEnvironment();
  EXPECT_EQ(rig().probe(0).target().flash_size(), 0x10000u);
  unsetenv("LORVEX_SIM_CHIP_TYPE");
  rig().ConfigureFromEnvironment();
  // With neither variable set, the type falls back to the default, with an ID that decodes to 480
  // KiB of flash.
  EXPECT_EQ(rig().probe(0).target().chip_type(), AttachedTarget::kDefaultChipType);
  EXPECT_EQ(rig().probe(0).target().flash_size(), 0x78000u);
}

// Announces a window, starts the stream and collects every read until the
// probe has nothing more, with the size of each read.
struct Stream {
  // Both replies are empty if the probe gave none, so a missing reply fails the comparison in the
  // test instead of stopping the helper.
  Bytes window_reply;
  Bytes start_reply;
  std::vector<Bytes> reads;
};

// The window has to be announced before the stream is started, and the two firmwares use different
// codes: 0x01 and 0x06 over DAP, 0x03 and 0x0C on the native link. The read limit keeps a stream
// that never ends from hanging the test.
Stream ReadMemory(Probe& probe, uint32_t address, uint32_t length, size_t max_reads = 1000) {
  const bool dap = probe.mode() == ProbeMode::kDap;
  Stream s;
  s.window_reply = Exchange(probe, Window(dap ? 0x01 : 0x03, address, length)).value_or(Bytes{});
  s.start_reply = Exchange(probe, {0x81, 0x02, 0x01, uint8_t(dap ? 0x06 : 0x0C)}).value_or(Bytes{});
  while (s.reads.size() < max_reads) {
    // Native data comes on endpoint 2, apart from the command replies. Over DAP it shares the bulk
    // endpoint with them, so the closing status ends up as the last entry in reads.
    auto block = probe.TakeReply(dap ? kIn : 2);
    if (!block) break;
    s.reads.push_back(std::move(*block));
  }
  return s;
}

TEST_F(AttachedTargetTest, MemoryStreamsInWholeBlocksOfTheTargetsMemory) {
  const Bytes flash = Pattern(0x300, 0x40);
  const Bytes ram = Pattern(0x80, 0x90);
  // The flash ends at 0x08000000 + 0x78000 = 0x08078000, so the window at 0x08077FC0 has its first
  // block in flash and its second wholly beyond it.
  const struct {
    const char* what;
    uint32_t address;
    uint32_t length;
  } windows[] = {
      {"one block", 0x08000000, 64},
      {"a tail of one byte", 0x08000010, 65},
      {"unaligned, several blocks", 0x08000007, 0x1F0},
      {"past the end of the flash", 0x08077FC0, 128},
      {"target RAM", 0x20000400, 0x80},
  };
  for (ProbeMode mode : {ProbeMode::kRv, ProbeMode::kDap}) {
    // Gives each mode a fresh probe, so nothing written or streamed in the previous round is left.
    rig().Reset();
    Probe& probe = Add(mode);
    AttachedTarget& t = probe.target();  // chip type 5, 480 KiB
    t.WriteFlash(0x08000000, flash);
    t.WriteFlash(0x08077FC0, Bytes(64, 0x5A));
    t.WriteRam(0x20000400, ram);
    const bool dap = mode == ProbeMode::kDap;
    for (const auto& w : windows) {
      SCOPED_TRACE(::testing::Message() << w.what << (dap ? " over DAP" : " over the native link"));
      const Stream s = ReadMemory(probe, w.address, w.length);
      EXPECT_EQ(s.window_reply, (Bytes{0x82, uint8_t(dap ? 0x01 : 0x03), 0x01, 0x01}));
      EXPECT_EQ(s.start_reply, (Bytes{0x82, 0x02, 0x01, uint8_t(dap ? 0x06 : 0x0C)}));
      // Rounded up to whole blocks: 64 bytes take 1, 65 take 2, and 0x1F0 (496) take 8.
      const size_t blocks = (w.length + 63) / 64;
      // The DAP firmware closes the stream with one status after the data.
      ASSERT_EQ(s.reads.size(), blocks + (dap ? 1 : 0));
      if (dap) {
        EXPECT_EQ(s.reads.back(), (Bytes{0x41, 0x01, 0x01, 0x04}));
      }
      Bytes data;
      for (size_t i = 0; i < blocks; ++i) {
        // Even the one-byte tail arrives as a full block of 64.
        ASSERT_EQ(s.reads[i].size(), 64u);
        data.insert(data.end(), s.reads[i].begin(), s.reads[i].end());
      }
      // Compared over the rounded length, so the bytes after the requested ones must be the memory
      // that follows, not padding. For the 65-byte window that is 128 bytes.
      EXPECT_EQ(data, t.ReadMemory(w.address, static_cast<uint32_t>(blocks * 64)));
    }
    // What those reads compared with: flash, RAM, and nothing past the flash.
    EXPECT_EQ(t.ReadMemory(0x08000007, 4), (Bytes(flash.begin() + 7, flash.begin() + 11)));
    EXPECT_EQ(t.ReadMemory(0x20000400, 0x80), ram);
    // Two bytes lie before the end of the flash and two after it, where reads give 0xFF.
    EXPECT_EQ(t.ReadMemory(0x08077FFE, 4), (Bytes{0x5A, 0x5A, 0xFF, 0xFF}));
  }
}

TEST_F(AttachedTargetTest, ScriptedStreamFaultsThroughTheNativeDriver) {
  Probe& probe = Add(ProbeMode::kRv);
  const Bytes flash = Pattern(6 * 64, 3);
  probe.target().WriteFlash(0x08001000, flash);
  // Three faults on one stream of six blocks: two empty reads before block 2, block 3 cut to 10
  // bytes, and the end after block 4. They are set before the stream starts, and blocks are
  // counted from 1.
  probe.EmptyReadsBeforeBlock(2, 2);
  probe.ShortenBlock(3, 10);
  probe.EndStreamAfter(4);

  sim::Rig& b = rig();
  ASSERT_GT(b.NativeOpen("test", 0), 0);
  // Goes through the driver calls instead of the firmware, unlike Exchange. The length passed to
  // NativeRead is the space available on entry and the number of bytes received on return.
  auto exchange = [&](const Bytes& request) {
    EXPECT_TRUE(b.NativeWrite("test", 0, 1, request.data(), uint32_t(request.size())));
    uint8_t reply[20] = {};
    uint32_t length = sizeof reply;
    EXPECT_TRUE(b.NativeRead("test", 0, 1, reply, &length));
    return Bytes(reply, reply + length);
  };
  EXPECT_EQ(exchange(Window(0x03, 0x08001000, 6 * 64)), (Bytes{0x82, 0x03, 0x01, 0x01}));
  EXPECT_EQ(exchange({0x81, 0x02, 0x01, 0x0C}), (Bytes{0x82, 0x02, 0x01, 0x0C}));

  // Block 4 starts at offset 192, not at 138: the 54 bytes cut from block 3 are lost, not sent
  // later. After the early end the reads still succeed but carry nothing.
  const struct {
    size_t count;
    size_t flash_offset;  // of the bytes the read carries
  } reads[] = {{64, 0}, {0, 0}, {0, 0}, {64, 64}, {10, 128}, {64, 192}, {0, 0}, {0, 0}, {0, 0}};
  for (size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(::testing::Message() << "read " << i + 1);
    uint8_t block[64] = {};
    uint32_t length = sizeof block;
    // An empty read counts as a success with length 0, so a caller must look at the length and not
    // only at the result.
    ASSERT_TRUE(b.NativeRead("test", 0, 2, block, &length));
    // This must stop the test on a mismatch, because the count is used below to step through the
    // flash copy.
    ASSERT_EQ(length, reads[i].count);
    const auto from = flash.begin() + static_cast<std::ptrdiff_t>(reads[i].flash_offset);
    EXPECT_EQ(Bytes(block, block + length),
              Bytes(from, from + static_cast<std::ptrdiff_t>(length)));
  }

  // A new request ends the stream; the faults were for that one read only.
  EXPECT_EQ(exchange(Window(0x03, 0x08001000, 64)), (Bytes{0x82, 0x03, 0x01, 0x01}));
  EXPECT_EQ(exchange({0x81, 0x02, 0x01, 0x0C}), (Bytes{0x82, 0x02, 0x01, 0x0C}));
  uint8_t block[64] = {};
  uint32_t length = sizeof block;
  ASSERT_TRUE(b.NativeRead("test", 0, 2, block, &length));
  EXPECT_EQ(Bytes(block, block + length), Bytes(flash.begin(), flash.begin() + 64));
  // The previous read overwrote the length with its byte count, so the full space is set again.
  length = sizeof block;
  EXPECT_FALSE(b.NativeRead("test", 0, 2, block, &length));  // nothing more: a time-out
}

TEST_F(AttachedTargetTest, TargetCommandsConfirmAndChangeTheTarget) {
  // Bit flags, so that kBoth contains both links and the loop below can test for one of them with
  // a mask.
  enum Links { kNative = 1, kDap = 2, kBoth = 3 };
  // Given the target and whether the request went to the DAP firmware.
  using Check = std::function<bool(AttachedTarget&, bool)>;
  // Looks only at the first and last 16 bytes of the flash. The loop below writes zeros to just
  // these two places, so both ends must really have been erased for this to hold.
  const auto erased = [](AttachedTarget& t) {
    const Bytes start = t.ReadFlash(t.flash_base(), 16);
    const Bytes end = t.ReadFlash(t.flash_base() + t.flash_size() - 16, 16);
    return start == Bytes(16, 0xFF) && end == Bytes(16, 0xFF);
  };
  // Each confirmation repeats the command with a length byte of 1 and one more byte, in most rows
  // the sub-command, without the arguments. The check then looks at the target itself, since a
  // confirmation alone does not show that anything changed.
  const struct {
    const char* what;
    Links links;
    Bytes request;
    Bytes reply;
    Check check;
  } cases[] = {
      {"erase",
       kBoth,
       {0x81, 0x02, 0x01, 0x01},
       {0x82, 0x02, 0x01, 0x01},
       [&](AttachedTarget& t, bool) { return erased(t) && t.erases == 1; }},
      {"code-flash erase",
       kBoth,
       {0x81, 0x0D, 0x02, 0x08, 0x5C},
       {0x82, 0x0D, 0x01, 0x08},
       [&](AttachedTarget& t, bool) {
         // The sub-command is recorded with the argument because both code-flash erases leave the
         // flash looking the same; only the record tells them apart.
         return erased(t) && t.code_flash_erases.size() == 1 &&
                t.code_flash_erases[0].sub_command == 0x08 &&
                t.code_flash_erases[0].argument == 0x5C;
       }},
      // Its length byte says 1, yet the argument follows.
      {"second code-flash erase",
       kBoth,
       {0x81, 0x0D, 0x01, 0x0F, 0xA7},
       {0x82, 0x0D, 0x01, 0x0F},
       [&](AttachedTarget& t, bool) {
         return erased(t) && t.code_flash_erases.size() == 1 &&
                t.code_flash_erases[0].sub_command == 0x0F &&
                t.code_flash_erases[0].argument == 0xA7;
       }},
      {"native reset",
       kNative,
       {0x81, 0x0B, 0x01, 0x01},
       {0x82, 0x0B, 0x01, 0x01},
       [](AttachedTarget& t, bool) { return t.resets == 1; }},
      {"DAP reset",
       kDap,
       {0x81, 0x0B, 0x01, 0x00},
       {0x82, 0x0B, 0x01, 0x00},
       [](AttachedTarget& t, bool) { return t.resets == 1; }},
      {"protection on",
       kBoth,
       {0x81, 0x06, 0x01, 0x03},
       {0x82, 0x06, 0x01, 0x03},
       [](AttachedTarget& t, bool) { return t.read_protected && t.option_image.empty(); }},
      {"protection on with options",
       kBoth,
       {0x81, 0x06, 0x08, 0x03, 0xFD, 0x11, 0x22, 0x01, 0x00, 0x00, 0x00},
       {0x82, 0x06, 0x01, 0x03},
       [](AttachedTarget& t, bool) {
         // The length byte 8 counts the sub-command 0x03 and the seven option bytes after it. Only
         // those seven are kept.
         return t.read_protected && t.option_image == Bytes{0xFD, 0x11, 0x22, 0x01, 0, 0, 0};
       }},
      {"QE on",
       kBoth,
       {0x81, 0x0D, 0x01, 0x07},
       {0x82, 0x0D, 0x01, 0x07},
       [](AttachedTarget& t, bool) { return t.qe == 1; }},
      {"ROM/RAM code",
       kNative,
       {0x81, 0x0D, 0x02, 0x05, 0x03},
       {0x82, 0x0D, 0x01, 0x05},
       [](AttachedTarget& t, bool) { return t.rom_ram == 3; }},
      {"3.3 V on",
       kBoth,
       {0x81, 0x0D, 0x01, 0x09},
       {0x82, 0x0D, 0x01, 0x09},
       [](AttachedTarget& t, bool) { return t.supply_3v3 && !t.supply_5v; }},
      {"5 V on",
       kBoth,
       {0x81, 0x0D, 0x01, 0x0B},
       {0x82, 0x0D, 0x01, 0x0B},
       [](AttachedTarget& t, bool) { return t.supply_5v && !t.supply_3v3; }},
      // The same request is the two-line speed to one firmware and the chip
      // type to the other.
      {"two bytes of command 0x0C",
       kBoth,
       {0x81, 0x0C, 0x02, 0x34, 0x01},
       {0x82, 0x0C, 0x01, 0x01},
       [](AttachedTarget& t, bool dap) {
         // Each firmware must store the two bytes in its own setting and leave the other one as it
         // was at the start.
         const std::array<uint8_t, 2> sent{0x34, 0x01};
         return dap ? t.dap_chip_setting == sent && t.twoline_low_speed == std::array<uint8_t, 2>{}
                    : t.twoline_low_speed == sent && !t.dap_chip_setting;
       }},
      {"option end",
       kNative,
       {0x81, 0x0D, 0x01, 0xFF},
       {0x82, 0x0D, 0x01, 0xFF},
       [](AttachedTarget& t, bool) { return t.option_ends == 1; }},
      {"debug off",
       kNative,
       {0x81, 0x0E, 0x01, 0x01},
       {0x82, 0x0E, 0x01, 0x01},
       [](AttachedTarget& t, bool) { return t.debug_disabled; }},
  };
  for (const auto& c : cases) {
    for (ProbeMode mode : {ProbeMode::kRv, ProbeMode::kDap}) {
      const bool dap = mode == ProbeMode::kDap;
      SCOPED_TRACE(::testing::Message() << c.what << (dap ? " over DAP" : " over the native link"));
      // A new rig for each case and link, so the counters start from 0 and the "== 1" checks hold
      // for this request alone.
      rig().Reset();
      Probe& probe = Add(mode);
      AttachedTarget& t = probe.target();
      // A new flash could already look erased, so zeros are written at both ends to make an erase
      // visible, and to show that a refused request erased nothing.
      t.WriteFlash(t.flash_base(), Bytes(16, 0x00));
      t.WriteFlash(t.flash_base() + t.flash_size() - 16, Bytes(16, 0x00));
      // For a native-only case in DAP mode this is 1 & 2 = 0, so the reply has to be the refusal.
      const bool offered = (c.links & (dap ? kDap : kNative)) != 0;
      EXPECT_EQ(Exchange(probe, c.request), offered ? c.reply : kNotOffered);
      if (offered) {
        EXPECT_TRUE(c.check(t, dap));
      } else {
        EXPECT_EQ(t.ReadFlash(t.flash_base(), 16), Bytes(16, 0x00));
      }
    }
  }
}

TEST_F(AttachedTargetTest, QueriesReportTheStateTheCommandsLeft) {
  for (ProbeMode mode : {ProbeMode::kRv, ProbeMode::kDap}) {
    rig().Reset();
    Probe& probe = Add(mode);
    AttachedTarget& t = probe.target();
    const Bytes code = Pattern(32, 1);
    t.WriteFlash(0x08000000, code);
    // The last byte of the answer is 1 when read protection is on and 2 when it is off.
    const Bytes status{0x81, 0x06, 0x01, 0x01};
    EXPECT_EQ(Exchange(probe, status), (Bytes{0x82, 0x06, 0x01, 0x02}));
    EXPECT_EQ(Exchange(probe, {0x81, 0x06, 0x01, 0x03}), (Bytes{0x82, 0x06, 0x01, 0x03}));
    EXPECT_EQ(Exchange(probe, status), (Bytes{0x82, 0x06, 0x01, 0x01}));
    // Switching the protection on leaves the code in place. ReadFlash looks at the target
    // directly, past the protection that stops the probe's window request.
    EXPECT_EQ(t.ReadFlash(0x08000000, 32), code);

    // Protected flash cannot be read; RAM still can.
    const uint8_t window = mode == ProbeMode::kDap ? 0x01 : 0x03;
    // The refusal comes when the window is announced, with reason 1, before any stream is started.
    EXPECT_EQ(Exchange(probe, Window(window, 0x08000000, 64)), (Bytes{0x81, 0x55, 0x01, 0x01}));
    EXPECT_EQ(Exchange(probe, Window(window, 0x20000000, 64)), (Bytes{0x82, window, 0x01, 0x01}));

    // Lifting the protection takes the code with it.
    EXPECT_EQ(Exchange(probe, {0x81, 0x06, 0x01, 0x02}), (Bytes{0x82, 0x06, 0x01, 0x02}));
    EXPECT_EQ(Exchange(probe, status), (Bytes{0x82, 0x06, 0x01, 0x02}));
    // Code written before the protection was lifted must be gone and read as erased.
    EXPECT_EQ(t.ReadFlash(0x08000000, 32), Bytes(32, 0xFF));

    // The answer's last byte is the state itself, 0 before the switch-on request and 1 after it,
    // unlike the 1 and 2 of the protection status.
    const Bytes qe{0x81, 0x0D, 0x01, 0x06};
    EXPECT_EQ(Exchange(probe, qe), (Bytes{0x82, 0x0D, 0x01, 0x00}));
    Exchange(probe, {0x81, 0x0D, 0x01, 0x07});
    EXPECT_EQ(Exchange(probe, qe), (Bytes{0x82, 0x0D, 0x01, 0x01}));

    // Set directly on the target because only the native firmware offers the request that changes
    // it, while both answer the query.
    t.rom_ram = 2;
    EXPECT_EQ(Exchange(probe, {0x81, 0x0D, 0x01, 0x04}), (Bytes{0x82, 0x0D, 0x01, 0x02}));
  }
}

TEST_F(AttachedTargetTest, RefusalsChangeNothing) {
  Probe& probe = Add(ProbeMode::kRv);
  AttachedTarget& t = probe.target();
  t.WriteFlash(0x08000000, Bytes(4, 0x12));

  // The arguments are the command, the sub-command and the reason to give. With no sub-command, as
  // in the next line, the refusal takes any request with that command.
  probe.RefuseNext(0x06, 0x03, 1);
  probe.RefuseNext(0x02, std::nullopt, 3);
  EXPECT_EQ(Exchange(probe, {0x81, 0x06, 0x01, 0x03}), (Bytes{0x81, 0x55, 0x01, 0x01}));
  EXPECT_FALSE(t.read_protected);
  EXPECT_EQ(Exchange(probe, {0x81, 0x02, 0x01, 0x01}), (Bytes{0x81, 0x55, 0x01, 0x03}));
  // The refused erase must leave the flash as it was.
  EXPECT_EQ(t.ReadFlash(0x08000000, 4), Bytes(4, 0x12));
  // Each scripted refusal is used once.
  EXPECT_EQ(Exchange(probe, {0x81, 0x06, 0x01, 0x03}), (Bytes{0x82, 0x06, 0x01, 0x03}));

  // A known request with a value that does not fit gives reason 1. The other three are refused
  // with reason 2: one start comes before any window was announced, and the last two carry codes
  // that only the DAP firmware takes.
  const struct {
    const char* what;
    Bytes request;
    Bytes reply;
  } cases[] = {
      {"a ROM/RAM code the chip has no use for",
       {0x81, 0x0D, 0x02, 0x05, 0x04},
       {0x81, 0x55, 0x01, 0x01}},
      {"a start with no window", {0x81, 0x02, 0x01, 0x0C}, kNotOffered},
      {"the DAP firmware's start", {0x81, 0x02, 0x01, 0x06}, kNotOffered},
      {"the DAP firmware's reset", {0x81, 0x0B, 0x01, 0x00}, kNotOffered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Exchange(probe, c.request), c.reply);
  }
  EXPECT_EQ(t.rom_ram, 0);
  EXPECT_EQ(t.resets, 0u);

  // The boot loader does not reach the target.
  probe.set_mode(ProbeMode::kIap);
  EXPECT_EQ(Exchange(probe, {0x81, 0x0B, 0x01, 0x01}), kNotOffered);
  EXPECT_EQ(t.resets, 0u);
}

}  // namespace
}  // namespace lorvex::test
