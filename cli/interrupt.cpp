#include "interrupt.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "platform.h"

namespace lorvex::cli {

namespace {

// Tables a signal handler may read: fixed slots, each claimed and released
// through its atomic flag, with no allocation.
constexpr size_t kPathSlots = 16;
constexpr size_t kPathLength = 4096;
constexpr size_t kChildSlots = 256;

struct PathSlot {
  std::atomic<bool> used{false};
  char path[kPathLength];
};

std::array<PathSlot, kPathSlots> g_paths;
std::array<std::atomic<pid_t>, kChildSlots> g_children{};

}  // namespace

void RemoveRegisteredPaths() {
  // Files first, then the folders that held them (newest slot last).
  for (int pass = 0; pass < 2; ++pass) {
    for (PathSlot& slot : g_paths) {
      if (!slot.used.load()) continue;
      if (pass == 0) {
        unlink(slot.path);
      } else {
        rmdir(slot.path);
      }
    }
  }
}

void ForEachForwardedChild(void (*action)(pid_t child, int signal_number), int signal_number) {
  for (std::atomic<pid_t>& child : g_children) {
    const pid_t pid = child.load();
    if (pid > 0) action(pid, signal_number);
  }
}

void HandleInterruptions() {
  InstallInterruptionHandler();
}

void RemoveOnInterruption(const char* path) {
  if (std::strlen(path) >= kPathLength) return;
  for (PathSlot& slot : g_paths) {
    if (slot.used.load()) continue;
    std::strcpy(slot.path, path);
    slot.used.store(true);
    return;
  }
}

void KeepOnInterruption(const char* path) {
  for (PathSlot& slot : g_paths) {
    if (slot.used.load() && std::strcmp(slot.path, path) == 0) {
      slot.used.store(false);
      return;
    }
  }
}

void ForwardInterruptionTo(pid_t child) {
  for (std::atomic<pid_t>& slot : g_children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, child)) return;
  }
}

void StopForwardingTo(pid_t child) {
  for (std::atomic<pid_t>& slot : g_children) {
    pid_t expected = child;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace lorvex::cli
