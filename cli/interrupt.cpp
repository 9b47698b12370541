// SPDX-License-Identifier: MIT OR Apache-2.0
#include "interrupt.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>

#include "failure.h"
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

// Texts the handler says, made ready beforehand. The state comes in two
// slots: a new one is written into the slot the handler does not read, then
// made the current one.
constexpr size_t kTextLength = 4096;
struct Text {
  char bytes[kTextLength];
  size_t size = 0;
  void Put(std::string_view text) {
    size = std::min(text.size(), kTextLength);
    std::memcpy(bytes, text.data(), size);
  }
  std::string_view view() const { return {bytes, size}; }
};
std::array<Text, 2> g_state_line;  // "lorvex: Interrupted: ...\n"
std::array<Text, 2> g_state_json;  // the sentence as a JSON string
std::atomic<int> g_state_slot{0};
std::string g_state_sentence;  // the current state, for the main thread only
std::atomic<bool> g_json{false};

Text g_notice;
bool g_may_hold = true;
std::atomic<bool> g_holding{false};
std::atomic<int> g_held{0};

// Decimal digits of a small non-negative number, with no allocation.
std::string_view Digits(int value, std::array<char, 12>& room) {
  size_t at = room.size();
  do {
    room[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && at > 0);
  return {room.data() + at, room.size() - at};
}

}  // namespace

void SetInterruptionState(const std::string& sentence) {
  g_state_sentence = sentence;
  const int next = 1 - g_state_slot.load();
  g_state_line[static_cast<size_t>(next)].Put("lorvex: Interrupted: " + sentence + "\n");
  g_state_json[static_cast<size_t>(next)].Put(nlohmann::json("Interrupted: " + sentence).dump());
  g_state_slot.store(next);
}

void ReportInterruptionsAsJson(bool json) {
  g_json.store(json);
}

void SayInterruptionState(int signal_number) {
  const auto slot = static_cast<size_t>(g_state_slot.load());
  if (g_state_line[slot].size == 0) return;
  if (!g_json.load()) {
    WriteAll(2, g_state_line[slot].view());
    return;
  }
  std::array<char, 12> room{};
  WriteAll(1, "{\n  \"error\": ");
  WriteAll(1, g_state_json[slot].view());
  WriteAll(1, ",\n  \"exit_code\": ");
  WriteAll(1, Digits(128 + signal_number, room));
  WriteAll(1, ",\n  \"interrupted\": true,\n  \"ok\": false\n}\n");
}

bool HoldThisInterruption(int signal_number) {
  if (!g_holding.load()) return false;
  int none = 0;
  if (!g_held.compare_exchange_strong(none, signal_number)) return false;
  WriteAll(2, g_notice.view());
  return true;
}

HoldInterruptions::HoldInterruptions(const std::string& notice, const std::string& state_if_ended)
    : state_before_(g_state_sentence) {
  g_notice.Put("\nlorvex: " + notice + "\n");
  g_held.store(0);
  SetInterruptionState(state_if_ended);
  g_holding.store(g_may_hold);
}

void LeaveHoldingToParent() {
  g_may_hold = false;
}

HoldInterruptions::~HoldInterruptions() {
  g_holding.store(g_may_hold);
  SetInterruptionState(state_before_);
}

int HoldInterruptions::held() const {
  return g_held.load();
}

void EndByHeldInterruption(int signal_number, const std::string& state) {
  throw Failure(128 + signal_number, "Interrupted: " + state);
}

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
