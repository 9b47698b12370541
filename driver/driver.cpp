// SPDX-License-Identifier: MIT OR Apache-2.0
// The driver library for real probes, over libusb. Built twice from these
// sources, as libTamselDll.so and libVantrelDll.so (TamselDll.dll and
// VantrelDll.dll on Windows); each loaded copy keeps its own state, and
// releases every probe it holds when it is unloaded. What each system does
// its own way (the names of devices, where a failure's reason goes) is in
// driver_posix.cpp and driver_windows.cpp.
#include "driver.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver_system.h"
#include "link/bus_order.h"
#include "probe_ids.h"

namespace lorvex::driver {
namespace {

constexpr unsigned int kDefaultTimeoutMs = 1500;
constexpr uint32_t kPipeCount = 2;
constexpr int kMaxTiers = 7;  // ports between a root hub and any device
constexpr uint8_t kEndpointNumbers = 16;
// wMaxPacketSize holds the packet size in its low 11 bits.
constexpr uint32_t kMaxPacket = 0x7FF;
// What waits on an IN endpoint that no read should take is read away, packet
// by packet and at most kMaxDrain bytes of it. A reply that came after its
// read gave up may still be on its way: it is waited for this long.
constexpr unsigned int kLateReplyWaitMs = 100;
// The probe sends the packets of one reply back to back, each within a frame
// (1 ms) of the one before: when the rest of a reply is read away, a packet
// that has not come within this time never will, and the reply ended on a
// packet boundary.
constexpr unsigned int kRestOfReplyWaitMs = 5;
constexpr uint32_t kMaxDrain = 64 * 1024;
// The calls of one enumeration come one straight after the other.
constexpr std::chrono::milliseconds kEnumerationPause{500};

int ErrnoOf(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
      return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND:
      return ENXIO;  // no such interface or endpoint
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
  bool rv_mode = false;
  libusb_device_descriptor descriptor{};

  usb::BusPlace Place() const {
    return {bus, std::span(ports).first(static_cast<size_t>(tiers)), address};
  }
};

// Probes in RV mode come first, so that the indexes below the number of RV
// probes (what a host that counts them enumerates) are those probes; probes
// in their boot loader follow. Within each, the bus order every link numbers
// probes in.
bool InBusOrder(const Located& a, const Located& b) {
  if (a.rv_mode != b.rv_mode) return a.rv_mode;
  return usb::BusOrderBefore(a.Place(), b.Place());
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
    probe.rv_mode = descriptor.idProduct == kProductIds[0];
    probe.descriptor = descriptor;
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
  // A read gave up waiting: the reply it waited for may come after all.
  bool late_reply = false;
  // The last read filled its space with whole packets: the probe marks no end
  // to such a reply, so what follows may be its rest (or the zero-length
  // packet that ends it) as well as the next reply of a stream.
  bool reply_may_go_on = false;
};

struct OpenProbe {
  Context context;  // outlives the handle below
  libusb_device_handle* handle = nullptr;
  int interface = 0;
  bool claimed = false;
  std::array<Pipe, kPipeCount> pipes{};
  uint32_t pipe_count = 0;
  // The last packet of a read whose space ends inside a packet lands here
  // first, and so does what is read away of a reply that ran past the space.
  std::array<uint8_t, kMaxPacket> bounce{};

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

// The bulk OUT/IN pairs of one interface setting, paired by endpoint number
// (OUT n with IN n) in ascending n, whatever order the descriptor lists them
// in; at most kPipeCount of them.
uint32_t PairsOf(const libusb_interface_descriptor& setting, std::array<Pipe, kPipeCount>& pipes) {
  std::array<uint8_t, kEndpointNumbers> out{};
  std::array<uint8_t, kEndpointNumbers> in{};
  std::array<uint32_t, kEndpointNumbers> in_packet{};
  for (uint8_t i = 0; i < setting.bNumEndpoints; ++i) {
    const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
    if ((endpoint.bmAttributes & 0x03) != LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK) continue;
    const uint8_t number = endpoint.bEndpointAddress & 0x0F;
    if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
      in[number] = endpoint.bEndpointAddress;
      in_packet[number] = std::max(1u, endpoint.wMaxPacketSize & kMaxPacket);
    } else {
      out[number] = endpoint.bEndpointAddress;
    }
  }
  uint32_t count = 0;
  for (uint8_t n = 1; n < kEndpointNumbers && count < kPipeCount; ++n) {
    if (out[n] == 0 || in[n] == 0) continue;
    pipes[count++] = Pipe{out[n], in[n], in_packet[n]};
  }
  return count;
}

// Pipes 1 and 2 are the bulk pairs of the first interface that has any (in
// its default setting): a composite probe may list others before it.
bool ReadPipes(libusb_device* device, OpenProbe& probe) {
  libusb_config_descriptor* raw = nullptr;
  if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS &&
      libusb_get_config_descriptor(device, 0, &raw) != LIBUSB_SUCCESS) {
    return false;
  }
  const std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
  for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
    if (config->interface[i].num_altsetting == 0) continue;
    const libusb_interface_descriptor& setting = config->interface[i].altsetting[0];
    probe.pipe_count = PairsOf(setting, probe.pipes);
    if (probe.pipe_count > 0) {
      probe.interface = setting.bInterfaceNumber;
      return true;
    }
  }
  return false;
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
    if (!ReadPipes(device, *probe)) return ENXIO;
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
    // A reply that came after its read gave up belongs to that earlier
    // request: it goes before this request can have one.
    Pipe& route = probe->pipes[pipe - 1];
    if (route.late_reply) {
      route.late_reply = false;
      route.reply_may_go_on = false;
      Drain(*probe, route, false);
    }
    // Nothing the probe sends before this request can answer it: what is left
    // of the last reply goes now, up to the short packet that ends it.
    if (route.reply_may_go_on) {
      route.reply_may_go_on = false;
      Drain(*probe, route, true);
    }
    int sent = 0;
    const uint8_t endpoint = route.out;
    const int result = libusb_bulk_transfer(probe->handle, endpoint, bytes, static_cast<int>(count),
                                            &sent, Timeout(pipe, Direction::kWrite));
    length = static_cast<uint32_t>(std::max(sent, 0));
    if (result != LIBUSB_SUCCESS) return Failed(*probe, endpoint, result);
    return length == count ? 0 : EIO;
  }

  // A bulk IN transfer ends with a short packet, which ends the probe's
  // reply, or once its buffer is full; bytes the probe sent beyond it stay on
  // the endpoint for the next transfer. So the read asks for the whole packets
  // that fit the space straight into the caller's buffer, then, when the space
  // ends inside a packet, for one more packet into the bounce buffer, keeping
  // what fits. A reply that runs past the space loses its excess: the rest of
  // it is read away, so that the next read starts with the next reply. A reply
  // that fills a space of whole packets may end there, and a stream of such
  // replies (memory blocks) comes with no request between them: its rest is
  // read away only before the pipe's next request.
  int Read(uint32_t index, uint32_t pipe, uint8_t* buffer, uint32_t& length) {
    std::lock_guard lock(mutex_);
    OpenProbe* probe = Find(index);
    if (probe == nullptr) return ENODEV;
    if (pipe == 0 || pipe > probe->pipe_count || length > INT_MAX) return EINVAL;
    const uint32_t space = length;
    length = 0;
    if (space == 0) return 0;  // no room: the endpoint is left alone
    Pipe& route = probe->pipes[pipe - 1];
    route.reply_may_go_on = false;
    const uint32_t head = space / route.in_packet * route.in_packet;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(Timeout(pipe, Direction::kRead));
    if (head > 0) {
      int received = 0;
      const int result =
          libusb_bulk_transfer(probe->handle, route.in, buffer, static_cast<int>(head), &received,
                               Timeout(pipe, Direction::kRead));
      // What arrived before a failure is kept, as a write's count is.
      length = static_cast<uint32_t>(std::clamp(received, 0, static_cast<int>(head)));
      if (result != LIBUSB_SUCCESS) return ReadFailed(*probe, route, result);
      if (length < head) return 0;
      if (head == space) {
        route.reply_may_go_on = true;
        return 0;
      }
    }
    int received = 0;
    const int result =
        libusb_bulk_transfer(probe->handle, route.in, probe->bounce.data(),
                             static_cast<int>(route.in_packet), &received, Remaining(deadline));
    const auto got =
        static_cast<uint32_t>(std::clamp(received, 0, static_cast<int>(route.in_packet)));
    const uint32_t kept = std::min(got, space - length);
    if (kept > 0) std::memcpy(buffer + length, probe->bounce.data(), kept);
    length += kept;
    if (result != LIBUSB_SUCCESS) return ReadFailed(*probe, route, result);
    if (got == route.in_packet) Drain(*probe, route, true);
    return 0;
  }

  // A host enumerates by asking for indexes 0, 1, 2, ... until one has no
  // probe. The bus may change in between (a probe comes or goes), and a
  // listing made afresh for each index would then count a probe twice or
  // skip one: the calls of one enumeration share one listing. A call for
  // index 0, for an index no higher than the last one asked, or one that
  // comes long after the last, starts a new enumeration.
  const char* DeviceName(uint32_t index) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool goes_on =
        snapshot_.taken && index > snapshot_.last_index && now - snapshot_.used < kEnumerationPause;
    if (!goes_on) {
      // What the names need is read now, and libusb's context is let go at
      // once: none may outlive a call (one still open when the driver is
      // unloaded would be ended under the system's loader lock).
      snapshot_ = Snapshot{};
      const Context context = NewContext();
      if (context == nullptr) return nullptr;
      DeviceList list;
      snapshot_.probes = ListProbes(context.get(), list);
      for (Located& probe : snapshot_.probes) probe.device = nullptr;
      snapshot_.taken = true;
    }
    snapshot_.last_index = index;
    snapshot_.used = now;
    if (index >= snapshot_.probes.size()) {
      names_.Forget(index);
      return nullptr;
    }
    const Located& probe = snapshot_.probes[index];
    return names_.Name(index, probe.bus, probe.address, probe.descriptor);
  }

 private:
  OpenProbe* Find(uint32_t index) {
    const auto it = open_.find(index);
    return it != open_.end() ? it->second.get() : nullptr;
  }

  // Reads the pipe's IN endpoint away, up to a pause or kMaxDrain bytes:
  // with `to_short_packet`, what is left of a reply after a full packet that
  // ran past the space, which ends at its short packet or at the first pause;
  // without, whatever waits there or comes late.
  static void Drain(OpenProbe& probe, const Pipe& route, bool to_short_packet) {
    const unsigned int wait = to_short_packet ? kRestOfReplyWaitMs : kLateReplyWaitMs;
    for (uint32_t drained = 0; drained < kMaxDrain; drained += route.in_packet) {
      int received = 0;
      const int result = libusb_bulk_transfer(probe.handle, route.in, probe.bounce.data(),
                                              static_cast<int>(route.in_packet), &received, wait);
      if (result != LIBUSB_SUCCESS) {
        Failed(probe, route.in, result);
        return;
      }
      if (to_short_packet && static_cast<uint32_t>(received) < route.in_packet) return;
    }
  }

  static int ReadFailed(OpenProbe& probe, Pipe& route, int result) {
    if (result == LIBUSB_ERROR_TIMEOUT) route.late_reply = true;
    return Failed(probe, route.in, result);
  }

  // The errno of a failed transfer. A stalled endpoint stays halted until the
  // host clears it: it is cleared here, so that the next transfer reaches the
  // probe again.
  static int Failed(OpenProbe& probe, uint8_t endpoint, int result) {
    if (result == LIBUSB_ERROR_PIPE) libusb_clear_halt(probe.handle, endpoint);
    return ErrnoOf(result);
  }

  static unsigned int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // libusb takes 0 as no time-out at all.
    return static_cast<unsigned int>(std::max<int64_t>(1, left.count()));
  }

  unsigned int Timeout(uint32_t pipe, Direction direction) const {
    return timeouts_[(pipe == 1 ? 0u : 2u) + (direction == Direction::kRead ? 1u : 0u)];
  }

  // The listing the names of one enumeration come from, without its
  // devices.
  struct Snapshot {
    bool taken = false;
    std::vector<Located> probes;
    uint32_t last_index = 0;
    std::chrono::steady_clock::time_point used;
  };

  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<OpenProbe>> open_;
  DeviceNames names_;
  Snapshot snapshot_;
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

}  // namespace
}  // namespace lorvex::driver

using lorvex::driver::SetFailure;
using lorvex::driver::TheDriver;

namespace {

// Nothing thrown crosses the C boundary: a call that runs out of memory, or
// meets any other exception, fails with `failed` and errno set.
template <typename Result, typename Body>
Result Guarded(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetFailure(ENOMEM);
  } catch (...) {
    SetFailure(EIO);
  }
  return failed;
}

}  // namespace

// errno is set last: the clean-up of a failed call may change it.
extern "C" intptr_t TamselOpenDevice(uint32_t index) {
  return Guarded<intptr_t>(-1, [&]() -> intptr_t {
    const int error = TheDriver().Open(index);
    if (error != 0) {
      SetFailure(error);
      return -1;
    }
    return static_cast<intptr_t>(index) + 1;
  });
}

extern "C" void TamselCloseDevice(uint32_t index) {
  Guarded(0, [&] {
    TheDriver().Close(index);
    return 0;
  });
}

extern "C" int TamselSetTimeoutEx(uint32_t, uint32_t pipe1_write, uint32_t pipe1_read,
                                  uint32_t pipe2_write, uint32_t pipe2_read) {
  Guarded(0, [&] {
    TheDriver().SetTimeouts({pipe1_write, pipe1_read, pipe2_write, pipe2_read});
    return 0;
  });
  return 1;
}

extern "C" int TamselWriteEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length) {
  if (length == nullptr || (buffer == nullptr && *length > 0)) {
    SetFailure(EINVAL);
    return 0;
  }
  return Guarded(0, [&] {
    const int error = TheDriver().Write(index, pipe, static_cast<uint8_t*>(buffer), *length);
    if (error != 0) SetFailure(error);
    return error == 0 ? 1 : 0;
  });
}

extern "C" int TamselReadEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length) {
  if (length == nullptr || (buffer == nullptr && *length > 0)) {
    SetFailure(EINVAL);
    return 0;
  }
  return Guarded(0, [&] {
    const int error = TheDriver().Read(index, pipe, static_cast<uint8_t*>(buffer), *length);
    if (error != 0) SetFailure(error);
    return error == 0 ? 1 : 0;
  });
}

extern "C" const char* TamselGetDeviceName(uint32_t index) {
  return Guarded<const char*>(nullptr, [&] { return TheDriver().DeviceName(index); });
}

extern "C" int TamselGetDeviceDescr(intptr_t file, void* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr) {
    SetFailure(EINVAL);
    return 0;
  }
  const int error =
      lorvex::driver::ReadDeviceDescriptor(file, static_cast<uint8_t*>(buffer), *length);
  if (error != 0) SetFailure(error);
  return error == 0 ? 1 : 0;
}
