#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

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

void OnSignal(int signal_number) {
  for (std::atomic<pid_t>& child : g_children) {
    const pid_t pid = child.load();
    if (pid > 0) kill(pid, signal_number);
  }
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
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void HandleInterruptions() {
  constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  // A signal ignored by the one who started us stays ignored; the others
  // are held back while the handler runs for any of them.
  std::array<bool, kSignals.size()> handled{};
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction old {};
    handled[i] = !(sigaction(kSignals[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN);
    if (handled[i]) sigaddset(&action.sa_mask, kSignals[i]);
  }
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (handled[i]) sigaction(kSignals[i], &action, nullptr);
  }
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
