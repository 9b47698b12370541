// SPDX-License-Identifier: MIT OR Apache-2.0
#include "usb/usb_bus.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvex::sim {

namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
constexpr int kFirstAddress = 2;  // 1 is the root hub's
constexpr int kLastAddress = 127;
// Each probe sits on port 1 of a bus of its own, numbered in the rig's order,
// so that a host that orders devices by bus number sees the rig's order. The
// buses hang off host controllers whose sysfs names run the other way:
// libusb lists devices in the reverse order of their sysfs paths, so it sees
// the rig's order too.
constexpr size_t kHighestHost = 99;
constexpr size_t kHostCount = 90;  // two-digit names sort as numbers do

constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

constexpr auto kPacketSize = static_cast<uint8_t>(kUsbPacketSize);

bool NativeMode(const Probe& probe) {
  return probe.mode() == ProbeMode::kRv || probe.mode() == ProbeMode::kIap;
}

// The endpoints of the interface the firmware serves in the probe's present
// mode, each with the channel its firmware takes it as: the native pipe in RV
// and IAP modes, the endpoint address itself in the others (0: unused).
std::vector<UsbEndpoint> Endpoints(const Probe& probe) {
  if (NativeMode(probe)) return probe.native_endpoints;
  return {{kBulkOutEndpoint, UsbEndpoint::kBulk, kBulkOutEndpoint},
          {kBulkInEndpoint, UsbEndpoint::kBulk, kBulkInEndpoint}};
}

// The number of the interface the firmware serves: a composite device in RV
// and IAP modes lists others before it.
uint8_t FirmwareInterface(const Probe& probe) {
  return NativeMode(probe) ? probe.usb_interfaces_before : 0;
}

// An interface listed before the firmware's: an interrupt IN endpoint and a
// bulk OUT endpoint with no IN of its number, neither served.
std::vector<UsbEndpoint> OtherInterfaceEndpoints(uint8_t number) {
  return {{static_cast<uint8_t>(0x8F - number), UsbEndpoint::kInterrupt, 0},
          {static_cast<uint8_t>(0x0F - number), UsbEndpoint::kBulk, 0}};
}

void AppendInterface(std::vector<uint8_t>& bytes, uint8_t number,
                     const std::vector<UsbEndpoint>& endpoints) {
  bytes.insert(bytes.end(),
               {9, 0x04, number, 0, static_cast<uint8_t>(endpoints.size()), 0xFF, 0, 0, 0});
  for (const UsbEndpoint& endpoint : endpoints) {
    const uint8_t interval = endpoint.type == UsbEndpoint::kInterrupt ? 1 : 0;
    bytes.insert(bytes.end(), {7, 0x05, endpoint.address, endpoint.type, kPacketSize, 0, interval});
  }
}

// The descriptors a probe shows in sysfs and on reads of its node: device,
// then its one configuration with its interfaces and their endpoints.
std::vector<uint8_t> Descriptors(const Probe& probe) {
  std::vector<uint8_t> interfaces;
  const uint8_t firmware = FirmwareInterface(probe);
  for (uint8_t i = 0; i < firmware; ++i) AppendInterface(interfaces, i, OtherInterfaceEndpoints(i));
  AppendInterface(interfaces, firmware, Endpoints(probe));
  std::vector<uint8_t> bytes = DeviceDescriptor(probe.vendor_id, probe.ProductId());
  const auto total = static_cast<uint16_t>(9 + interfaces.size());
  const auto lo = static_cast<uint8_t>(total);
  const auto hi = static_cast<uint8_t>(total >> 8);
  const auto count = static_cast<uint8_t>(firmware + 1);
  bytes.insert(bytes.end(), {9, 0x02, lo, hi, count, 1, 0, 0x80, 50});
  bytes.insert(bytes.end(), interfaces.begin(), interfaces.end());
  return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string Hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// What a record shows of a probe, read under the rig's mutex.
struct Identity {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint32_t generation = 0;
  bool open_fails = false;
  bool node_private = false;
  std::vector<uint8_t> descriptors;
  std::vector<UsbEndpoint> endpoints;
  uint8_t interface = 0;  // the one the firmware serves
  uint8_t interfaces = 1;
};

Identity IdentityOf(const Probe& probe) {
  return {probe.vendor_id,
          probe.ProductId(),
          probe.bus_generation,
          probe.usb_open_fails,
          probe.usb_node_private,
          Descriptors(probe),
          Endpoints(probe),
          FirmwareInterface(probe),
          static_cast<uint8_t>(FirmwareInterface(probe) + 1)};
}

template <typename T>
void Unref(T*& object) {
  if (object != nullptr) g_object_unref(object);
  object = nullptr;
}

}  // namespace

// One device record on the bus and the handler of its node. A record lives as
// long as the bus: a probe that left the bus keeps answering the handles
// opened on it with "no device".
struct UsbDevice {
  struct Client {
    uint32_t epoch = 0;                       // the device's epoch when it opened
    std::deque<UMockdevIoctlData*> reapable;  // completed URBs, oldest first
    std::vector<UMockdevIoctlData*> pending;  // URBs that wait for a discard
    bool claimed = false;                     // holds the firmware's interface
    std::set<unsigned int> others;            // other interfaces it holds
    size_t read_offset = 0;                   // file position of read()
  };

  UsbBus::State* bus = nullptr;
  size_t probe = 0;
  std::string syspath;  // as umockdev names it, "/sys/devices/..."
  std::string devnode;  // as the client opens it, "/dev/bus/usb/..."
  bool present = true;
  // Moves on whenever the probe leaves the bus; clients of an earlier epoch
  // belong to a device that is gone.
  uint32_t epoch = 0;
  uint16_t described_product = 0;
  uint32_t described_generation = 0;
  std::vector<uint8_t> descriptors;    // as described
  std::vector<UsbEndpoint> endpoints;  // as described
  uint8_t interface = 0;               // as described
  uint8_t interfaces = 1;              // as described
  // Endpoints halted by a stall: every transfer on them stalls until the host
  // clears the halt, or the device leaves the bus.
  std::set<uint8_t> halted;
  size_t halts_cleared = 0;
  UMockdevIoctlBase* handler = nullptr;
  std::map<UMockdevIoctlClient*, Client> clients;

  ~UsbDevice() {
    for (auto& [client, state] : clients) Forget(state);
  }

  static void Forget(Client& state) {
    for (auto* urb : state.reapable) g_object_unref(urb);
    for (auto* urb : state.pending) g_object_unref(urb);
    state.reapable.clear();
    state.pending.clear();
  }

  // The URBs still waiting end as they do when a device disconnects.
  void EndPending() {
    for (auto& [client, state] : clients) {
      for (auto* data : state.pending) {
        auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
        urb->status = -ESHUTDOWN;
        urb->actual_length = 0;
        state.reapable.push_back(data);
      }
      state.pending.clear();
    }
  }

  // Whether a client other than `client`, opened on the device as it is now,
  // holds the firmware's interface.
  bool ClaimedByOther(UMockdevIoctlClient* client) const {
    for (const auto& [other, state] : clients) {
      if (other != client && state.claimed && state.epoch == epoch) return true;
    }
    return false;
  }
  // Ends a client's hold on the firmware's interface, if it has one.
  void Release(UMockdevIoctlClient* client, Client& state);
  void ReleaseRequest(UMockdevIoctlClient* client, Client& state, bool gone,
                      UMockdevIoctlData* arg);
  void ClearHalt(UMockdevIoctlClient* client, bool gone, UMockdevIoctlData* arg);

  void HandleIoctl(UMockdevIoctlClient* client);
  void HandleRead(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg);
  void Reap(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg);
  void Discard(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg);
  void Claim(UMockdevIoctlClient* client, bool gone, UMockdevIoctlData* arg);
  void GetDriver(UMockdevIoctlClient* client, bool gone, UMockdevIoctlData* arg);
  void KernelDriverRequest(UMockdevIoctlClient* client, bool gone, UMockdevIoctlData* arg);
  bool KernelDriverHolds() const;
};

struct UsbBus::State {
  Rig& rig;
  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<UsbDevice>> devices;  // every record ever made
  std::map<size_t, UsbDevice*> by_probe;            // the probe's present record
  int next_address = kFirstAddress;

  explicit State(Rig& b) : rig(b) {}

  Probe* ProbeAt(size_t index) { return index < rig.probe_count() ? &rig.probe(index) : nullptr; }

  void Plug(size_t index);
  void Unplug(UsbDevice& device);
  // Writes the probe's present identity into its record.
  void Describe(UsbDevice& device, Identity identity);
  // After a request that may have switched the probe's mode.
  void Follow(UsbDevice& device);
};

namespace {

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  static_cast<UsbDevice*>(user_data)->HandleIoctl(client);
  return TRUE;
}

gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  static_cast<UsbDevice*>(user_data)->HandleRead(client);
  return TRUE;
}

void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* device = static_cast<UsbDevice*>(user_data);
  std::lock_guard lock(device->bus->rig.mutex());
  device->clients[client].epoch = device->epoch;
}

void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* device = static_cast<UsbDevice*>(user_data);
  std::lock_guard lock(device->bus->rig.mutex());
  const auto it = device->clients.find(client);
  if (it == device->clients.end()) return;
  // Closing a node gives up its claim, as the kernel does.
  device->Release(client, it->second);
  UsbDevice::Forget(it->second);
  device->clients.erase(it);
}

void Complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error != nullptr) g_error_free(error);
  return resolved;
}

}  // namespace

void UsbDevice::HandleIoctl(UMockdevIoctlClient* client) {
  std::lock_guard lock(bus->rig.mutex());
  auto [it, fresh] = clients.try_emplace(client);
  if (fresh) it->second.epoch = epoch;
  Client& state = it->second;
  const bool gone = !present || state.epoch != epoch || bus->ProbeAt(probe) == nullptr;
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

  switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(uint32_t));
      if (caps == nullptr) return Complete(client, -1, EFAULT);
      std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
      Complete(client, 0, 0);
      g_object_unref(caps);
      return;
    }
    case USBDEVFS_CLAIMINTERFACE:
      return Claim(client, gone, arg);
    case USBDEVFS_RELEASEINTERFACE:
      return ReleaseRequest(client, state, gone, arg);
    case USBDEVFS_CLEAR_HALT:
      return ClearHalt(client, gone, arg);
    case USBDEVFS_GETDRIVER:
      return GetDriver(client, gone, arg);
    case USBDEVFS_IOCTL:
      return KernelDriverRequest(client, gone, arg);
    case USBDEVFS_SUBMITURB:
      if (gone) return Complete(client, -1, ENODEV);
      return Submit(client, state, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      // Never blocks: a reaper that finds nothing is told to come back.
      if (state.reapable.empty()) return Complete(client, -1, gone ? ENODEV : EAGAIN);
      return Reap(client, state, arg);
    case USBDEVFS_DISCARDURB:
      return Discard(client, state, arg);
    default:
      return Complete(client, -1, ENOTTY);
  }
}

void UsbDevice::Claim(UMockdevIoctlClient* client, bool gone, UMockdevIoctlData* arg) {
  if (gone) return Complete(client, -1, ENODEV);
  UMockdevIoctlData* number = Resolve(arg, 0, sizeof(unsigned int));
  if (number == nullptr) return Complete(client, -1, EFAULT);
  unsigned int interface = 0;
  std::memcpy(&interface, number->data, sizeof interface);
  g_object_unref(number);
  if (interface >= interfaces) return Complete(client, -1, ENOENT);
  Client& state = clients[client];
  if (interface != this->interface) {
    state.others.insert(interface);
    return Complete(client, 0, 0);
  }
  if (KernelDriverHolds()) return Complete(client, -1, EBUSY);
  // Another handle's claim is not refused: a closed handle gives its claim
  // back only when umockdev notices, which may come after the next claim.
  if (state.claimed) return Complete(client, 0, 0);
  const int error = bus->rig.UsbClaim(UsbBus::kFrontEnd, probe);
  state.claimed = error == 0;
  Complete(client, error == 0 ? 0 : -1, error);
}

bool UsbDevice::KernelDriverHolds() const {
  const Probe* p = bus->ProbeAt(probe);
  return !p->kernel_driver.empty() && p->kernel_driver_bound;
}

void UsbDevice::GetDriver(UMockdevIoctlClient* client, bool gone, UMockdevIoctlData* arg) {
  if (gone) return Complete(client, -1, ENODEV);
  UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
  if (data == nullptr) return Complete(client, -1, EFAULT);
  auto* request = reinterpret_cast<usbdevfs_getdriver*>(data->data);
  if (request->interface != interface || !KernelDriverHolds()) {
    g_object_unref(data);
    return Complete(client, -1, ENODATA);
  }
  std::snprintf(request->driver, sizeof request->driver, "%s",
                bus->ProbeAt(probe)->kernel_driver.c_str());
  Complete(client, 0, 0);
  g_object_unref(data);
}

// Detaching and binding again the kernel driver of interface 0.
void UsbDevice::KernelDriverRequest(UMockdevIoctlClient* client, bool gone,
                                    UMockdevIoctlData* arg) {
  if (gone) return Complete(client, -1, ENODEV);
  UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
  if (data == nullptr) return Complete(client, -1, EFAULT);
  usbdevfs_ioctl request{};
  std::memcpy(&request, data->data, sizeof request);
  g_object_unref(data);
  Probe& p = *bus->ProbeAt(probe);
  if (request.ifno != static_cast<int>(interface)) return Complete(client, -1, EINVAL);
  switch (request.ioctl_code) {
    case USBDEVFS_DISCONNECT:
      if (!KernelDriverHolds()) return Complete(client, -1, ENODATA);
      p.kernel_driver_bound = false;
      return Complete(client, 0, 0);
    case USBDEVFS_CONNECT:
      if (!p.kernel_driver.empty()) p.kernel_driver_bound = true;
      return Complete(client, 0, 0);
    default:
      return Complete(client, -1, ENOTTY);
  }
}

void UsbDevice::ReleaseRequest(UMockdevIoctlClient* client, Client& state, bool gone,
                               UMockdevIoctlData* arg) {
  UMockdevIoctlData* number = Resolve(arg, 0, sizeof(unsigned int));
  if (number == nullptr) return Complete(client, -1, EFAULT);
  unsigned int interface = 0;
  std::memcpy(&interface, number->data, sizeof interface);
  g_object_unref(number);
  if (interface == this->interface) {
    if (!state.claimed && !gone) return Complete(client, -1, EINVAL);
    Release(client, state);
  } else if (state.others.erase(interface) == 0 && !gone) {
    return Complete(client, -1, EINVAL);  // not claimed
  }
  Complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
}

// The host's clear of an endpoint's halt (a CLEAR_FEATURE request on the
// control pipe).
void UsbDevice::ClearHalt(UMockdevIoctlClient* client, bool gone, UMockdevIoctlData* arg) {
  if (gone) return Complete(client, -1, ENODEV);
  UMockdevIoctlData* number = Resolve(arg, 0, sizeof(unsigned int));
  if (number == nullptr) return Complete(client, -1, EFAULT);
  unsigned int endpoint = 0;
  std::memcpy(&endpoint, number->data, sizeof endpoint);
  g_object_unref(number);
  const bool known = std::any_of(endpoints.begin(), endpoints.end(),
                                 [&](const UsbEndpoint& e) { return e.address == endpoint; });
  if (!known) return Complete(client, -1, ENOENT);
  halted.erase(static_cast<uint8_t>(endpoint));
  ++halts_cleared;
  Complete(client, 0, 0);
}

void UsbDevice::Release(UMockdevIoctlClient* client, Client& state) {
  if (!state.claimed) return;
  state.claimed = false;
  bus->rig.UsbRelease(probe, present && ClaimedByOther(client));
}

// usbfs nodes read as the device's descriptors, from the file position on.
void UsbDevice::HandleRead(UMockdevIoctlClient* client) {
  std::lock_guard lock(bus->rig.mutex());
  Client& state = clients[client];
  if (!present || state.epoch != epoch) return Complete(client, -1, ENODEV);
  UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
  const size_t offset = std::min(state.read_offset, descriptors.size());
  const size_t count = std::min(descriptors.size() - offset, static_cast<size_t>(buffer->data_len));
  if (count > 0) std::memcpy(buffer->data, descriptors.data() + offset, count);
  state.read_offset = offset + count;
  Complete(client, static_cast<long>(count), 0);
}

void UsbDevice::Submit(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg) {
  UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_urb));
  if (data == nullptr) return Complete(client, -1, EFAULT);
  auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
  const uint8_t endpoint = urb->endpoint;
  const auto route = std::find_if(endpoints.begin(), endpoints.end(), [&](const UsbEndpoint& e) {
    return e.address == endpoint && e.type == UsbEndpoint::kBulk && e.pipe != 0;
  });
  if (urb->type != USBDEVFS_URB_TYPE_BULK || urb->buffer_length < 0 || route == endpoints.end()) {
    g_object_unref(data);
    return Complete(client, -1, EINVAL);
  }
  if (halted.count(endpoint) != 0) {
    // A halted endpoint answers every transfer with a stall at once.
    urb->status = -EPIPE;
    urb->actual_length = 0;
    state.reapable.push_back(data);
    return Complete(client, 0, 0);
  }
  const auto length = static_cast<uint32_t>(urb->buffer_length);
  const auto channel = static_cast<uint8_t>(route->pipe);
  UMockdevIoctlData* buffer = nullptr;
  if (length > 0) {
    buffer = Resolve(data, offsetof(usbdevfs_urb, buffer), length);
    if (buffer == nullptr) {
      g_object_unref(data);
      return Complete(client, -1, EFAULT);
    }
  }
  uint8_t* bytes = buffer != nullptr ? buffer->data : nullptr;
  Rig& rig = bus->rig;
  const Rig::UsbTransfer transfer =
      (endpoint & 0x80) != 0 ? rig.UsbBulkIn(UsbBus::kFrontEnd, probe, channel, bytes, length)
                             : rig.UsbBulkOut(UsbBus::kFrontEnd, probe, channel, bytes, length);
  Unref(buffer);

  urb->actual_length = 0;
  switch (transfer.outcome) {
    case Rig::UsbOutcome::kDone:
      urb->status = 0;
      urb->actual_length = static_cast<int>(transfer.reported);
      break;
    case Rig::UsbOutcome::kFailed:
      urb->status = -EPROTO;
      break;
    case Rig::UsbOutcome::kOverflow:
      urb->status = -EOVERFLOW;
      urb->actual_length = static_cast<int>(transfer.count);
      break;
    case Rig::UsbOutcome::kStalled:
      urb->status = -EPIPE;
      halted.insert(endpoint);
      break;
    case Rig::UsbOutcome::kPending:
      // What arrived before the transfer began to wait is the host's when it
      // gives up on the rest.
      urb->actual_length = static_cast<int>(transfer.count);
      break;
  }
  if (transfer.outcome == Rig::UsbOutcome::kPending) {
    state.pending.push_back(data);
  } else {
    state.reapable.push_back(data);
  }
  // Before the client goes on: once it has its answer, it may enumerate again.
  bus->Follow(*this);
  // Pulled out while the transfer was on its way (a watcher may have seen to
  // the record already): it ends as every other one did.
  if (!present) EndPending();
  Complete(client, 0, 0);
}

void UsbDevice::Reap(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg) {
  UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
  if (slot == nullptr) return Complete(client, -1, EFAULT);
  UMockdevIoctlData* urb = state.reapable.front();
  state.reapable.pop_front();
  umockdev_ioctl_data_set_ptr(slot, 0, urb);
  Complete(client, 0, 0);
  g_object_unref(slot);
  g_object_unref(urb);
}

void UsbDevice::Discard(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg) {
  // The argument is the URB's address in the client, as it was submitted.
  gulong address = 0;
  std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<size_t>(arg->data_len)));
  for (auto it = state.pending.begin(); it != state.pending.end(); ++it) {
    if ((*it)->client_addr != address) continue;
    auto* urb = reinterpret_cast<usbdevfs_urb*>((*it)->data);
    urb->status = -ENOENT;
    state.reapable.push_back(*it);
    state.pending.erase(it);
    return Complete(client, 0, 0);
  }
  Complete(client, -1, EINVAL);  // already complete, or never submitted
}

void UsbBus::State::Describe(UsbDevice& device, Identity identity) {
  const char* path = device.syspath.c_str();
  umockdev_testbed_set_attribute_binary(testbed, path, "descriptors", identity.descriptors.data(),
                                        static_cast<gint>(identity.descriptors.size()));
  umockdev_testbed_set_attribute(testbed, path, "idVendor", (Hex4(identity.vendor) + "\n").c_str());
  umockdev_testbed_set_attribute(testbed, path, "idProduct",
                                 (Hex4(identity.product) + "\n").c_str());
  device.described_product = identity.product;
  device.described_generation = identity.generation;
  device.descriptors = std::move(identity.descriptors);
  device.endpoints = std::move(identity.endpoints);
  device.interface = identity.interface;
  device.interfaces = identity.interfaces;
  device.halted.clear();
}

void UsbBus::State::Follow(UsbDevice& device) {
  Probe* probe = ProbeAt(device.probe);
  if (probe == nullptr || !device.present) return;
  if (!probe->plugged) {
    // Pulled out during a transfer: the kernel ends what is in flight and
    // drops the device's record at once.
    device.present = false;
    ++device.epoch;
    device.EndPending();
    by_probe.erase(device.probe);
    umockdev_testbed_remove_device(testbed, device.syspath.c_str());
    return;
  }
  if (probe->ProductId() == device.described_product &&
      probe->bus_generation == device.described_generation) {
    return;
  }
  // It left the bus and came back as a new device: whoever had it open has
  // lost it.
  ++device.epoch;
  device.EndPending();
  Describe(device, IdentityOf(*probe));
}

void UsbBus::State::Plug(size_t index) {
  if (index >= kHostCount) throw std::length_error("the simulated USB bus has no bus left");
  if (next_address > kLastAddress)
    throw std::length_error("the simulated USB bus ran out of addresses");
  Identity identity;
  int usb_bus = 0;
  {
    std::lock_guard lock(rig.mutex());
    identity = IdentityOf(*ProbeAt(index));
    usb_bus = ProbeAt(index)->usb_bus;
    // Plugged in anew, it has sent nothing yet.
    ProbeAt(index)->usb_in_packets.clear();
  }
  const int address = next_address++;
  char devnode[32];
  const int bus_number = usb_bus != 0 ? usb_bus : static_cast<int>(index) + 1;
  std::snprintf(devnode, sizeof devnode, "bus/usb/%03d/%03d", bus_number, address);
  const std::string bus_name = std::to_string(bus_number);
  const std::string devpath = "/devices/platform/host" + std::to_string(kHighestHost - index) +
                              "/usb" + bus_name + "/" + bus_name + "-1";
  const std::string record = "P: " + devpath + "\n" + "N: " + devnode + "\n" + "E: DEVNAME=/dev/" +
                             devnode + "\n" +
                             "E: DEVTYPE=usb_device\n"
                             "E: DRIVER=usb\n"
                             "E: SUBSYSTEM=usb\n"
                             "A: busnum=" +
                             bus_name + "\\n\n" + "A: devnum=" + std::to_string(address) + "\\n\n" +
                             "A: speed=12\\n\n"
                             "A: bConfigurationValue=1\\n\n"
                             "A: bNumConfigurations=1\\n\n"
                             "H: descriptors=" +
                             Hex(identity.descriptors) + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("umockdev refused a device record: " + message);
  }

  auto device = std::make_unique<UsbDevice>();
  device->bus = this;
  device->probe = index;
  device->syspath = "/sys" + devpath;
  device->devnode = std::string("/dev/") + devnode;
  const bool open_fails = identity.open_fails;
  const bool node_private = identity.node_private;
  Describe(*device, std::move(identity));
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  const std::string root_dir = root;
  g_free(root);
  const std::filesystem::path node = std::filesystem::path(root_dir) / "dev" / devnode;

  if (open_fails) {
    // A directory where the node should be: opening it for reading and
    // writing fails for every user.
    std::error_code ignored;
    std::filesystem::remove(node, ignored);
    std::filesystem::create_directory(node, ignored);
  } else {
    device->handler = umockdev_ioctl_base_new();
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(OnIoctl), device.get());
    g_signal_connect(device->handler, "handle-read", G_CALLBACK(OnRead), device.get());
    g_signal_connect(device->handler, "client-connected", G_CALLBACK(OnConnected), device.get());
    g_signal_connect(device->handler, "client-vanished", G_CALLBACK(OnVanished), device.get());
    if (!umockdev_testbed_attach_ioctl(testbed, device->devnode.c_str(), device->handler, &error)) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      Unref(device->handler);
      throw std::runtime_error("umockdev refused the request handler: " + message);
    }
    std::error_code ignored;
    // umockdev's socket behind the node is plumbing, open to every process;
    // the node's own mode says who may open the device.
    const std::filesystem::path socket =
        std::filesystem::path(root_dir) / "ioctl" / "dev" / devnode;
    std::filesystem::permissions(
        socket, std::filesystem::perms::others_write | std::filesystem::perms::group_write,
        std::filesystem::perm_options::add, ignored);
    std::filesystem::permissions(
        node,
        node_private
            ? std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
            : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_write,
        ignored);
  }
  std::lock_guard lock(rig.mutex());
  by_probe[index] = device.get();
  devices.push_back(std::move(device));
}

void UsbBus::State::Unplug(UsbDevice& device) {
  {
    std::lock_guard lock(rig.mutex());
    device.present = false;
    ++device.epoch;
    device.EndPending();
    by_probe.erase(device.probe);
  }
  umockdev_testbed_remove_device(testbed, device.syspath.c_str());
}

UsbBus::UsbBus(Rig& rig) : state_(std::make_unique<State>(rig)) {
  if (!PreloadActive()) RestartUnderPreload();
  state_->testbed = umockdev_testbed_new();
  // Its records are readable by every user, as /sys and /dev are: a process
  // of another user sees the probes and meets the nodes' own modes. Its top
  // folder is shared as /tmp is, for the event sockets a process makes there
  // when it listens for devices that come and go.
  gchar* root = umockdev_testbed_get_root_dir(state_->testbed);
  std::error_code ignored;
  std::filesystem::permissions(
      root, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ignored);
  g_free(root);
  Refresh();
}

UsbBus::~UsbBus() {
  // Detaching stops the handlers, which take the rig's mutex on the worker
  // thread: the mutex must not be held here.
  for (auto& device : state_->devices) {
    if (device->handler == nullptr) continue;
    umockdev_testbed_detach_ioctl(state_->testbed, device->devnode.c_str(), nullptr);
  }
  // Removes the testbed's folder and stops its worker thread.
  Unref(state_->testbed);
  for (auto& device : state_->devices) Unref(device->handler);
}

void UsbBus::Refresh() {
  State& s = *state_;
  std::vector<size_t> to_plug;
  std::vector<UsbDevice*> to_unplug;
  {
    std::lock_guard lock(s.rig.mutex());
    for (size_t i = 0; i < s.rig.probe_count(); ++i) {
      const auto it = s.by_probe.find(i);
      const bool on_bus = it != s.by_probe.end();
      if (s.rig.probe(i).plugged && !on_bus) to_plug.push_back(i);
      if (!s.rig.probe(i).plugged && on_bus) to_unplug.push_back(it->second);
      if (s.rig.probe(i).plugged && on_bus) s.Follow(*it->second);
    }
    // Probes gone from the rig altogether (a rig reset) leave the bus too.
    for (auto& [index, device] : s.by_probe) {
      if (index >= s.rig.probe_count()) to_unplug.push_back(device);
    }
  }
  for (UsbDevice* device : to_unplug) s.Unplug(*device);
  for (size_t index : to_plug) s.Plug(index);
}

UMockdevTestbed* UsbBus::testbed() const {
  return state_->testbed;
}

std::string UsbBus::RecordPath(size_t probe) const {
  std::lock_guard lock(state_->rig.mutex());
  const auto it = state_->by_probe.find(probe);
  return it != state_->by_probe.end() ? it->second->syspath : std::string();
}

void UsbBus::Follow(size_t probe) {
  std::lock_guard lock(state_->rig.mutex());
  const auto it = state_->by_probe.find(probe);
  if (it != state_->by_probe.end()) state_->Follow(*it->second);
}

std::string UsbBus::DeviceNode(size_t probe) const {
  std::lock_guard lock(state_->rig.mutex());
  const auto it = state_->by_probe.find(probe);
  return it != state_->by_probe.end() ? it->second->devnode : std::string();
}

size_t UsbBus::HaltsCleared(size_t probe) const {
  std::lock_guard lock(state_->rig.mutex());
  const auto it = state_->by_probe.find(probe);
  return it != state_->by_probe.end() ? it->second->halts_cleared : 0;
}

bool UsbBus::PreloadActive() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void UsbBus::RestartUnderPreload() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> words;
  for (size_t start = 0; start < cmdline.size();) {
    const size_t end = cmdline.find('\0', start);
    words.push_back(cmdline.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const char* preload = std::getenv("LD_PRELOAD");
  std::string value = kPreloadLibrary;
  if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
  setenv("LD_PRELOAD", value.c_str(), 1);
  // The preload library comes before the sanitizer runtime; that is expected.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asan_options = asan != nullptr ? asan : "";
  if (asan_options.find("verify_asan_link_order") == std::string::npos) {
    asan_options += std::string(asan_options.empty() ? "" : ":") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
  }
  std::fflush(nullptr);
  execv("/proc/self/exe", argv.data());
  std::perror("restarting under umockdev's preload library");
  std::_Exit(127);
}

}  // namespace lorvex::sim
