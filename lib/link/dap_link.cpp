// SPDX-License-Identifier: MIT OR Apache-2.0
#include "link/dap_link.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <utility>
#include <vector>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/bus_order.h"
#include "link/usb_ids.h"

namespace lorvex::dap {

namespace {

DapState& State() {
  return Session().dap;
}

bool IsProbe(const libusb_device_descriptor& descriptor) {
  return descriptor.idVendor == usb::kVendorId && descriptor.idProduct == usb::kDapProductId;
}

// The context and list of an earlier enumeration or open. No handle from them
// is open when they are released, so nothing refers to them any more.
void ReleaseContext() {
  DapState& dap = State();
  if (dap.devices != nullptr) libusb_free_device_list(dap.devices, 1);
  dap.devices = nullptr;
  if (dap.context != nullptr) libusb_exit(dap.context);
  dap.context = nullptr;
}

// Where a device sits: its bus number, the ports from the root hub, its
// address.
struct Place {
  uint8_t bus = 0;
  std::array<uint8_t, 8> ports{};
  int tiers = 0;
  uint8_t address = 0;

  explicit Place(libusb_device* device)
      : bus(libusb_get_bus_number(device)), address(libusb_get_device_address(device)) {
    tiers =
        std::max(0, libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size())));
  }
  usb::BusPlace Of() const {
    return {bus, std::span(ports).first(static_cast<size_t>(tiers)), address};
  }
};

// Closes any open probe and replaces the context and list with new ones,
// the list in bus order, the order in which the native driver numbers probes
// too. Returns the number of devices listed, or
// -1 when libusb cannot start.
ssize_t StartOver() {
  Close();
  ReleaseContext();
  DapState& dap = State();
  if (libusb_init(&dap.context) != LIBUSB_SUCCESS) {
    dap.context = nullptr;
    return -1;
  }
  const ssize_t count = libusb_get_device_list(dap.context, &dap.devices);
  if (count < 0) {
    dap.devices = nullptr;
    return count;
  }
  // Each device's place is read once, not at every comparison.
  std::vector<std::pair<Place, libusb_device*>> placed;
  placed.reserve(static_cast<size_t>(count));
  for (ssize_t i = 0; i < count; ++i) placed.emplace_back(Place(dap.devices[i]), dap.devices[i]);
  // The order is total (no two devices share bus, port path and address).
  std::ranges::sort(placed, [](const auto& a, const auto& b) {
    return usb::BusOrderBefore(a.first.Of(), b.first.Of());
  });
  for (ssize_t i = 0; i < count; ++i) dap.devices[i] = placed[static_cast<size_t>(i)].second;
  return count;
}

// A failed transfer's result. A stalled endpoint stays halted until the host
// clears it: it is cleared here, so that the next transfer reaches the probe.
int32_t Failed(libusb_device_handle* handle, unsigned char endpoint, int result) {
  if (result == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle, endpoint);
  return result;
}

// Whatever waits on the reply endpoint: a reply that came after its read
// gave up belongs to that earlier request, not to the next one.
void DropLateReplies(libusb_device_handle* handle) {
  constexpr unsigned int kPauseMs = 100;
  constexpr int kMaxPackets = 1024;
  std::array<unsigned char, 64> packet{};
  for (int n = 0; n < kMaxPackets; ++n) {
    int received = 0;
    const int result = libusb_bulk_transfer(handle, kReplyEndpoint, packet.data(),
                                            static_cast<int>(packet.size()), &received, kPauseMs);
    if (result != LIBUSB_SUCCESS) {
      Failed(handle, kReplyEndpoint, result);
      return;
    }
  }
}

// libusb moves at most INT_MAX bytes in one transfer.
bool FitsTransfer(uint32_t length) {
  return length <= static_cast<uint32_t>(INT_MAX);
}

}  // namespace

bool IsOpen() {
  return State().handle != nullptr;
}

void Close() {
  DapState& dap = State();
  dap.late_reply = false;
  if (dap.handle == nullptr) return;
  // Released first: a kernel driver detached at the claim is bound again only
  // on release. Nothing to release after a claim that failed.
  libusb_release_interface(dap.handle, dap::kInterface);
  libusb_close(dap.handle);
  dap.handle = nullptr;
}

void ReleaseAll() {
  Close();
  ReleaseContext();
}

}  // namespace lorvex::dap

namespace lorvex {

int32_t DapWrite(const uint8_t* buffer, uint32_t* length) {
  DapState& dap = Session().dap;
  libusb_device_handle* handle = dap.handle;
  if (handle == nullptr) return dap::kTransferNoDevice;
  if (buffer == nullptr || length == nullptr || *length == 0 || !dap::FitsTransfer(*length)) {
    return dap::kTransferBadArgument;
  }
  if (dap.late_reply) {
    dap.late_reply = false;
    dap::DropLateReplies(handle);
  }
  int transferred = 0;
  // An OUT transfer only reads the buffer; libusb's prototype is shared with IN.
  const int result =
      libusb_bulk_transfer(handle, dap::kRequestEndpoint, const_cast<uint8_t*>(buffer),
                           static_cast<int>(*length), &transferred, dap::kTimeoutMs);
  if (result != LIBUSB_SUCCESS) return dap::Failed(handle, dap::kRequestEndpoint, result);
  *length = static_cast<uint32_t>(transferred);
  return kOk;
}

int32_t DapRead(uint8_t* buffer, uint32_t* length) {
  libusb_device_handle* handle = Session().dap.handle;
  if (handle == nullptr) return dap::kTransferNoDevice;
  if (buffer == nullptr || length == nullptr || !dap::FitsTransfer(*length)) {
    return dap::kTransferBadArgument;
  }
  int transferred = 0;
  const int result = libusb_bulk_transfer(handle, dap::kReplyEndpoint, buffer,
                                          static_cast<int>(*length), &transferred, dap::kTimeoutMs);
  if (result == LIBUSB_ERROR_TIMEOUT) Session().dap.late_reply = true;
  if (result != LIBUSB_SUCCESS) return dap::Failed(handle, dap::kReplyEndpoint, result);
  // libusb adds up what the system reports without checking it against the
  // space offered; the buffer cannot hold more than was asked for.
  const auto received = static_cast<uint32_t>(transferred < 0 ? 0 : transferred);
  if (received < *length) *length = received;
  return kOk;
}

}  // namespace lorvex

namespace lorvex::dap {

namespace {

bool WriteCommand(const uint8_t* bytes, uint32_t count, bool /*expects_reply*/) {
  uint32_t length = count;
  return DapWrite(bytes, &length) == kOk;
}
bool ReadCommand(uint8_t* buffer, uint32_t space, uint32_t& received) {
  uint32_t length = space;
  if (DapRead(buffer, &length) != kOk) return false;
  received = length;
  return true;
}

}  // namespace

constinit const LinkOps kLinkOps{.is_open = IsOpen,
                                 .write = WriteCommand,
                                 .read = ReadCommand,
                                 .close = Close,
                                 .failed_switch_closes = false};

}  // namespace lorvex::dap

using namespace lorvex;

static int32_t EnumerateDap() {
  LinkSession& session = Session();
  session.link_count = 0;
  const ssize_t listed = dap::StartOver();
  uint32_t count = 0;
  for (ssize_t i = 0; i < listed; ++i) {
    libusb_device* device = session.dap.devices[i];
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) break;
    if (!dap::IsProbe(descriptor)) continue;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) continue;
    libusb_close(handle);
    ++count;
  }
  session.link_count = count;
  return static_cast<int32_t>(count);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnumLink_DAP() {
  return Guarded(0, EnumerateDap);
}

static int32_t OpenDap() {
  LinkSession& session = Session();
  DapState& dap = session.dap;
  const ssize_t listed = dap::StartOver();
  int32_t match = 0;
  for (ssize_t i = 0; i < listed && dap.handle == nullptr; ++i) {
    libusb_device* device = dap.devices[i];
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return kDapNotOpened;
    if (!dap::IsProbe(descriptor)) continue;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) continue;  // not counted
    if (match == session.link_index) {
      dap.handle = handle;
    } else {
      libusb_close(handle);
      ++match;
    }
  }
  if (dap.handle == nullptr) {
    dap::ReleaseAll();
    return kDapNotOpened;
  }
  // Where a kernel driver holds the interface, it gives it up for as long as
  // the link holds it.
  libusb_set_auto_detach_kernel_driver(dap.handle, 1);
  if (libusb_claim_interface(dap.handle, dap::kInterface) == LIBUSB_SUCCESS) return kOk;
  dap::ReleaseAll();
  return kDapNotOpened;
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_OpenDevice_DAP() {
  return Guarded(kDapNotOpened, OpenDap);
}

static int32_t CloseDap() {
  dap::Close();
  return kOk;
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CloseDevice_DAP() {
  return Guarded(kOk, CloseDap);
}
