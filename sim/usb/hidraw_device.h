// SPDX-License-Identifier: MIT OR Apache-2.0
// The simulated probes in HID mode as hidraw devices, so that the system's
// hidapi (hidraw backend) reaches them unchanged, from its udev enumeration to
// its reads and writes on the node.
//
// Records. A probe in HID mode gets three records under its device record on
// the USB bus (UsbBus): interface 0 (class 3, bound to usbhid), the HID device
// "0003:VVVV:PPPP.NNNN" with HID_ID, HID_NAME and HID_UNIQ in its uevent (the
// enumeration skips a HID device that lacks any of the three) and its
// report_descriptor attribute, and the hidraw device with its node
// /dev/hidrawN and its `device` link to the HID device (the enumeration reads
// the IDs through it when it filters by them). They go when the probe leaves
// HID mode, its node included, and
// each return gets new ones with a new N, as a replugged device does.
//
// The node. umockdev backs a node that has no contents with a pty, and this
// bus attaches a request handler (UMockdevIoctlBase) to it:
//   - the report-descriptor requests (HIDIOCGRDESCSIZE, HIDIOCGRDESC) are
//     answered from the probe's report layout (Probe::hid_input_size,
//     hid_output_size: byte fields, no report IDs);
//   - writes are taken by the handler (handle-write) and go to the probe
//     through Rig::HidWrite. As usbhid does, a write of fewer than 2 bytes is
//     refused and a report ID of 0 is not sent, so the transfer log shows the
//     report as it goes on the wire;
//   - reads are left to the pty (the handler does not take them): each input
//     report the probe sends (Rig::HidInputReports) is written whole, padded
//     to its report size, into the pty's other side, so hidapi's poll and read
//     see it exactly when the device has sent it, and a read with no report
//     waiting times out as on a real node.
// Handles opened before the probe left HID mode answer "no device" to every
// request the handler takes.
//
// Faults, from the rig's scripts (counted over every front end): a failed
// write ends at once in an error; a timed-out write is never taken by the
// device and holds its writer until the stall time has passed, then ends in
// a time-out, as the kernel's USB layer ends it; a failed or timed-out input
// report is lost; a probe that does not answer sends nothing. Probe::
// hid_descriptor_unreadable makes the node refuse the descriptor.
//
// Order: udev, and so hidapi, lists hidraw devices by sysfs path; ListOrder
// gives the probes in that order.
//
// Mode switches: the bus watches the rig, so a probe that switches into or
// out of HID mode through any front end (the native driver, the USB bus or a
// node of this bus) gets or loses its records before the request that made
// it switch returns, and its USB record is described anew too.
//
// While this bus lives, bring the buses in line with the rig through
// Refresh, not UsbBus::Refresh: records under a USB record must go before
// it. Destroy this bus before the USB bus. The handlers run on umockdev's
// worker thread and take Rig::mutex() for every request.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "usb/usb_bus.h"

namespace lorvex::sim {

class HidrawBus {
 public:
  // Name of this front end in the transfer log.
  static constexpr const char* kFrontEnd = "hidraw";

  explicit HidrawBus(UsbBus& usb, Rig& rig = Rig::Instance());
  ~HidrawBus();
  HidrawBus(const HidrawBus&) = delete;
  HidrawBus& operator=(const HidrawBus&) = delete;

  // Brings the USB bus and the hidraw devices in line with the rig. Call it
  // after configuring probes, while no library call is in progress.
  void Refresh();

  // The probes that have a hidraw device, in the order hidapi lists them.
  std::vector<size_t> ListOrder() const;

  // Whether the handles open on hidraw nodes, present or gone, come to
  // `count` within `limit`. umockdev learns of opens and closes on its own
  // thread, a little after the caller made them.
  bool OpenHandlesSettleAt(size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

  // How long a stalled write holds its writer before it ends in a time-out.
  // The kernel's USB layer waits 5 s; the default is past the library's
  // limit of 1 s but keeps tests short.
  void SetStallTime(std::chrono::milliseconds stall);

  // The bus's own records, opaque outside hidraw_device.cpp.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lorvex::sim
