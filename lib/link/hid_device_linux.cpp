// SPDX-License-Identifier: MIT OR Apache-2.0
// The HID link's write on Linux, through hidapi's hidraw backend.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

#include "link/hid_device.h"

namespace lorvex::hid {

namespace {

constexpr std::chrono::milliseconds kTimeout{kTimeoutMs};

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

}  // namespace

bool WriteInTime(const std::shared_ptr<Device>& device, const Report& report, size_t count) {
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
}

}  // namespace lorvex::hid
