// The driver library for real probes on Linux, over libusb. Built twice from
// this one source, as libTamselDll.so and libVantrelDll.so; each loaded copy
// keeps its own state, and releases every probe it holds when it is unloaded.
#include "driver.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "probe_ids.h"

namespace lorvex::driver {
namespace {

constexpr unsigned int kDefaultTimeoutMs = 1500;
constexpr uint32_t kPipeCount = 2;
constexpr uint32_t kDescriptorLength = 18;
constexpr int kMaxTiers = 7;  // ports between a root hub and any device

int ErrnoOf(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return ENODEV;
    case LIBUSB_ERROR_BUSY:
      return EBUSY;
    case LIBUSB_ERROR_TIMEOUT:
      return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW:
      return EOVERFLOW;
    case LIBUSB_ERROR_PIPE:
      return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED:
      return EINTR;
    case LIBUSB_ERROR_NO_MEM:
      return ENOMEM;
    case LIBUSB_ERROR_INVALID_PARAM:
      return EINVAL;
    default:
      return EIO;
  }
}

struct ContextDeleter {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
// Each listing and each open probe has a libusb context of its own. A context
// hears of devices that come and go (a probe that switches modes leaves the
// bus and comes back as another device) through hot-plug events that arrive
// in their own time; a new context sees the bus as it stands.
using Context = std::unique_ptr<libusb_context, ContextDeleter>;

Context NewContext() {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != LIBUSB_SUCCESS) return nullptr;
  return Context(context);
}

struct DeviceListDeleter {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListDeleter>;

struct ConfigDeleter {
  void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};

// A probe on the bus and where it sits.
struct Located {
  libusb_device* device = nullptr;
  uint8_t bus = 0;
  std::array<uint8_t, kMaxTiers> ports{};
  int tiers = 0;
  uint8_t address = 0;

  std::span<const uint8_t> PortPath() const {
    return std::span(ports).first(static_cast<size_t>(tiers));
  }
};

// Port paths do not change while a probe stays plugged in, even when it
// switches modes and comes back with another address, so index 0 stays the
// same probe.
bool InBusOrder(const Located& a, const Located& b) {
  if (a.bus != b.bus) return a.bus < b.bus;
  if (!std::ranges::equal(a.PortPath(), b.PortPath())) {
    return std::ranges::lexicographical_compare(a.PortPath(), b.PortPath());
  }
  return a.address < b.address;
}

std::vector<uint16_t> ProductIds() {
  std::vector<uint16_t> ids(std::begin(kProductIds), std::end(kProductIds));
  const char* setting = std::getenv(kExtraProductIdsSetting);
  if (setting == nullptr) return ids;
  std::string_view rest(setting);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.starts_with("0x") || item.starts_with("0X")) item.remove_prefix(2);
    uint16_t id = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), id, 16);
    // An entry that is not one whole 16-bit hex number names no device.
    if (!item.empty() && error == std::errc() && end == item.data() + item.size()) {
      ids.push_back(id);
    }
  }
  return ids;
}

// The probes on the bus in bus order; `list` keeps their devices alive.
std::vector<Located> ListProbes(libusb_context* context, DeviceList& list) {
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(context, &devices);
  if (count < 0) return {};
  list.reset(devices);
  const std::vector<uint16_t> products = ProductIds();
  std::vector<Located> probes;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS) continue;
    if (descriptor.idVendor != kVendorId ||
        std::ranges::find(products, descriptor.idProduct) == products.end()) {
      continue;
    }
    Located probe;
    probe.device = devices[i];
    probe.bus = libusb_get_bus_number(devices[i]);
    probe.address = libusb_get_device_address(devices[i]);
    probe.tiers = std::max(
        0, libusb_get_port_numbers(devices[i], probe.ports.data(), static_cast<int>(kMaxTiers)));
    probes.push_back(probe);
  }
  std::ranges::sort(probes, InBusOrder);
  return probes;
}

struct Pipe {
  uint8_t out = 0;
  uint8_t in = 0;
  uint32_t in_packet = 1;  // packet size of the IN endpoint
};

struct OpenProbe {
  Context context;  // outlives the handle below
  libusb_device_handle* handle = nullptr;
  int interface = 0;
  bool claimed = false;
  std::array<Pipe, kPipeCount> pipes{};
  uint32_t pipe_count = 0;
  // Reads of a space that is not whole packets land here first.
  std::vector<uint8_t> bounce;

  OpenProbe() = default;
  OpenProbe(const OpenProbe&) = delete;
  OpenProbe& operator=(const OpenProbe&) = delete;
  ~OpenProbe() {
    if (handle == nullptr) return;
    // Released explicitly: a kernel driver detached at the claim is bound
    // again only on release.
    if (claimed) libusb_release_interface(handle, interface);
    libusb_close(handle);
  }
};

// Pipes are the bulk OUT/IN pairs of the first interface, paired in the order
// its descriptor lists them: the n-th OUT with the n-th IN.
bool ReadPipes(libusb_device* device, OpenProbe& probe) {
  libusb_config_descriptor* raw = nullptr;
  if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS &&
      libusb_get_config_descriptor(device, 0, &raw) != LIBUSB_SUCCESS) {
    return false;
  }
  const std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
  if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0) return false;
  const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
  probe.interface = interface.bInterfaceNumber;
  uint32_t outs = 0;
  uint32_t ins = 0;
  for (uint8_t i = 0; i < interface.bNumEndpoints; ++i) {
    const libusb_endpoint_descriptor& endpoint = interface.endpoint[i];
    if ((endpoint.bmAttributes & 0x03) != LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK) continue;
    if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
      if (ins == kPipeCount) continue;
      probe.pipes[ins].in = endpoint.bEndpointAddress;
      probe.pipes[ins].in_packet = std::max(1u, endpoint.wMaxPacketSize & 0x7FFu);
      ++ins;
    } else {
      if (outs == kPipeCount) continue;
      probe.pipes[outs++].out = endpoint.bEndpointAddress;
    }
  }
  probe.pipe_count = std::min(outs, ins);
  return probe.pipe_count > 0;
}

enum class Direction { kWrite, kRead };

class Driver {
 public:
  // Each returns 0 or the errno that says why it failed.
  int Open(uint32_t index) {
    std::lock_guard lock(mutex_);
    // Opened again, the index may stand for another device by now: start
    // afresh.
    open_.erase(index);
    auto probe = std::make_unique<OpenProbe>();
    probe->context = NewContext();
    if (probe->context == nullptr) return EIO;
    DeviceList list;
    const std::vector<Located> probes = ListProbes(probe->context.get(), list);
    if (index >= probes.size()) return ENODEV;
    libusb_device* device = probes[index].device;
    if (!ReadPipes(device, *probe)) return EIO;
    int result = libusb_open(device, &probe->handle);
    if (result != LIBUSB_SUCCESS) return ErrnoOf(result);
    // Where a kernel driver holds the interface, it gives it up for as long
    // as we hold it (not every platform can; then there is none to detach).
    libusb_set_auto_detach_kernel_driver(probe->handle, 1);
    result = libusb_claim_interface(probe->handle, probe->interface);
    if (result != LIBUSB_SUCCESS) return ErrnoOf(result);
    probe->claimed = true;
    open_[index] = std::move(probe);
    return 0;
  }

  void Close(uint32_t index) {
    std::lock_guard lock(mutex_);
    open_.erase(index);
  }

  void SetTimeouts(const std::array<uint32_t, 4>& timeouts) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < timeouts.size(); ++i) {
      timeouts_[i] = timeouts[i] != 0 ? timeouts[i] : kDefaultTimeoutMs;
    }
  }

  // The mutex is held for the whole transfer: a close from another thread
  // waits for it instead of pulling the handle from under it.
  int Write(uint32_t index, uint32_t pipe, uint8_t* bytes, uint32_t& length) {
    std::lock_guard lock(mutex_);
    OpenProbe* probe = Find(index);
    if (probe == nullptr) return ENODEV;
    if (pipe == 0 || pipe > probe->pipe_count || length > INT_MAX) return EINVAL;
    const uint32_t count = length;
    int sent = 0;
    const int result =
        libusb_bulk_transfer(probe->handle, probe->pipes[pipe - 1].out, bytes,
                             static_cast<int>(count), &sent, Timeout(pipe, Direction::kWrite));
    length = static_cast<uint32_t>(std::max(sent, 0));
    if (result != LIBUSB_SUCCESS) return ErrnoOf(result);
    return length == count ? 0 : EIO;
  }

  int Read(uint32_t index, uint32_t pipe, uint8_t* buffer, uint32_t& length) {
    std::lock_guard lock(mutex_);
    OpenProbe* probe = Find(index);
    if (probe == nullptr) return ENODEV;
    if (pipe == 0 || pipe > probe->pipe_count) return EINVAL;
    const Pipe& route = probe->pipes[pipe - 1];
    // A reply that ends inside a packet yet beyond the space offered would
    // overflow a transfer of just that space and be lost whole. The transfer
    // asks for whole packets; what does not fit the space is dropped.
    const uint32_t space = length;
    const uint64_t whole = (static_cast<uint64_t>(std::max(space, 1u)) + route.in_packet - 1) /
                           route.in_packet * route.in_packet;
    if (whole > INT_MAX) return EINVAL;
    uint8_t* target = buffer;
    if (whole != space) {
      if (probe->bounce.size() < whole) probe->bounce.resize(whole);
      target = probe->bounce.data();
    }
    int received = 0;
    const int result =
        libusb_bulk_transfer(probe->handle, route.in, target, static_cast<int>(whole), &received,
                             Timeout(pipe, Direction::kRead));
    if (result != LIBUSB_SUCCESS) return ErrnoOf(result);
    const uint32_t kept = std::min(static_cast<uint32_t>(std::max(received, 0)), space);
    if (target != buffer && kept > 0) std::memcpy(buffer, target, kept);
    length = kept;
    return 0;
  }

  const char* DeviceName(uint32_t index) {
    std::lock_guard lock(mutex_);
    const Context context = NewContext();
    if (context == nullptr) return nullptr;
    DeviceList list;
    const std::vector<Located> probes = ListProbes(context.get(), list);
    if (index >= probes.size()) return nullptr;
    // Nodes of a map keep their place, so the text handed out stays put.
    std::array<char, 32>& name = names_[index];
    std::snprintf(name.data(), name.size(), "/dev/bus/usb/%03u/%03u", probes[index].bus,
                  probes[index].address);
    return name.data();
  }

 private:
  OpenProbe* Find(uint32_t index) {
    const auto it = open_.find(index);
    return it != open_.end() ? it->second.get() : nullptr;
  }

  unsigned int Timeout(uint32_t pipe, Direction direction) const {
    return timeouts_[(pipe == 1 ? 0u : 2u) + (direction == Direction::kRead ? 1u : 0u)];
  }

  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<OpenProbe>> open_;
  std::map<uint32_t, std::array<char, 32>> names_;
  std::array<unsigned int, 4> timeouts_{kDefaultTimeoutMs, kDefaultTimeoutMs, kDefaultTimeoutMs,
                                        kDefaultTimeoutMs};
};

// Destroyed when the library is unloaded: the library unloads a driver
// without closing its device first, and the probe must not stay claimed by a
// copy of the driver that is gone.
Driver& TheDriver() {
  static Driver driver;
  return driver;
}

// usbfs nodes read as the device's descriptors, the device descriptor first.
int ReadDeviceDescriptor(int file, uint8_t* buffer, uint32_t& length) {
  const uint32_t wanted = std::min(length, kDescriptorLength);
  // A node that cannot seek is read from where it stands.
  (void)lseek(file, 0, SEEK_SET);
  uint32_t got = 0;
  while (got < wanted) {
    const ssize_t n = read(file, buffer + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      length = got;
      return error;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  length = got;
  return got == wanted ? 0 : EIO;
}

}  // namespace
}  // namespace lorvex::driver

using lorvex::driver::TheDriver;

// errno is set last: the clean-up of a failed call may change it.
extern "C" intptr_t TamselOpenDevice(uint32_t index) {
  const int error = TheDriver().Open(index);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<intptr_t>(index) + 1;
}

extern "C" void TamselCloseDevice(uint32_t index) {
  TheDriver().Close(index);
}

extern "C" int TamselSetTimeoutEx(uint32_t, uint32_t pipe1_write, uint32_t pipe1_read,
                                  uint32_t pipe2_write, uint32_t pipe2_read) {
  TheDriver().SetTimeouts({pipe1_write, pipe1_read, pipe2_write, pipe2_read});
  return 1;
}

extern "C" int TamselWriteEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length) {
  if (length == nullptr || (buffer == nullptr && *length > 0)) {
    errno = EINVAL;
    return 0;
  }
  const int error = TheDriver().Write(index, pipe, static_cast<uint8_t*>(buffer), *length);
  if (error != 0) errno = error;
  return error == 0 ? 1 : 0;
}

extern "C" int TamselReadEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length) {
  if (length == nullptr || (buffer == nullptr && *length > 0)) {
    errno = EINVAL;
    return 0;
  }
  const int error = TheDriver().Read(index, pipe, static_cast<uint8_t*>(buffer), *length);
  if (error != 0) errno = error;
  return error == 0 ? 1 : 0;
}

extern "C" const char* TamselGetDeviceName(uint32_t index) {
  return TheDriver().DeviceName(index);
}

extern "C" int TamselGetDeviceDescr(intptr_t file, void* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr || file < 0 || file > INT_MAX) {
    errno = EINVAL;
    return 0;
  }
  const int error = lorvex::driver::ReadDeviceDescriptor(static_cast<int>(file),
                                                         static_cast<uint8_t*>(buffer), *length);
  if (error != 0) errno = error;
  return error == 0 ? 1 : 0;
}
