// SPDX-License-Identifier: MIT OR Apache-2.0
// The simulated rig: every simulated probe of the process, shared by the
// front ends that stand in for real hardware (the native driver libraries and,
// later, the USB and hidraw devices) and by the tests that configure them.
//
// Shape:
//   Rig     one per process; holds the probes in the order the bus lists
//             them, the scripted faults, the transfer and open logs, and one
//             mutex that every front end takes for each call.
//   Probe     one simulated probe: identity, mode, and the firmware model that
//             turns requests into replies (probe.cpp dispatches by mode; each
//             firmware lives in a file of its own, e.g. rv_firmware.cpp).
//   Front end a thin adapter from one transport's calls to Rig::Transfer...
//             (sim/driver/ for the native link, sim/usb/ for the USB bus and
//             the hidraw nodes). A new front end adds a FrontEnd value and
//             calls the same Rig entry points.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rig/target_state.h"

namespace lorvex::sim {

class StateFolder;

inline constexpr uint16_t kVendorId = 0x1A86;
inline constexpr uint16_t kRvProductId = 0x8010;
inline constexpr uint16_t kHidProductId = 0x8011;
inline constexpr uint16_t kDapProductId = 0x8012;
// The boot loader's own identity; the native driver reaches it like RV mode.
inline constexpr uint16_t kIapProductId = 0x8013;

// Bulk endpoints of interface 0 on the USB bus; the DAP firmware takes its
// requests on the first and answers on the second.
inline constexpr uint8_t kBulkOutEndpoint = 0x02;
inline constexpr uint8_t kBulkInEndpoint = 0x83;
// Every bulk endpoint's packet size on the bus (full speed).
inline constexpr uint32_t kUsbPacketSize = 64;

// The firmware's packet framing: a request starts with 0x81 and a
// confirmation with 0x82; a refusal is 0x81 0x55 0x01 and a reason, 1 when
// the target says no and 2 for a request the firmware does not offer.
inline constexpr uint8_t kRequest = 0x81;
inline constexpr uint8_t kConfirm = 0x82;
inline constexpr uint8_t kRefusal = 0x55;
inline constexpr uint8_t kTargetSaysNo = 1;
inline constexpr uint8_t kNotOffered = 2;

// Interrupt endpoints of the HID interface of a probe in HID mode: output
// reports arrive on the first, input reports leave on the second. Numbered
// apart from the native pipes and the bulk endpoints, so that the transfer
// log keeps them apart.
inline constexpr uint8_t kHidOutEndpoint = 0x04;
inline constexpr uint8_t kHidInEndpoint = 0x84;

// One endpoint of interface 0 as the probe lists it in RV and IAP modes, and
// the native pipe its firmware carries on it (0: none, e.g. an interrupt
// endpoint the firmware never serves).
struct UsbEndpoint {
  uint8_t address = 0;
  uint8_t type = kBulk;  // bmAttributes: 2 bulk, 3 interrupt
  uint32_t pipe = 0;
  static constexpr uint8_t kBulk = 0x02;
  static constexpr uint8_t kInterrupt = 0x03;
};

enum class ProbeMode { kRv, kDap, kHid, kIap };

enum class Direction { kOut, kIn };

struct TransferRecord {
  std::string front_end;  // e.g. "libTamselDll.so"
  uint32_t device = 0;    // index the front end was given
  uint32_t pipe = 0;      // native pipe, or USB endpoint address
  Direction direction = Direction::kOut;
  std::vector<uint8_t> bytes;  // sent, or delivered to the caller
  bool ok = true;
};

struct OpenRecord {
  std::string front_end;
  uint32_t device = 0;
  bool ok = false;
  std::chrono::steady_clock::time_point when;
};

class SIM_API Probe {
 public:
  explicit Probe(ProbeMode mode) : mode_(mode) {}

  // ---- identity and configuration (tests set these directly) ----
  ProbeMode mode() const { return mode_; }
  void set_mode(ProbeMode mode) { mode_ = mode; }
  uint16_t vendor_id = kVendorId;
  std::optional<uint16_t> product_id_override;  // a foreign device
  bool answers = true;                          // false: a device that never replies
  uint16_t ProductId() const;

  // Firmware facts the replies are made of.
  int8_t iap_type = 18;
  int8_t iap_subtype = 0;
  uint8_t model_code = 2;
  uint8_t model_extension = 0;
  // The two version bytes of a version reply; the library reads v1 * 10 + v2.
  uint8_t version_v1 = 2;
  uint8_t version_v2 = 7;

  // ---- listing and open behaviour on the native driver ----
  // The next n opens fail: on the native driver, and on the USB bus the next
  // n claims of interface 0 (with EBUSY where no errno is given).
  int open_failures = 0;
  int open_failure_errno = 0;  // errno those failures leave (0: no reason)
  bool name_missing = false;   // the driver gives no path for this index
  bool long_path = false;      // device path of more than 259 characters
  bool path_missing = false;   // the path names no file
  bool descriptor_empty = false;
  bool opened = false;

  // ---- presence on the USB bus (sim/usb/) ----
  bool plugged = true;          // false: unplugged, on no bus and no driver list;
                                // unplugged mid-update, it comes back in its boot loader
  bool usb_open_fails = false;  // its device node is broken: no process opens it
  // Its device node is root's alone (mode 0600), as on a system without udev
  // rules for the probe: a process of any other user is refused (EACCES).
  // Other nodes are open to every user.
  bool usb_node_private = false;
  // The number of the bus it sits on (0: its place in the rig, from 1). Hosts
  // list devices in the rig's order whatever their bus numbers.
  uint8_t usb_bus = 0;
  bool usb_claim_fails = false;  // interface 0 is held elsewhere
  // A kernel driver bound to interface 0 (empty: none). While bound it holds
  // the interface; a host detaches it and binds it again through the bus.
  std::string kernel_driver;
  bool kernel_driver_bound = true;
  // Counts the times the probe left the bus and came back (mode switches);
  // handles opened before then answer "no device".
  uint32_t bus_generation = 0;
  // Interface 0 in RV and IAP modes, in the order its descriptor lists the
  // endpoints. DAP and HID modes keep bulk OUT 0x02 and bulk IN 0x83.
  std::vector<UsbEndpoint> native_endpoints{
      {0x01, UsbEndpoint::kBulk, 1},
      {0x81, UsbEndpoint::kBulk, 1},
      {0x02, UsbEndpoint::kBulk, 2},
      {0x82, UsbEndpoint::kBulk, 2},
  };
  // Interfaces listed before the one that carries the endpoints above (a
  // composite device), each with endpoints no firmware serves: interface n
  // has n + 1 bulk endpoints of its own, which the host must leave alone.
  uint8_t usb_interfaces_before = 0;
  // Packets of replies on their way to the host over a bulk IN endpoint, by
  // the channel the endpoint carries: what a transfer had no room for waits
  // here for the next one, as it waits on a real endpoint.
  std::map<uint32_t, std::deque<std::vector<uint8_t>>> usb_in_packets;

  // ---- HID mode (sim/usb/hidraw_device.cpp) ----
  // Data bytes of its input and output reports, as its report descriptor
  // declares them; its reports carry no report ID.
  uint32_t hid_input_size = 64;
  uint32_t hid_output_size = 64;
  bool hid_descriptor_unreadable = false;  // the node refuses the descriptor

  // ---- what the firmware does with traffic ----
  // Handles bytes written on a pipe (or endpoint) and queues any replies.
  void HandleWrite(uint32_t pipe, const std::vector<uint8_t>& bytes);
  // The next queued reply on a pipe; nullopt when nothing is waiting.
  std::optional<std::vector<uint8_t>> TakeReply(uint32_t pipe);
  // Tests script the next reply on a pipe: it replaces the model's own reply
  // to the request before it, or comes unasked when the model gives none.
  void ScriptReply(uint32_t pipe, std::vector<uint8_t> bytes);

  // Every request the firmware accepted on pipe 1 (the bulk OUT endpoint in
  // DAP mode, the whole output report in HID mode), in order.
  std::vector<std::vector<uint8_t>> requests;

  // ---- the attached target (RV and DAP modes; target_commands.cpp) ----
  AttachedTarget& target() { return target_; }
  // The next request with this command byte, and this byte 3 when one is
  // given, is refused with `reason` and changes nothing. The firmware's own
  // refusals give reason 1 when the target says no (protected flash, a value
  // it has no use for) and reason 2 for a request it does not offer.
  void RefuseNext(uint8_t command, std::optional<uint8_t> sub_command, uint8_t reason);
  // Faults in the data stream of the next memory read, its blocks counted
  // from 1. `count` empty reads (0 bytes) come before block `block`:
  void EmptyReadsBeforeBlock(int block, int count);
  // block `block` carries only its first `count` bytes:
  void ShortenBlock(int block, uint32_t count);
  // the stream stops after `blocks` blocks and every later read is empty,
  // until the next request.
  void EndStreamAfter(int blocks);

  // ---- downloads (RV and DAP modes; download_firmware.cpp) ----
  // false: every download step is confirmed and every status reports
  // success, without a loader being placed or run or the flash touched, so
  // that a benchmark times the host side alone. Requests are checked as
  // usual. Without target models (kTargetModels) no loader ever runs.
  bool run_loaders = kTargetModels;
  // The next loader upload: its byte at `offset`, counted from the first
  // loader byte the host sends (in DAP mode from the first code byte after
  // the descriptor table), arrives XORed with `xor_mask`.
  void CorruptLoaderByte(uint32_t offset, uint8_t xor_mask);
  // The next data phase, its statuses counted from 1: status `n` never comes
  // (a read finds nothing waiting) while the probe goes on with the data;
  void StallStatus(int n);
  // status `n` is a refusal with `reason` in its place, and the data phase
  // ends there.
  void RefuseStatus(int n, uint8_t reason);

  // ---- boot loader (pipe 2, in RV mode and in IAP mode) ----
  // The firmware received by the last update, each byte at its offset.
  std::vector<uint8_t> firmware;
  bool update_started = false;
  bool update_ended = false;  // the end packet came; the probe restarts in RV mode
  // Status replies of an update are counted from 1 (the start packet's), then
  // one per chunk, write and verify passes alike.
  int status_replies = 0;
  int reject_status = 0;  // the n-th status is a rejection (0x00 0x01)
  int empty_status = 0;   // the n-th status read succeeds with no bytes

 private:
  void HandleRvCommand(const std::vector<uint8_t>& request);
  void HandleDapCommand(const std::vector<uint8_t>& request);
  void HandleHidCommand(const std::vector<uint8_t>& report);
  void HandleBootLoader(const std::vector<uint8_t>& packet);
  // The requests of both firmwares that reach the target; false for one that
  // the firmware of that mode does not offer.
  bool HandleTargetCommand(const std::vector<uint8_t>& request, bool dap);
  bool HandleTargetOption(const std::vector<uint8_t>& request, bool dap);
  bool StartMemoryStream(uint8_t sub_command, bool dap);
  // The download requests, and the writes that carry a loader or an image
  // rather than a request; false for anything else.
  bool HandleDownloadCommand(const std::vector<uint8_t>& request, bool dap);
  bool TakeDownloadBytes(const std::vector<uint8_t>& bytes, bool dap);
  friend class DownloadFirmware;
  // A scripted refusal for this request, queued on `pipe`; false when none.
  bool TakeScriptedRefusal(const std::vector<uint8_t>& request, uint32_t pipe);
  std::optional<std::vector<uint8_t>> NextStreamReply();
  void ReplyStatus(bool accepted);
  void Reply(uint32_t pipe, std::vector<uint8_t> bytes);
  // A mode switch: the probe leaves the bus and comes back in the new mode.
  void SwitchMode(ProbeMode mode);

  ProbeMode mode_;
  std::map<uint32_t, std::deque<std::vector<uint8_t>>> replies_;
  std::map<uint32_t, std::deque<std::vector<uint8_t>>> scripted_;
  uint32_t start_offset_ = 0;  // from the start packet
  uint32_t next_offset_ = 0;   // where the boot loader expects the next chunk
  uint8_t pass_kind_ = 0;

  AttachedTarget target_;
  struct ScriptedRefusal {
    uint8_t command;
    std::optional<uint8_t> sub_command;
    uint8_t reason;
  };
  std::vector<ScriptedRefusal> refusals_;
  struct StreamFaults {
    std::map<int, int> empty_before;
    std::map<int, uint32_t> short_blocks;
    std::optional<int> end_after;
  };
  StreamFaults next_stream_faults_;
  struct Window {
    uint32_t address;
    uint32_t length;
  };
  std::optional<Window> window_;  // announced, not yet started
  struct MemoryStream {
    uint32_t pipe;
    uint32_t address;
    uint32_t remaining;
    int block;        // the next block's number, from 1
    bool end_status;  // the DAP firmware closes the stream with a status
    StreamFaults faults;
  };
  std::optional<MemoryStream> stream_;

  struct DownloadFaults {
    std::map<uint32_t, uint8_t> loader_xor;  // by loader byte offset
    std::set<int> stalled_statuses;
    std::map<int, uint8_t> refused_statuses;  // the refusal's reason
  };
  DownloadFaults next_download_faults_;
  struct DownloadState {
    enum class Phase { kIdle, kLoader, kTable, kCode, kData };
    Phase phase = Phase::kIdle;
    std::optional<Window> region;  // RV mode; DAP mode shares window_
    std::vector<uint8_t> loader;   // the upload so far
    std::array<uint32_t, 11> table{};
    // The chip (AttachedTarget::attachments) for which a loader was placed.
    std::optional<uint32_t> loader_attachment;
    // The data phase.
    uint8_t operation = 0;
    Window image{};
    uint32_t received = 0;  // image bytes, padding of the last packet left out
    uint32_t done = 0;      // image bytes handed to the loader
    std::vector<uint8_t> pending;
    uint32_t packets = 0;
    int statuses = 0;
    bool prepared = false;     // unlock or initialise has run
    bool whole_erase = false;  // DAP mode: program after a whole erase
    bool failed = false;
    DownloadFaults faults;
  };
  DownloadState download_;
};

class SIM_API Rig {
 public:
  // The process-wide rig. On first use it is configured from the
  // environment (see ConfigureFromEnvironment).
  static Rig& Instance();

  // Empties the rig: no probes, no faults, empty logs.
  void Reset();
  // LORVEX_SIM_PROBES (default 1), LORVEX_SIM_MODE ("rv", "dap", "hid",
  // "iap"; default rv), LORVEX_SIM_IAP_TYPE (default 18),
  // LORVEX_SIM_DELAY_US (per-transfer delay, default 0),
  // LORVEX_SIM_CHIP_TYPE (the attached chip's type, default 5) and
  // LORVEX_SIM_CHIP_ID (its four ID bytes as 8 hex digits, first byte first;
  // default: an ID that the chip type's family knows); for tools run as child
  // processes, LORVEX_SIM_FAIL_TRANSFER (the n-th transfer fails),
  // LORVEX_SIM_UNPLUG_TRANSFER (the probe leaves the bus at the n-th
  // transfer, as UnplugAtTransfer) and LORVEX_SIM_OPEN_ERRNO (every open of a
  // probe fails with this errno).
  // With LORVEX_SIM_STATE naming a folder, the probes live there, shared
  // with every process that names it (rig_state.h): the first one writes
  // them as configured here, later ones take them from the folder.
  void ConfigureFromEnvironment();

  Probe& AddProbe(ProbeMode mode = ProbeMode::kRv);
  Probe& AddForeignDevice(uint16_t vendor_id, uint16_t product_id);
  Probe& probe(size_t i) { return *probes_.at(i); }
  size_t probe_count() const { return probes_.size(); }

  // ---- scripted faults, counted over every front end ----
  // The n-th transfer from now (1 = the next) fails.
  void FailTransfer(int n) { fail_at_.push_back(transfer_count_ + n); }
  // The n-th transfer from now never completes: the USB bus leaves it pending
  // until the host gives up; the native driver reports it failed.
  void TimeOutTransfer(int n) { time_out_at_.push_back(transfer_count_ + n); }
  // The probe that the n-th transfer from now is for leaves the bus as that
  // transfer starts (plugged becomes false), so the transfer never completes
  // and the probe is listed nowhere until a test plugs it in again.
  void UnplugAtTransfer(int n) { unplug_at_.push_back(transfer_count_ + n); }
  // The n-th transfer from now halts its endpoint: it ends in a stall, and so
  // does every later transfer on that endpoint until the host clears the halt
  // (the USB bus only).
  void StallTransfer(int n) { stall_at_.push_back(transfer_count_ + n); }
  // The next read delivers at most `count` bytes.
  void ShortenNextReply(uint32_t count) { shorten_next_ = count; }
  // The n-th transfer from now, a read, delivers at most `count` bytes.
  void ShortenReplyAt(int n, uint32_t count) { shorten_at_[transfer_count_ + n] = count; }
  // The next successful read reports `extra` more bytes than it delivered.
  void OverstateNextReply(uint32_t extra) { overstate_next_ = extra; }
  // A read that finds no reply waiting fails as a time-out would; a scripted
  // empty reply is a read that succeeds with 0 bytes.
  std::chrono::microseconds transfer_delay{0};
  // The time the delays above actually took, summed: what the transfers cost
  // by themselves, for benchmarks that set the host's time against it.
  std::chrono::nanoseconds delayed{0};

  // ---- logs ----
  std::vector<TransferRecord> transfers;
  std::vector<OpenRecord> opens;
  std::vector<uint32_t> closes;  // device index of every driver close
  std::vector<TransferRecord> TransfersOn(uint32_t pipe, Direction direction) const;

  // ---- native driver front end ----
  // Probes the native driver lists, in bus order.
  std::vector<Probe*> NativeDevices();
  // Path of a file holding the 18-byte device descriptor; nullptr when the
  // driver lists no device at that index.
  const char* NativeDevicePath(uint32_t index);
  // The driver's open: a handle, or -1 with errno set as the probe says.
  intptr_t NativeOpen(const std::string& front_end, uint32_t index);
  void NativeClose(uint32_t index);
  bool NativeWrite(const std::string& front_end, uint32_t index, uint32_t pipe,
                   const uint8_t* bytes, uint32_t count);
  bool NativeRead(const std::string& front_end, uint32_t index, uint32_t pipe, uint8_t* buffer,
                  uint32_t* length);

  // ---- USB front end (sim/usb/) ----
  // Bulk transfers on a probe's endpoints, by the probe's index in the rig.
  // `endpoint` is the endpoint address in DAP and HID modes and the native
  // pipe the endpoint carries in RV and IAP modes; the transfer log records
  // it as `pipe`.
  enum class UsbOutcome {
    kDone,      // `count` bytes moved; an IN transfer reports `reported`
    kFailed,    // a scripted failure: the transfer ends in an error
    kPending,   // it never completes (no reply, or a scripted time-out)
    kOverflow,  // a packet did not fit the space left: `count` bytes arrived
    kStalled,   // the endpoint halted (a scripted stall)
  };
  struct UsbTransfer {
    UsbOutcome outcome = UsbOutcome::kFailed;
    uint32_t count = 0;
    uint32_t reported = 0;
  };
  UsbTransfer UsbBulkOut(const std::string& front_end, size_t probe, uint8_t endpoint,
                         const uint8_t* bytes, uint32_t count);
  UsbTransfer UsbBulkIn(const std::string& front_end, size_t probe, uint8_t endpoint,
                        uint8_t* buffer, uint32_t space);
  // A claim of interface 0: the open of a USB handle, logged in `opens`. 0, or
  // the errno the claim fails with.
  int UsbClaim(const std::string& front_end, size_t probe);
  // Its release, or the end of the handle that held it: logged in `closes`.
  // The probe stays opened while `still_held` (another handle holds it).
  void UsbRelease(size_t probe, bool still_held);

  // ---- hidraw front end (sim/usb/hidraw_device.cpp) ----
  // An output report on its way to a probe in HID mode, as it goes on the
  // wire (a report ID of 0 is not sent). The transfer log records it on
  // kHidOutEndpoint.
  enum class HidOutcome {
    kDone,
    kFailed,   // a scripted failure: the write ends in an error at once
    kStalled,  // a scripted time-out: the device never takes the report
  };
  HidOutcome HidWrite(const std::string& front_end, size_t probe, const uint8_t* bytes,
                      uint32_t count);
  // The input reports the probe sends, oldest first. Each is a transfer on
  // kHidInEndpoint: a scripted failure or time-out loses it.
  std::vector<std::vector<uint8_t>> HidInputReports(const std::string& front_end, size_t probe);

  // ---- mode switches ----
  // A front end that presents probes on a bus of its own follows a probe
  // that switched its mode through any front end: after a request left probe
  // `index` in a new mode, `watcher` is called on the requesting thread with
  // the mutex held. One watcher per owner.
  void WatchSwitches(const void* owner, std::function<void(size_t index)> watcher);
  void UnwatchSwitches(const void* owner);

  std::recursive_mutex& mutex() { return mutex_; }

  ~Rig();

 private:
  Rig();
  enum class Fault { kNone, kFail, kTimeOut, kUnplug, kStall };
  Fault NextTransferFault();
  void Delay();
  std::string DeviceFolder();
  // Hands a request to the probe and tells the watchers if it switched mode.
  void Deliver(Probe& probe, uint32_t pipe, const std::vector<uint8_t>& bytes);
  // With a state folder, a front end's open takes the probe for this process
  // and brings it up to the folder's state: 0, EBUSY while another process
  // has it open, or ENODEV when another process switched its mode since this
  // one listed it (it left this process's bus). Its close gives it back.
  int TakeKept(size_t index);
  void GiveKept(size_t index);
  size_t IndexOf(const Probe& probe) const;
  // The probe leaves the bus; the watchers learn of it as of a switch.
  void Unplug(Probe& probe);

  std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<Probe>> probes_;
  std::vector<int> fail_at_;
  std::vector<int> time_out_at_;
  std::vector<int> unplug_at_;
  std::vector<int> stall_at_;
  std::map<int, uint32_t> shorten_at_;
  int transfer_count_ = 0;
  std::optional<uint32_t> shorten_next_;
  uint32_t overstate_next_ = 0;
  std::string folder_;                            // private temporary folder
  std::map<uint32_t, std::string> native_paths_;  // stable storage for returned paths
  std::map<const void*, std::function<void(size_t)>> switch_watchers_;
  std::unique_ptr<StateFolder> state_;  // LORVEX_SIM_STATE; null: the rig is this process's
};

// An 18-byte USB device descriptor for the given IDs.
SIM_API std::vector<uint8_t> DeviceDescriptor(uint16_t vendor_id, uint16_t product_id);

}  // namespace lorvex::sim
