// SPDX-License-Identifier: MIT OR Apache-2.0
// The simulated USB bus: every probe of the rig presented to this process
// as a USB device, so that the system's libusb reaches it through its usual
// device nodes. umockdev supplies the sysfs records and device nodes; the
// usbfs requests on a node are answered here from the rig.
//
// Each probe gets a device record (sysfs attributes and the `descriptors`
// file: its device descriptor, one configuration, its interfaces with their
// endpoints) and a device node whose reads and ioctls this bus answers: reads
// give the descriptors, as usbfs nodes do; the ioctls are capabilities, claim
// and release of interfaces (the firmware's interface logged as opens and
// closes), URB submit, reap and discard, clearing an endpoint's halt, and the
// kernel-driver requests (which driver is bound, detach, bind again). Bulk
// transfers go to Rig::UsbBulkOut and Rig::UsbBulkIn, so the probe's firmware
// model answers them and the transfer log records them.
//
// Endpoints: in DAP and HID modes bulk OUT 0x02 and bulk IN 0x83 on
// interface 0, taken by their addresses. In RV and IAP modes the probe's
// `native_endpoints` (by default pipe 1 on 0x01/0x81 and pipe 2 on
// 0x02/0x82), each taken as the native pipe it carries, so that the native
// firmware model answers them as it answers the native driver; a composite
// probe (`usb_interfaces_before`) lists interfaces of no use to the host
// before them. Every bulk endpoint has packets of kUsbPacketSize bytes.
//
// What the bus holds to as a real one does:
// - Packet boundaries. A reply goes out as packets, the last one short (an
//   empty reply is one empty packet; one of whole packets ends with its last
//   full one). An IN transfer ends at a short packet or when its buffer is
//   full; what the probe sent beyond a full buffer waits for the next
//   transfer. A packet larger than the space left overflows the transfer. A
//   transfer that runs out of packets waits, and what had arrived is the
//   host's when it gives up.
// - Halts. A stalled endpoint (Rig::StallTransfer) stalls every transfer
//   until the host clears its halt.
// - Access. A node is open to every user, but a probe's with
//   `usb_node_private` is root's alone; the records are readable by all.
//
// Faults, from the probe's settings: a broken node that no one opens
// (usb_open_fails), a claim that fails (usb_claim_fails, the next
// `open_failures` claims, or a kernel driver still bound), failed and
// timed-out transfers and short replies (the rig's faults), a probe that
// leaves the bus (plugged = false, then Refresh), and a probe that switches
// mode: it leaves the bus and comes back at once with its new product ID, and
// handles opened before then answer "no device".
//
// Order: each probe sits on a bus of its own, numbered in the rig's order
// unless the probe names its bus (usb_bus), and libusb lists the devices in
// the order of the rig, whatever their bus numbers.
//
// The process must run with umockdev's preload library; constructing a bus
// without it restarts the process under it (see RestartUnderPreload), so a
// test never reaches the machine's real USB devices. The request handler runs
// on a worker thread and takes Rig::mutex() for every request; do not hold
// that mutex while calling into libusb.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "rig/rig.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace lorvex::sim {

class UsbBus {
 public:
  // Name of this front end in the transfer log.
  static constexpr const char* kFrontEnd = "usb";

  explicit UsbBus(Rig& rig = Rig::Instance());
  ~UsbBus();
  UsbBus(const UsbBus&) = delete;
  UsbBus& operator=(const UsbBus&) = delete;

  // Brings the bus in line with the rig: plugs probes added or plugged in
  // since, unplugs those no longer plugged, and describes anew those whose
  // identity changed. Call it after configuring probes, while no library
  // call is in progress.
  void Refresh();

  // ---- for the hidraw nodes, which hang under this bus's records ----
  UMockdevTestbed* testbed() const;
  // The sysfs path of the probe's record ("/sys/devices/..."), empty while
  // the probe is off the bus.
  std::string RecordPath(size_t probe) const;
  // Describes the probe anew if it switched modes through another front end
  // since. Takes Rig::mutex().
  void Follow(size_t probe);
  // The device node of a probe on the bus, "/dev/bus/usb/BBB/DDD"; empty when
  // the probe is not on the bus.
  std::string DeviceNode(size_t probe) const;
  // The clear-halt requests the probe's endpoints have had since it last came
  // on the bus, by any handle.
  size_t HaltsCleared(size_t probe) const;

  // Whether this process runs with umockdev's preload library.
  static bool PreloadActive();
  // Runs this program again from the start with the preload library added;
  // does not return.
  [[noreturn]] static void RestartUnderPreload();

  // The bus's own records, opaque outside usb_bus.cpp.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lorvex::sim
