// SPDX-License-Identifier: MIT OR Apache-2.0
#include "link/hid_link.h"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/hid_device.h"
#include "link/usb_ids.h"
#include "lorvex/lorvex.h"
#include "platform/hid_report.h"

namespace lorvex::hid {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTimeout{kTimeoutMs};

HidState& State() {
  return Session().hid;
}

// hidapi keeps a process-wide error string as well; it goes with the library.
struct HidapiRelease {
  ~HidapiRelease() { hid_exit(); }
} g_hidapi_release;

}  // namespace

bool IsOpen() {
  return State().device != nullptr;
}

void Close() {
  State().device.reset();
}

uint32_t OutputReportLength() {
  return State().output_report_length;
}

int32_t Search() {
  Close();
  HidState& hid = State();
  hid_device_info* const list = hid_enumerate(usb::kVendorId, usb::kHidProductId);
  int32_t result = kArmLinkNotFound;
  for (const hid_device_info* info = list; info != nullptr; info = info->next) {
    if (info->path == nullptr) break;  // listed, but no path to open it by
    hid_device* const handle = hid_open_path(info->path);
    if (handle == nullptr) continue;
    std::shared_ptr<Device> device;
    try {
      device = std::make_shared<Device>(handle);
    } catch (const std::bad_alloc&) {
      hid_close(handle);
      break;
    }
    // Without its report layout the switches would not know how much to
    // write; such a device is given back rather than kept half usable.
    const std::optional<platform::HidReportLayout> layout =
        platform::ReadHidReportLayout(info->path);
    if (!layout) break;
    hid.device = std::move(device);
    hid.output_report_length = layout->output_report_length;
    hid.numbered = layout->numbered;
    result = kOk;
    break;
  }
  hid_free_enumeration(list);
  return result;
}

bool WriteReport(const Report& report, uint32_t length) {
  const std::shared_ptr<Device> device = State().device;
  if (device == nullptr) return false;
  const size_t count = std::min<size_t>(length, kReportSpace);
  return WriteInTime(device, report, count);
}

bool ReadReport(Report& report) {
  report.fill(0);
  const std::shared_ptr<Device> device = State().device;
  if (device == nullptr) return false;
  const Clock::time_point deadline = Clock::now() + kTimeout;
  // A write that has not returned yet holds the device; its time counts
  // against the read's.
  std::unique_lock lock(device->mutex(), std::defer_lock);
  if (!lock.try_lock_until(deadline)) return false;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const int wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kTimeoutMs));
  // hidraw hands over the reports of a device without report IDs without an
  // ID byte; the buffer keeps byte 0 for it all the same.
  const bool numbered = State().numbered;
  uint8_t* const into = numbered ? report.data() : report.data() + 1;
  const size_t space = numbered ? kReportSpace : kReportSpace - 1;
  return hid_read_timeout(device->handle(), into, space, wait_ms) > 0;
}

namespace {

// A switch goes out as one output report of the length the device declares;
// a request with a reply is written as the whole buffer.
bool WritePacket(const uint8_t* bytes, uint32_t count, bool expects_reply) {
  Report report{};
  std::copy_n(bytes, std::min<uint32_t>(count, kReportSpace - 1), report.begin() + 1);
  return WriteReport(report, expects_reply ? kReportSpace : OutputReportLength());
}

// An input report's packet starts behind its report ID.
bool ReadPacket(uint8_t* buffer, uint32_t space, uint32_t& received) {
  Report report{};
  if (!ReadReport(report)) return false;
  received = std::min<uint32_t>(space, kReportSpace - 1);
  std::copy_n(report.begin() + 1, received, buffer);
  return true;
}

}  // namespace

constinit const LinkOps kLinkOps{.is_open = IsOpen,
                                 .write = WritePacket,
                                 .read = ReadPacket,
                                 .close = Close,
                                 .failed_switch_closes = true};

}  // namespace lorvex::hid

using namespace lorvex;

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SearchArmLink() {
  return Guarded(kArmLinkNotFound, [&]() -> int32_t { return hid::Search(); });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CloseArmLink() {
  return Guarded(kOk, [&]() -> int32_t {
    hid::Close();
    return kOk;
  });
}
