#include "link/hid_link.h"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/usb_ids.h"
#include "lorvex/lorvex.h"
#include "platform/hid_report.h"

namespace lorvex::hid {

// One open device. hidapi keeps an error string per device that every call
// replaces, so calls on one device never overlap: each holds the mutex.
class Device {
 public:
  explicit Device(hid_device* handle) : handle_(handle) {}
  ~Device() { hid_close(handle_); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  hid_device* handle() const { return handle_; }
  std::timed_mutex& mutex() { return mutex_; }

 private:
  hid_device* handle_;
  std::timed_mutex mutex_;
};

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

#ifndef _WIN32
// A write runs on a thread of its own: hid_write returns only once the kernel
// has sent the report or given up on it, and for a device that does not take
// it the kernel waits several seconds. A write the kernel has taken cannot be
// called back; one that has not begun when the caller stops waiting is not
// made at all.
struct WriteJob {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool completed = false;
  bool abandoned = false;
};

void RunWrite(const std::shared_ptr<Device>& device, const std::shared_ptr<WriteJob>& job,
              const Report& report, size_t length) {
  bool completed = false;
  {
    const std::lock_guard device_lock(device->mutex());
    bool abandoned = false;
    {
      const std::lock_guard lock(job->mutex);
      abandoned = job->abandoned;
    }
    if (!abandoned) completed = hid_write(device->handle(), report.data(), length) >= 0;
  }
  {
    const std::lock_guard lock(job->mutex);
    job->done = true;
    job->completed = completed;
  }
  job->finished.notify_all();
}
#endif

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
#ifdef _WIN32
  // hidapi's Windows backend, as cmake/windows_hidapi.cmake patches it,
  // waits 1000 ms (kTimeoutMs) for its overlapped write and cancels one that
  // has not completed by then, returning only once the request has ended.
  // So the write runs on the caller's thread, and nothing of it is left
  // behind when it fails.
  static_assert(kTimeoutMs == 1000, "hidapi's Windows write waits 1000 ms");
  const std::lock_guard device_lock(device->mutex());
  return hid_write(device->handle(), report.data(), count) >= 0;
#else
  // A write that cannot be started (no memory, no thread) is a failed
  // write, with what follows a failed write on this link.
  std::shared_ptr<WriteJob> job;
  try {
    job = std::make_shared<WriteJob>();
    std::thread(RunWrite, device, job, report, count).detach();
  } catch (const std::exception&) {
    return false;
  }
  std::unique_lock lock(job->mutex);
  if (!job->finished.wait_for(lock, kTimeout, [&] { return job->done; })) {
    job->abandoned = true;
    return false;
  }
  return job->completed;
#endif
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
