// SPDX-License-Identifier: MIT OR Apache-2.0
#include "rig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/rig_files.h"
#include "rig/rig_state.h"

namespace lorvex::sim {

namespace {

// Base 0 lets strtol read "0x12" as 18 and "010" as 8. An unset or empty variable, or text with no
// number at its start, gives the fallback. Text after the number is ignored, so "12us" gives 12.
int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  const long parsed = std::strtol(value, &end, 0);
  return end != value ? static_cast<int>(parsed) : fallback;
}

// The match is exact and case-sensitive. An unset variable or an unknown word means RV mode rather
// than an error.
ProbeMode EnvMode(const char* name) {
  const char* value = std::getenv(name);
  const std::string mode = value != nullptr ? value : "";
  if (mode == "dap") return ProbeMode::kDap;
  if (mode == "hid") return ProbeMode::kHid;
  if (mode == "iap") return ProbeMode::kIap;
  return ProbeMode::kRv;
}

// Eight hex digits, the first ID byte first; nullopt when unset or malformed.
std::optional<std::array<uint8_t, 4>> EnvChipId(const char* name) {
  const char* value = std::getenv(name);
  // Eight hex digits fill 32 bits exactly, so the shifts below lose nothing: "12345678" becomes
  // {0x12, 0x34, 0x56, 0x78}.
  if (value == nullptr || std::strlen(value) != 8) return std::nullopt;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(value, &end, 16);
  if (*end != '\0') return std::nullopt;
  return std::array<uint8_t, 4>{static_cast<uint8_t>(parsed >> 24),
                                static_cast<uint8_t>(parsed >> 16),
                                static_cast<uint8_t>(parsed >> 8), static_cast<uint8_t>(parsed)};
}

}  // namespace

// Laid out as the USB standard's device descriptor: length 18, type 1, USB 2.0, a vendor-specific
// class and 64-byte packets on endpoint 0. 16-bit fields go low byte first, so vendor 0x1A86 is
// sent as 0x86, 0x1A.
std::vector<uint8_t> DeviceDescriptor(uint16_t vendor_id, uint16_t product_id) {
  return {18,
          0x01,
          0x00,
          0x02,
          0xFF,
          0x00,
          0x00,
          64,
          static_cast<uint8_t>(vendor_id),
          static_cast<uint8_t>(vendor_id >> 8),
          static_cast<uint8_t>(product_id),
          static_cast<uint8_t>(product_id >> 8),
          0x00,
          0x01,
          0x01,
          0x02,
          0x03,
          0x01};
}

// The local static is built on the first call, even when several threads race for it, and is
// destroyed at process exit, which is when kept probes are given back.
Rig& Rig::Instance() {
  static Rig rig;
  return rig;
}

Rig::Rig() {
  ConfigureFromEnvironment();
}

Rig::~Rig() {
  // A process that ends with probes open leaves them as they are now.
  try {
    // An exception that escaped a destructor would end the process, so a failed hand-back is only
    // printed. The temporary folder below is still removed.
    for (size_t i = 0; state_ && i < probes_.size(); ++i) GiveKept(i);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  // The name stays empty until DeviceFolder first needs the folder, so a process that never asked
  // for a device path has nothing to delete.
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Fault lists hold absolute transfer numbers, so they are cleared together with the counter they
// refer to. Probe references handed out earlier dangle after this. Registered switch watchers
// stay, since their owners outlive a reconfiguration of the rig.
void Rig::Reset() {
  std::lock_guard lock(mutex_);
  probes_.clear();
  fail_at_.clear();
  time_out_at_.clear();
  unplug_at_.clear();
  stall_at_.clear();
  shorten_at_.clear();
  transfer_count_ = 0;
  shorten_next_.reset();
  overstate_next_ = 0;
  transfer_delay = std::chrono::microseconds{0};
  transfers.clear();
  opens.clear();
  closes.clear();
  state_.reset();
}

void Rig::ConfigureFromEnvironment() {
  // The mutex is recursive: Reset and AddProbe below take it again on this thread.
  std::lock_guard lock(mutex_);
  Reset();
  // Counts outside the range are pulled in rather than refused: -3 gives an empty rig and 40 gives
  // 16 probes.
  const int count = std::clamp(EnvInt("LORVEX_SIM_PROBES", 1), 0, 16);
  const auto chip_type =
      static_cast<uint8_t>(EnvInt("LORVEX_SIM_CHIP_TYPE", AttachedTarget::kDefaultChipType));
  const std::optional<std::array<uint8_t, 4>> chip_id = EnvChipId("LORVEX_SIM_CHIP_ID");
  for (int i = 0; i < count; ++i) {
    Probe& p = AddProbe(EnvMode("LORVEX_SIM_MODE"));
    p.iap_type = static_cast<int8_t>(EnvInt("LORVEX_SIM_IAP_TYPE", 18));
    if (chip_id) {
      p.target().SetChip(chip_type, *chip_id);
    } else {
      p.target().SetChip(chip_type);
    }
  }
  if (const char* folder = std::getenv("LORVEX_SIM_STATE"); folder != nullptr && *folder != '\0') {
    // Joining comes after the loop because the first process to use the folder writes its probes
    // as configured here. Without the variable state_ stays null, and TakeKept and GiveKept do
    // nothing.
    state_ = std::make_unique<StateFolder>(folder);
    state_->Join(probes_);
  }
  // A probe whose device node the user may not open: every open fails with
  // this errno.
  if (const int open_errno = EnvInt("LORVEX_SIM_OPEN_ERRNO", 0); open_errno != 0) {
    for (auto& p : probes_) {
      // Each refused open counts this down by one, so a huge start value stands for "every open".
      // The separate usb_open_fails flag covers the device node on the USB side.
      p->open_failures = 1 << 30;
      p->open_failure_errno = open_errno;
      p->usb_open_fails = true;
    }
  }
  // A negative delay counts as none.
  transfer_delay = std::chrono::microseconds{std::max(0, EnvInt("LORVEX_SIM_DELAY_US", 0))};
  // A cable that gives up: the n-th transfer of the process fails.
  if (const int n = EnvInt("LORVEX_SIM_FAIL_TRANSFER", 0); n > 0) FailTransfer(n);
  // Reset put the transfer count at zero above, so n here counts from the start of this
  // configuration.
  if (const int n = EnvInt("LORVEX_SIM_UNPLUG_TRANSFER", 0); n > 0) UnplugAtTransfer(n);
}

// Probes are held by pointer, so the returned reference survives later additions that make the
// vector grow. Probes are only appended, which keeps a probe's index fixed until Reset.
Probe& Rig::AddProbe(ProbeMode mode) {
  std::lock_guard lock(mutex_);
  probes_.push_back(std::make_unique<Probe>(mode));
  return *probes_.back();
}

Probe& Rig::AddForeignDevice(uint16_t vendor_id, uint16_t product_id) {
  // RV mode puts the device on the native driver's list, since NativeDevices selects by mode and
  // not by ID. With answers false, HandleWrite drops what it is sent and reads find no reply.
  Probe& p = AddProbe(ProbeMode::kRv);
  p.vendor_id = vendor_id;
  p.product_id_override = product_id;
  p.answers = false;
  return p;
}

std::vector<TransferRecord> Rig::TransfersOn(uint32_t pipe, Direction direction) const {
  std::vector<TransferRecord> out;
  std::copy_if(transfers.begin(), transfers.end(), std::back_inserter(out),
               [&](const TransferRecord& t) { return t.pipe == pipe && t.direction == direction; });
  return out;
}

Rig::Fault Rig::NextTransferFault() {
  // Counting comes before the lookup, so 1 means the next transfer: after four transfers,
  // FailTransfer(3) stores 7 and the third one from then matches. A front end must call this
  // exactly once per transfer, or later faults land on the wrong one.
  ++transfer_count_;
  if (const auto it = shorten_at_.find(transfer_count_); it != shorten_at_.end()) {
    // This only arms the limit. It stays armed until a read that has a reply uses it up.
    shorten_next_ = it->second;
    shorten_at_.erase(it);
  }
  // The order is the priority: if one transfer is named in several lists, the first match decides
  // its fault.
  for (auto [list, fault] : {std::pair{&fail_at_, Fault::kFail},
                             {&time_out_at_, Fault::kTimeOut},
                             {&unplug_at_, Fault::kUnplug},
                             {&stall_at_, Fault::kStall}}) {
    const auto it = std::find(list->begin(), list->end(), transfer_count_);
    if (it != list->end()) {
      // Each entry fires once.
      list->erase(it);
      return fault;
    }
  }
  return Fault::kNone;
}

void Rig::Deliver(Probe& probe, uint32_t pipe, const std::vector<uint8_t>& bytes) {
  // SwitchMode raises the generation, so comparing it before and after the request shows a switch
  // even when the new mode equals the old one.
  const uint32_t generation = probe.bus_generation;
  probe.HandleWrite(pipe, bytes);
  // Without a switch the probe stays open and is given back by its close. A switch clears
  // `opened`, after which NativeClose no longer gives the probe back, so that has to happen here.
  if (probe.bus_generation == generation) return;
  const size_t index = IndexOf(probe);
  for (auto& [owner, watcher] : switch_watchers_) watcher(index);
  // It left the bus: every handle on it is gone.
  GiveKept(index);
}

int Rig::TakeKept(size_t index) {
  if (!state_ || !state_->Keeps(index)) return 0;
  Probe& p = *probes_[index];
  // Read before Take, which may replace the probe's mode with the one in the folder.
  const ProbeMode listed = p.mode();
  if (const int error = state_->Take(index, p); error != 0) return error;
  if (p.mode() == listed) return 0;
  // Another process switched it: the device this process listed left the
  // bus, and the probe is back as another one.
  ++p.bus_generation;
  // The open is about to fail, so no close will follow to give the probe back. It has to be
  // returned at once or other processes would find it busy.
  state_->Give(index, p);
  for (auto& [owner, watcher] : switch_watchers_) watcher(index);
  return ENODEV;
}

void Rig::GiveKept(size_t index) {
  if (state_ && state_->Keeps(index)) state_->Give(index, *probes_[index]);
}

size_t Rig::IndexOf(const Probe& probe) const {
  // Matches by address, not by content. A probe that is not in the rig yields probes_.size(),
  // which is no valid index, so callers pass only probes the rig owns.
  const auto it = std::find_if(probes_.begin(), probes_.end(),
                               [&](const std::unique_ptr<Probe>& p) { return p.get() == &probe; });
  return static_cast<size_t>(it - probes_.begin());
}

void Rig::Unplug(Probe& probe) {
  // From here on NativeDevices skips the probe, so native indices of the probes after it move down
  // by one.
  probe.plugged = false;
  probe.opened = false;
  // Pulled out between the boot loader's start and end packets, the probe
  // holds no firmware that runs: it powers up in its boot loader.
  if (probe.update_started && !probe.update_ended) probe.set_mode(ProbeMode::kIap);
  const size_t index = IndexOf(probe);
  for (auto& [owner, watcher] : switch_watchers_) watcher(index);
  // Whatever it held goes back to the folder, as a probe pulled out keeps
  // what its flash had.
  GiveKept(index);
}

void Rig::WatchSwitches(const void* owner, std::function<void(size_t index)> watcher) {
  std::lock_guard lock(mutex_);
  // A second call with the same owner replaces its watcher.
  switch_watchers_[owner] = std::move(watcher);
}

void Rig::UnwatchSwitches(const void* owner) {
  // Watchers run with this mutex held, so once this returns no other thread is still inside the
  // erased one. A watcher must not unregister itself from within its call, because the callers are
  // looping over the map.
  std::lock_guard lock(mutex_);
  switch_watchers_.erase(owner);
}

// A transfer costs its delay and no more: a plain sleep overshoots by the
// kernel's timer slack, which benchmarks would then book to the host side.
void Rig::Delay() {
  // Front ends call this before they take the mutex, so one thread's wait does not hold up
  // transfers on another.
  if (transfer_delay.count() <= 0) return;
  using Clock = std::chrono::steady_clock;
  constexpr auto kSpinMargin = std::chrono::microseconds(150);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + transfer_delay;
  // Sleeps up to the margin and spins through the rest: a delay of 1000 us sleeps until 850 us and
  // spins for the last 150, while one of 100 us only spins.
  if (transfer_delay > kSpinMargin) std::this_thread::sleep_until(deadline - kSpinMargin);
  Clock::time_point now = Clock::now();
  while (now < deadline) now = Clock::now();
  const std::lock_guard lock(mutex_);
  // Adds the time measured, not the time asked for, so an overshoot is still charged to the
  // transfer.
  delayed += now - start;
}

std::string Rig::DeviceFolder() {
  if (folder_.empty()) folder_ = files::MakeTemporaryFolder("lorvex-sim-");
  return folder_;
}

// ---- native driver front end ----------------------------------------------

std::vector<Probe*> Rig::NativeDevices() {
  std::lock_guard lock(mutex_);
  std::vector<Probe*> out;
  for (auto& p : probes_) {
    // The maker's driver sees the probe in RV mode and in its boot loader, and
    // whatever else is bound to it; DAP and HID modes belong to other drivers.
    if (!p->plugged) continue;
    // Native indices count only the probes listed here. With a DAP probe first and an RV probe
    // second, native index 0 is rig index 1, which is why callers use IndexOf before they touch
    // the state folder.
    if (p->mode() == ProbeMode::kRv || p->mode() == ProbeMode::kIap) out.push_back(p.get());
  }
  return out;
}

const char* Rig::NativeDevicePath(uint32_t index) {
  std::lock_guard lock(mutex_);
  const std::vector<Probe*> devices = NativeDevices();
  if (index >= devices.size()) return nullptr;
  const Probe& p = *devices[index];
  if (p.name_missing) return nullptr;
  std::filesystem::path folder = DeviceFolder();
  // The two folder names alone add 281 characters with their separator, past the 259 mark, while
  // each name stays under the 255 bytes that common file systems allow.
  if (p.long_path) {
    folder /= std::string(200, 'd');
    folder /= std::string(80, 'e');
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  const std::filesystem::path path = folder / ("native-" + std::to_string(index));
  std::error_code ignored;
  // The file is rewritten on each call, as the probe behind an index can change. Removing it first
  // also means that path_missing leaves no file from an earlier call.
  std::filesystem::remove(path, ignored);
  if (!p.path_missing) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!p.descriptor_empty) {
      const std::vector<uint8_t> descriptor = DeviceDescriptor(p.vendor_id, p.ProductId());
      file.write(reinterpret_cast<const char*>(descriptor.data()),
                 static_cast<std::streamsize>(descriptor.size()));
    }
  }
  // The map owns the text, so the pointer stays valid when paths for other indices are added, but
  // only until the next call for the same index.
  return (native_paths_[index] = path.string()).c_str();
}

intptr_t Rig::NativeOpen(const std::string& front_end, uint32_t index) {
  std::lock_guard lock(mutex_);
  const std::vector<Probe*> devices = NativeDevices();
  OpenRecord record{front_end, index, false, std::chrono::steady_clock::now()};
  int error = ENODEV;
  if (index < devices.size()) {
    Probe& p = *devices[index];
    // Scripted failures are checked before TakeKept, so a refused open never takes the probe from
    // other processes.
    if (p.open_failures > 0) {
      --p.open_failures;
      error = p.open_failure_errno;
    } else if (const int taken = TakeKept(IndexOf(p)); taken != 0) {
      error = taken;
    } else {
      p.opened = true;
      record.ok = true;
    }
  }
  opens.push_back(record);
  if (!record.ok) {
    // Set last, after the log has grown, because an allocation could change errno.
    errno = error;
    return -1;
  }
  // Shifted by one so that index 0 gives handle 1 and no valid handle is 0.
  return static_cast<intptr_t>(index) + 1;
}

void Rig::NativeClose(uint32_t index) {
  std::lock_guard lock(mutex_);
  closes.push_back(index);
  const std::vector<Probe*> devices = NativeDevices();
  // A probe that switched mode or was unplugged is no longer marked opened and was given back at
  // that moment. The close is logged either way.
  if (index < devices.size() && devices[index]->opened) {
    devices[index]->opened = false;
    GiveKept(IndexOf(*devices[index]));
  }
}

bool Rig::NativeWrite(const std::string& front_end, uint32_t index, uint32_t pipe,
                      const uint8_t* bytes, uint32_t count) {
  Delay();
  std::lock_guard lock(mutex_);
  TransferRecord record{front_end, index, pipe, Direction::kOut, {bytes, bytes + count}, false};
  // Taken before any unplugging, so the index still finds the probe this transfer was meant for.
  const std::vector<Probe*> devices = NativeDevices();
  Probe* p = index < devices.size() ? devices[index] : nullptr;
  const Fault fault = NextTransferFault();
  if (fault == Fault::kUnplug && p != nullptr) Unplug(*p);
  // Any fault at all fails a native write: this link does not tell a time-out or a stall from a
  // plain failure.
  record.ok = fault == Fault::kNone && p != nullptr && p->opened;
  transfers.push_back(record);
  if (record.ok) Deliver(*p, pipe, record.bytes);
  return record.ok;
}

bool Rig::NativeRead(const std::string& front_end, uint32_t index, uint32_t pipe, uint8_t* buffer,
                     uint32_t* length) {
  Delay();
  std::lock_guard lock(mutex_);
  TransferRecord record{front_end, index, pipe, Direction::kIn, {}, false};
  const std::vector<Probe*> devices = NativeDevices();
  Probe* p = index < devices.size() ? devices[index] : nullptr;
  std::optional<std::vector<uint8_t>> reply;
  const Fault fault = NextTransferFault();
  if (fault == Fault::kUnplug && p != nullptr) Unplug(*p);
  // A reply is taken only if the transfer is free of faults, so after a failed read it still waits
  // for the next one.
  if (fault == Fault::kNone && p != nullptr && p->opened && p->answers) reply = p->TakeReply(pipe);
  if (reply) {
    std::vector<uint8_t>& bytes = *reply;
    // *length holds the buffer's size on entry and the byte count on return. What does not fit is
    // lost: a 100-byte reply read with room for 64 delivers 64 and drops 36, unlike on the USB
    // side, where later packets wait.
    uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), *length);
    if (shorten_next_) count = std::min(count, *shorten_next_);
    shorten_next_.reset();
    // An empty reply is a successful read of 0 bytes, and its data pointer may be null, which
    // memcpy must not be given.
    if (count > 0) std::memcpy(buffer, bytes.data(), count);
    *length = count + overstate_next_;
    overstate_next_ = 0;
    // Logs the bytes really copied, so an overstated length shows up only at the caller.
    record.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    record.ok = true;
  }
  transfers.push_back(record);
  return record.ok;
}

}  // namespace lorvex::sim

// ---- USB front end ------------------------------------------------------------

namespace lorvex::sim {

// `probe` is the index in the rig itself, not a place in the native driver's list.
Rig::UsbTransfer Rig::UsbBulkOut(const std::string& front_end, size_t probe, uint8_t endpoint,
                                 const uint8_t* bytes, uint32_t count) {
  Delay();
  std::lock_guard lock(mutex_);
  TransferRecord record{front_end,       static_cast<uint32_t>(probe), endpoint,
                        Direction::kOut, {bytes, bytes + count},       false};
  UsbTransfer transfer;
  switch (NextTransferFault()) {
    case Fault::kFail:
      transfer.outcome = UsbOutcome::kFailed;
      break;
    case Fault::kStall:
      transfer.outcome = UsbOutcome::kStalled;
      break;
    case Fault::kTimeOut:
      transfer.outcome = UsbOutcome::kPending;
      break;
    case Fault::kUnplug:
      // In flight as the probe leaves: the bus ends it as a disconnect does.
      if (probe < probes_.size()) Unplug(*probes_[probe]);
      transfer.outcome = UsbOutcome::kPending;
      break;
    case Fault::kNone:
      transfer = {UsbOutcome::kDone, count, count};
      record.ok = true;
      break;
  }
  transfers.push_back(record);
  // Delivered after logging, so a watcher called for a mode switch already finds the request in
  // the log.
  if (record.ok && probe < probes_.size()) Deliver(*probes_[probe], endpoint, record.bytes);
  return transfer;
}

Rig::UsbTransfer Rig::UsbBulkIn(const std::string& front_end, size_t probe, uint8_t endpoint,
                                uint8_t* buffer, uint32_t space) {
  Delay();
  std::lock_guard lock(mutex_);
  TransferRecord record{front_end, static_cast<uint32_t>(probe), endpoint, Direction::kIn, {},
                        false};
  UsbTransfer transfer;
  const Fault fault = NextTransferFault();
  Probe* p = probe < probes_.size() ? probes_[probe].get() : nullptr;
  if (fault == Fault::kUnplug && p != nullptr) Unplug(*p);
  // Both end before any reply is taken, so the data waits for the next transfer. A time-out or an
  // unplugging skips the loop below instead and stays pending.
  if (fault == Fault::kFail || fault == Fault::kStall) {
    transfer.outcome = fault == Fault::kFail ? UsbOutcome::kFailed : UsbOutcome::kStalled;
    transfers.push_back(record);
    return transfer;
  }
  // The transfer takes packets until one is short (the end of what the probe
  // sent), the space is full, or a packet does not fit the space left. A
  // packet that does not fit is babble: the host keeps what fits and the
  // transfer ends in an error. With nothing more to send, the transfer waits;
  // what arrived so far stays in the buffer for the host to see when it gives
  // up.
  transfer.outcome = UsbOutcome::kPending;
  uint32_t count = 0;
  while (fault == Fault::kNone && p != nullptr && p->answers) {
    std::deque<std::vector<uint8_t>>& packets = p->usb_in_packets[endpoint];
    // Packets left by an earlier transfer go first; a new reply is fetched only when none are
    // left.
    if (packets.empty()) {
      std::optional<std::vector<uint8_t>> reply = p->TakeReply(endpoint);
      if (!reply) break;
      // The limit cuts the whole reply before it is split, not each packet, and is used up even by
      // a reply that was short enough.
      if (shorten_next_ && reply->size() > *shorten_next_) reply->resize(*shorten_next_);
      shorten_next_.reset();
      // A reply of whole packets ends with its last full one; an empty reply
      // is a packet of no bytes.
      size_t at = 0;
      do {
        // A reply of 150 bytes becomes packets of 64, 64 and 22, and one of 128 becomes two of 64.
        const size_t take = std::min<size_t>(kUsbPacketSize, reply->size() - at);
        packets.emplace_back(reply->begin() + static_cast<std::ptrdiff_t>(at),
                             reply->begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
      } while (at < reply->size());
    }
    const std::vector<uint8_t> packet = std::move(packets.front());
    packets.pop_front();
    const auto size = static_cast<uint32_t>(packet.size());
    // count never exceeds space, so the subtraction cannot wrap.
    const uint32_t fits = std::min(size, space - count);
    if (fits > 0) std::memcpy(buffer + count, packet.data(), fits);
    record.bytes.insert(record.bytes.end(), packet.begin(),
                        packet.begin() + static_cast<std::ptrdiff_t>(fits));
    count += fits;
    // With room for 100 and a 150-byte reply, the first packet fits, the second gets 36 bytes in
    // and the transfer overflows at 100. The other 28 bytes of that packet are gone, while the
    // 22-byte packet stays queued.
    if (fits < size) {
      transfer.outcome = UsbOutcome::kOverflow;
      break;
    }
    // A 128-byte reply into 128 bytes of space ends because the space is full. Into 512 it has no
    // short packet to end it, so the loop looks for another reply and, finding none, leaves the
    // transfer pending with 128 bytes arrived.
    if (size < kUsbPacketSize || count == space) {
      transfer.outcome = UsbOutcome::kDone;
      break;
    }
  }
  transfer.count = count;
  transfer.reported = count;
  // Only a completed transfer uses up the overstatement; a pending or overflowing one leaves it
  // for a later read.
  if (transfer.outcome == UsbOutcome::kDone) {
    transfer.reported = count + overstate_next_;
    overstate_next_ = 0;
    record.ok = true;
  }
  transfers.push_back(record);
  return transfer;
}

int Rig::UsbClaim(const std::string& front_end, size_t probe) {
  std::lock_guard lock(mutex_);
  OpenRecord record{front_end, static_cast<uint32_t>(probe), false,
                    std::chrono::steady_clock::now()};
  int error = 0;
  Probe* p = probe < probes_.size() ? probes_[probe].get() : nullptr;
  if (p == nullptr) {
    error = ENODEV;
  } else if (p->usb_claim_fails) {
    error = EBUSY;
  } else if (p->open_failures > 0) {
    --p->open_failures;
    // A return of 0 means success, so a failure scripted without an errno is reported as EBUSY.
    error = p->open_failure_errno != 0 ? p->open_failure_errno : EBUSY;
  } else if (const int taken = TakeKept(probe); taken != 0) {
    error = taken;
  } else {
    p->opened = true;
    record.ok = true;
  }
  opens.push_back(record);
  return error;
}

void Rig::UsbRelease(size_t probe, bool still_held) {
  std::lock_guard lock(mutex_);
  closes.push_back(static_cast<uint32_t>(probe));
  if (probe < probes_.size()) probes_[probe]->opened = still_held;
  // While another handle holds the probe it also stays taken from the state folder; the last
  // release gives it back.
  if (!still_held) GiveKept(probe);
}

}  // namespace lorvex::sim

// ---- hidraw front end ---------------------------------------------------------

namespace lorvex::sim {

Rig::HidOutcome Rig::HidWrite(const std::string& front_end, size_t probe, const uint8_t* bytes,
                              uint32_t count) {
  Delay();
  std::lock_guard lock(mutex_);
  TransferRecord record{front_end,       static_cast<uint32_t>(probe), kHidOutEndpoint,
                        Direction::kOut, {bytes, bytes + count},       false};
  HidOutcome outcome = HidOutcome::kDone;
  switch (NextTransferFault()) {
    // A hidraw write has no stall of its own, so a scripted one ends as a plain failure.
    case Fault::kFail:
    case Fault::kStall:
      outcome = HidOutcome::kFailed;
      break;
    case Fault::kTimeOut:
      outcome = HidOutcome::kStalled;
      break;
    case Fault::kUnplug:
      if (probe < probes_.size()) Unplug(*probes_[probe]);
      outcome = HidOutcome::kFailed;
      break;
    case Fault::kNone:
      record.ok = true;
      break;
  }
  transfers.push_back(record);
  if (!record.ok || probe >= probes_.size()) return outcome;
  // A hidraw node is opened by no call the rig sees, so a kept probe is
  // taken for each report: a switch it makes reaches the folder.
  const bool held = state_ && state_->Holds(probe);
  if (!held && TakeKept(probe) != 0) return outcome;  // busy elsewhere, or gone
  Deliver(*probes_[probe], kHidOutEndpoint, record.bytes);
  // Gives back only what this call took. A probe already held through an open stays held until
  // that open ends.
  if (!held) GiveKept(probe);
  return outcome;
}

std::vector<std::vector<uint8_t>> Rig::HidInputReports(const std::string& front_end, size_t probe) {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<uint8_t>> out;
  if (probe >= probes_.size() || !probes_[probe]->answers) return out;
  // A transfer is counted only once a reply is there, so polling an idle probe does not advance
  // the scripted faults. The reply has left the queue before the fault is known, which is why a
  // fault loses it.
  while (std::optional<std::vector<uint8_t>> reply = probes_[probe]->TakeReply(kHidInEndpoint)) {
    TransferRecord record{
        front_end, static_cast<uint32_t>(probe), kHidInEndpoint, Direction::kIn, {}, false};
    const Fault fault = NextTransferFault();
    if (fault == Fault::kUnplug) {
      transfers.push_back(std::move(record));
      // Replies still queued are not delivered, as the probe has left the bus.
      Unplug(*probes_[probe]);
      break;
    }
    if (fault == Fault::kNone) {
      if (shorten_next_ && *shorten_next_ < reply->size()) reply->resize(*shorten_next_);
      shorten_next_.reset();
      // Copied into the log before the move below empties the reply.
      record.bytes = *reply;
      record.ok = true;
      out.push_back(std::move(*reply));
    }
    transfers.push_back(std::move(record));
  }
  return out;
}

}  // namespace lorvex::sim
