// SPDX-License-Identifier: MIT OR Apache-2.0
// The probe firmware's downloads: it takes a flash loader from the host,
// places it in the target's RAM and runs it on the image that the host
// streams after it, answering with a status as the host expects one.
//
// RV mode: requests and confirmations on pipe 1; the loader, the image and
// the statuses on pipe 2, which belongs to the boot loader at other times.
// The firmware calls the RISC-V loader once per group of image bytes.
//
// DAP mode: everything on the bulk endpoints. The loader comes with a
// descriptor table; the firmware calls its routines on the Cortex-M target
// page by page and compares the flash with the image itself. The region
// request is the memory read's window request: the request after it tells
// which of the two the host meant.
//
// A target request that is not part of an unfinished upload or data phase
// ends it: the host has given up on it.
#include <algorithm>

#include "rig.h"
#include "target/loader_facts.h"
#include "target/sim_targets.h"

namespace lorvex::sim {

namespace {

constexpr uint8_t kRegionCommand = 0x01;
constexpr uint8_t kFlashCommand = 0x02;
// Sub-commands of the flash command that belong to downloads.
constexpr uint8_t kWholeErase = 0x01;
constexpr uint8_t kEraseAndProgram = 0x02;
constexpr uint8_t kVerifyOnly = 0x03;
constexpr uint8_t kProgram = 0x04;
constexpr uint8_t kLoaderBegin = 0x05;
constexpr uint8_t kLoaderEnd = 0x07;

// Byte 3 of a status 0x41 0x01 0x01 s.
constexpr uint8_t kStatusGoingOn = 0x01;
constexpr uint8_t kStatusFailed = 0x03;
constexpr uint8_t kStatusDone = 0x04;
constexpr uint8_t kStatusMismatch = 0x05;
constexpr uint8_t kStatusVerified = 0x07;

// Operation bits that this firmware passes a RISC-V loader in a0:
//   0x01 unlock: once before the first group of codes 2 and 4, with the
//        whole region in a1 and a2 (not for loaders without that step);
//   0x02 whole erase: the erase request, on chip type 10, once its loader
//        has been placed;
//   code 2: 0x04 | 0x08 | 0x10, erase the group's range, program, verify;
//   code 3: 0x10, verify only;
//   code 4: 0x08 | 0x10, program and verify onto flash erased beforehand.
constexpr uint32_t kOpUnlock = 0x01;
constexpr uint32_t kOpWholeErase = 0x02;
constexpr uint32_t kOpEraseRange = 0x04;
constexpr uint32_t kOpProgram = 0x08;
constexpr uint32_t kOpVerify = 0x10;

[[maybe_unused]] uint32_t OperationBits(uint8_t code) {
  switch (code) {
    case kEraseAndProgram:
      return kOpEraseRange | kOpProgram | kOpVerify;
    case kVerifyOnly:
      return kOpVerify;
    default:
      return kOpProgram | kOpVerify;
  }
}

// The image bytes this firmware hands a RISC-V loader at a time; the smaller
// targets of chip type 9 have room for less.
uint32_t GroupSize(uint8_t chip_type) {
  return chip_type == 9 ? 1024 : 4096;
}

// The size of every image packet this firmware takes on pipe 2 in RV mode,
// by chip type: the last one is padded to it like the others. A packet of
// any other size ends the data phase with a failed status.
uint32_t ImagePacketSize(uint8_t chip_type) {
  switch (chip_type) {
    case 1:
      return 128;
    case 9:
      return 64;
    default:
      return 256;
  }
}

// Words of the descriptor table that a DAP loader brings.
enum TableWord : size_t {
  kInit,
  kUninit,
  kEraseChip,
  kEraseSector,
  kProgramPage,
  kReturnTrap,
  kStaticBase,
  kStackPointer,
  kDataBuffer,
  kLoadAddress,
  kCodeLength,
};
constexpr size_t kDapPacket = 64;
// The function code this firmware passes initialise: it always means to
// program (1 would be erase alone, 3 verify alone).
constexpr uint32_t kInitToProgram = 2;

bool Succeeded(const CallResult& call) {
  return call.reason == StopReason::kBreakpoint && call.result == 0;
}

bool FitsInRam(uint32_t address, size_t size) {
  return address >= kTargetRamBase && size <= kTargetRamSize &&
         address - kTargetRamBase <= kTargetRamSize - size;
}

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

}  // namespace

class DownloadFirmware {
 public:
  using Phase = Probe::DownloadState::Phase;

  DownloadFirmware(Probe& probe, bool dap)
      : p_(probe), d_(probe.download_), t_(probe.target_), dap_(dap) {}

  bool HandleRequest(const std::vector<uint8_t>& request);
  bool TakeBytes(const std::vector<uint8_t>& bytes);

 private:
  uint32_t pipe() const { return dap_ ? kBulkInEndpoint : 1; }
  uint32_t status_pipe() const { return dap_ ? kBulkInEndpoint : 2; }
  bool Confirm(uint8_t command, uint8_t data) {
    p_.Reply(pipe(), {kConfirm, command, 0x01, data});
    return true;
  }
  bool Refuse() {
    p_.Reply(pipe(), {kRequest, kRefusal, 0x01, kTargetSaysNo});
    return true;
  }
  // The loader of the attached chip's model, when it runs on the core that
  // this firmware drives.
  const LoaderFacts* Facts() const {
    const LoaderFacts* facts = FindLoaderFacts(t_.model_letter());
    const TargetIsa isa = dap_ ? TargetIsa::kArmV7M : TargetIsa::kRv32;
    return facts != nullptr && facts->isa == isa ? facts : nullptr;
  }
  bool LoaderPlaced() const { return d_.loader_attachment == t_.attachments(); }
  // Without target models nothing runs a loader: every step is confirmed as
  // with run_loaders off.
  bool RunsLoaders() const { return kTargetModels && p_.run_loaders; }
#if LORVEX_SIM_TARGET_MODELS
  TargetRunner& Cpu() {
    return t_.model().runner();
  }
#endif

  bool BeginLoader();
  bool EndLoader();
  bool StartDataPhase(uint8_t code);
  bool WholeErase();
  void AppendLoader(const uint8_t* bytes, size_t count);
  void PlaceLoader(uint32_t address);
  void EndPhase() {
    d_.phase = Phase::kIdle;
    d_.pending.clear();
  }
  void SendStatus(uint8_t status);

  void TakeImageBytes(const std::vector<uint8_t>& bytes);
  bool RunGroup();
  void TakeDapPacket(const std::vector<uint8_t>& packet);
  bool ProgramDap(bool last);
  CallResult CallRoutine(TableWord routine, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0);

  Probe& p_;
  Probe::DownloadState& d_;
  AttachedTarget& t_;
  bool dap_;
};

// ---- requests -----------------------------------------------------------

bool DownloadFirmware::HandleRequest(const std::vector<uint8_t>& request) {
  const uint8_t command = request[1];
  const uint8_t sub = request.size() > 3 ? request[3] : 0;
  const bool flash_command = command == kFlashCommand && request.size() == 4;
  // Code 4 may be followed by the request of code 2: to this firmware that
  // means to program after a whole erase.
  if (dap_ && flash_command && sub == kEraseAndProgram && d_.phase == Phase::kData &&
      d_.operation == kProgram && d_.packets == 0 && !d_.whole_erase) {
    d_.whole_erase = true;
    return Confirm(kFlashCommand, sub);
  }
  if (!dap_ && flash_command && sub == kLoaderEnd && d_.phase == Phase::kLoader) return EndLoader();
  if (d_.phase != Phase::kIdle) EndPhase();

  if (!dap_ && command == kRegionCommand) {
    if (request[2] != 0x08 || request.size() < 11) return false;
    const uint32_t address = BigEndian(request, 3);
    const uint32_t length = BigEndian(request, 7);
    if (length == 0 || !t_.InOneFlashWindow(address, length)) return Refuse();
    d_.region = Probe::Window{address, length};
    return Confirm(command, 0x01);
  }
  if (!flash_command) return false;
  switch (sub) {
    case kLoaderBegin:
      return BeginLoader();
    case kEraseAndProgram:
    case kVerifyOnly:
    case kProgram:
      return StartDataPhase(sub);
    case kWholeErase:
      return WholeErase();
    case kLoaderEnd:  // with no upload in progress: nothing to place
      return dap_ ? false : Refuse();
    default:
      return false;
  }
}

bool DownloadFirmware::BeginLoader() {
  if (Facts() == nullptr) return Refuse();
  d_.phase = dap_ ? Phase::kTable : Phase::kLoader;
  d_.loader.clear();
  d_.loader_attachment.reset();
  d_.faults.loader_xor = std::move(p_.next_download_faults_.loader_xor);
  p_.next_download_faults_.loader_xor.clear();
  return Confirm(kFlashCommand, kLoaderBegin);
}

bool DownloadFirmware::EndLoader() {
  d_.phase = Phase::kIdle;
  const LoaderFacts* facts = Facts();
  // The host sends the loader in whole packets; the padding after its end
  // goes into RAM with it.
  if (facts == nullptr || d_.loader.empty() || !FitsInRam(facts->load_address, d_.loader.size())) {
    return Refuse();
  }
  PlaceLoader(facts->load_address);
  return Confirm(kFlashCommand, kLoaderEnd);
}

void DownloadFirmware::PlaceLoader(uint32_t address) {
  if (RunsLoaders()) t_.PlaceLoader(address, d_.loader);
  d_.loader_attachment = t_.attachments();
}

bool DownloadFirmware::StartDataPhase(uint8_t code) {
  std::optional<Probe::Window> region = dap_ ? p_.window_ : d_.region;
  if (!region || region->length == 0 || !t_.InOneFlashWindow(region->address, region->length)) {
    return Refuse();
  }
  // Verifying over the debug interface needs no loader; the RISC-V loaders
  // verify for the probe.
  if ((code != kVerifyOnly || !dap_) && !LoaderPlaced()) return Refuse();
  if (dap_) p_.window_.reset();
  const std::optional<uint32_t> loader = d_.loader_attachment;
  const std::optional<Probe::Window> kept = d_.region;
  const std::array<uint32_t, 11> table = d_.table;
  d_ = {};
  d_.loader_attachment = loader;
  d_.region = kept;
  d_.table = table;
  d_.phase = Phase::kData;
  d_.operation = code;
  d_.image = *region;
  d_.faults.stalled_statuses = std::move(p_.next_download_faults_.stalled_statuses);
  d_.faults.refused_statuses = std::move(p_.next_download_faults_.refused_statuses);
  p_.next_download_faults_.stalled_statuses.clear();
  p_.next_download_faults_.refused_statuses.clear();
  return Confirm(kFlashCommand, code);
}

bool DownloadFirmware::WholeErase() {
  // The serial flash of chip type 10 is erased by its loader, once the host
  // has placed one; every other erase is the probe's own.
  if (dap_ || t_.chip_type() != 10 || !LoaderPlaced()) return false;
#if LORVEX_SIM_TARGET_MODELS
  if (RunsLoaders()) {
    const LoaderFacts& facts = *Facts();
    if (!Succeeded(Cpu().Call(facts.entry, kOpWholeErase, t_.flash_base(), t_.flash_size()))) {
      return Refuse();
    }
  }
#endif
  ++t_.erases;
  return Confirm(kFlashCommand, kWholeErase);
}

// ---- loader and image bytes -----------------------------------------------

bool DownloadFirmware::TakeBytes(const std::vector<uint8_t>& bytes) {
  switch (d_.phase) {
    case Phase::kIdle:
      return false;
    case Phase::kLoader:
      AppendLoader(bytes.data(), bytes.size());
      return true;
    case Phase::kTable:
      // Eleven little-endian words, then padding.
      for (size_t w = 0; w < d_.table.size(); ++w) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4 && w * 4 + b < bytes.size(); ++b) {
          word |= uint32_t{bytes[w * 4 + b]} << (8 * b);
        }
        d_.table[w] = word;
      }
      d_.phase = d_.table[kCodeLength] > 0 ? Phase::kCode : Phase::kIdle;
      return true;
    case Phase::kCode: {
      const size_t wanted = d_.table[kCodeLength] - d_.loader.size();
      AppendLoader(bytes.data(), std::min(wanted, bytes.size()));
      if (d_.loader.size() == d_.table[kCodeLength]) {
        d_.phase = Phase::kIdle;
        if (FitsInRam(d_.table[kLoadAddress], d_.loader.size())) {
          PlaceLoader(d_.table[kLoadAddress]);
        }
      }
      return true;
    }
    case Phase::kData:
      if (!dap_) {
        if (bytes.size() != ImagePacketSize(t_.chip_type())) {
          SendStatus(kStatusFailed);
          EndPhase();
          return true;
        }
        TakeImageBytes(bytes);
        return true;
      }
      // Image packets are whole; anything else is a request.
      if (bytes.size() != kDapPacket) return false;
      TakeDapPacket(bytes);
      return true;
  }
  return false;
}

void DownloadFirmware::AppendLoader(const uint8_t* bytes, size_t count) {
  const size_t from = d_.loader.size();
  d_.loader.insert(d_.loader.end(), bytes, bytes + count);
  for (const auto& [offset, mask] : d_.faults.loader_xor) {
    if (offset >= from && offset < d_.loader.size()) d_.loader[offset] ^= mask;
  }
}

void DownloadFirmware::SendStatus(uint8_t status) {
  const int n = ++d_.statuses;
  if (d_.faults.stalled_statuses.count(n) != 0) return;
  if (const auto it = d_.faults.refused_statuses.find(n); it != d_.faults.refused_statuses.end()) {
    p_.Reply(status_pipe(), {kRequest, kRefusal, 0x01, it->second});
    EndPhase();
    return;
  }
  p_.Reply(status_pipe(), {0x41, 0x01, 0x01, status});
}

// RV mode: groups end at multiples of the group size and at the region's
// end; what comes after the region's end is the last packet's padding.
void DownloadFirmware::TakeImageBytes(const std::vector<uint8_t>& bytes) {
  const uint32_t group = GroupSize(t_.chip_type());
  size_t at = 0;
  while (at < bytes.size() && d_.phase == Phase::kData) {
    const uint32_t group_end = std::min(d_.done + group, d_.image.length);
    const size_t take = std::min<size_t>(group_end - d_.received, bytes.size() - at);
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    d_.pending.insert(d_.pending.end(), from, from + static_cast<std::ptrdiff_t>(take));
    d_.received += static_cast<uint32_t>(take);
    at += take;
    if (d_.received < group_end) break;
    const bool ok = !RunsLoaders() || RunGroup();
    SendStatus(ok ? kStatusDone : kStatusFailed);
    d_.done = d_.received;
    d_.pending.clear();
    if (!ok || d_.done >= d_.image.length) EndPhase();
  }
}

bool DownloadFirmware::RunGroup() {
#if !LORVEX_SIM_TARGET_MODELS
  return false;
#else
  const LoaderFacts& facts = *Facts();
  if (!d_.prepared) {
    d_.prepared = true;
    if (d_.operation != kVerifyOnly && facts.unlocks &&
        !Succeeded(Cpu().Call(facts.entry, kOpUnlock, d_.image.address, d_.image.length))) {
      return false;
    }
  }
  // The loaders program whole pages: the rest of the last page is erased
  // flash, not whatever an earlier group left in the buffer.
  std::vector<uint8_t> buffer = d_.pending;
  buffer.resize((buffer.size() + facts.page_size - 1) / facts.page_size * facts.page_size, 0xFF);
  Cpu().WriteRam(facts.data_buffer, buffer);
  return Succeeded(Cpu().Call(facts.entry, OperationBits(d_.operation), d_.image.address + d_.done,
                              static_cast<uint32_t>(d_.pending.size())));
#endif
}

// DAP mode: a status after every second packet (every packet when only
// verifying) and after the last; a failure waits for the next status.
void DownloadFirmware::TakeDapPacket(const std::vector<uint8_t>& packet) {
  ++d_.packets;
  const uint32_t offset = d_.received;
  const auto take =
      static_cast<uint32_t>(std::min<size_t>(packet.size(), d_.image.length - offset));
  d_.received += take;
  const bool last = d_.received >= d_.image.length;
  const bool verify_only = d_.operation == kVerifyOnly;
  if (!d_.failed && RunsLoaders()) {
    const std::vector<uint8_t> bytes(packet.begin(),
                                     packet.begin() + static_cast<std::ptrdiff_t>(take));
    if (verify_only) {
      d_.failed = t_.ReadFlash(d_.image.address + offset, take) != bytes;
    } else {
      d_.pending.insert(d_.pending.end(), bytes.begin(), bytes.end());
      d_.failed = !ProgramDap(last);
    }
  }
  if (!last && d_.packets % (verify_only ? 1 : 2) != 0) return;
  if (!d_.failed && !last) {
    SendStatus(kStatusGoingOn);
    return;
  }
  if (d_.prepared && !Succeeded(CallRoutine(kUninit, 0))) d_.failed = true;
  if (verify_only) {
    SendStatus(d_.failed ? kStatusMismatch : kStatusVerified);
  } else {
    SendStatus(d_.failed ? kStatusFailed : kStatusDone);
  }
  EndPhase();
}

bool DownloadFirmware::ProgramDap(bool last) {
#if !LORVEX_SIM_TARGET_MODELS
  (void)last;
  return false;
#else
  const LoaderFacts& facts = *Facts();
  if (!d_.prepared) {
    d_.prepared = true;
    if (!Succeeded(CallRoutine(kInit, d_.image.address, 0, kInitToProgram))) return false;
    if (d_.operation == kEraseAndProgram) {
      const uint32_t sector = facts.sector_size;
      const uint64_t end = uint64_t{d_.image.address} + d_.image.length;
      for (uint64_t at = d_.image.address & ~(sector - 1); at < end; at += sector) {
        if (!Succeeded(CallRoutine(kEraseSector, static_cast<uint32_t>(at)))) return false;
      }
    }
    if (d_.whole_erase && !Succeeded(CallRoutine(kEraseChip, 0))) return false;
  }
  // Page by page as the image comes, each page compared with the flash
  // through the debug interface once programmed.
  while (d_.pending.size() >= facts.page_size || (last && !d_.pending.empty())) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(facts.page_size, d_.pending.size()));
    const std::vector<uint8_t> page(d_.pending.begin(), d_.pending.begin() + count);
    const uint32_t address = d_.image.address + d_.done;
    const uint32_t buffer = d_.table[kDataBuffer];
    if (!FitsInRam(buffer, count)) return false;
    Cpu().WriteRam(buffer, page);
    if (!Succeeded(CallRoutine(kProgramPage, address, count, buffer))) return false;
    if (t_.ReadFlash(address, count) != page) return false;
    d_.pending.erase(d_.pending.begin(), d_.pending.begin() + count);
    d_.done += count;
  }
  return true;
#endif
}

CallResult DownloadFirmware::CallRoutine(TableWord routine, uint32_t r0, uint32_t r1, uint32_t r2) {
#if !LORVEX_SIM_TARGET_MODELS
  (void)routine, (void)r0, (void)r1, (void)r2;
  return {};
#else
  const ArmFrame frame{d_.table[kStackPointer], d_.table[kStaticBase], d_.table[kReturnTrap]};
  return Cpu().Call(d_.table[routine], r0, r1, r2, TargetRunner::kDefaultBudget, frame);
#endif
}

// ---- the probe's entry points -------------------------------------------------

bool Probe::HandleDownloadCommand(const std::vector<uint8_t>& request, bool dap) {
  return DownloadFirmware(*this, dap).HandleRequest(request);
}

bool Probe::TakeDownloadBytes(const std::vector<uint8_t>& bytes, bool dap) {
  return DownloadFirmware(*this, dap).TakeBytes(bytes);
}

void Probe::CorruptLoaderByte(uint32_t offset, uint8_t xor_mask) {
  next_download_faults_.loader_xor[offset] ^= xor_mask;
}

void Probe::StallStatus(int n) {
  next_download_faults_.stalled_statuses.insert(n);
}

void Probe::RefuseStatus(int n, uint8_t reason) {
  next_download_faults_.refused_statuses[n] = reason;
}

}  // namespace lorvex::sim
