// SPDX-License-Identifier: MIT OR Apache-2.0
// What an interrupted run leaves behind: on SIGINT, SIGTERM, SIGHUP or
// SIGQUIT (Ctrl+C, Ctrl+Break or the console closing on Windows) the tool
// removes its scratch files, passes the signal on to the per-probe processes
// of a gang run, says what state it leaves, and then ends by that signal as
// it would have without the handler. While an operation that must not be
// cut (a firmware update, a flash) runs, the first interruption is held
// instead: the tool says at once that it stops when the operation ends, and
// only a second one ends it there.
#pragma once

#include <sys/types.h>

#include <string>

namespace lorvex::cli {

void HandleInterruptions();

// Registered paths are removed on a signal; a folder after the files in it.
// Registering fails quietly once the table is full (the file is then only
// removed on the ordinary way out).
void RemoveOnInterruption(const char* path);
void KeepOnInterruption(const char* path);

// What an interruption at this point leaves, in a sentence ("nothing was
// written", ...), said on stderr, or with --json as the one JSON document on
// stdout.
void SetInterruptionState(const std::string& sentence);
void ReportInterruptionsAsJson(bool json);

// For a child of a gang run, whose parent holds the first interruption for
// it: it holds none.
void LeaveHoldingToParent();

// While one lives, the first interruption is held: `notice` is said at once
// (after "lorvex: "), and the tool goes on; a second one ends the tool, which
// says `state_if_ended`. The state before comes back with its end.
class HoldInterruptions {
 public:
  HoldInterruptions(const std::string& notice, const std::string& state_if_ended);
  ~HoldInterruptions();
  HoldInterruptions(const HoldInterruptions&) = delete;
  HoldInterruptions& operator=(const HoldInterruptions&) = delete;

  // The interruption held (its signal number; on Windows, SIGINT for Ctrl+C
  // and Ctrl+Break), 0 for none.
  int held() const;

 private:
  std::string state_before_;
};

// Ends the command after an operation during which `signal_number` was held:
// fails with exit code 128 + the signal, saying "Interrupted: " + `state`.
[[noreturn]] void EndByHeldInterruption(int signal_number, const std::string& state);

void ForwardInterruptionTo(pid_t child);
void StopForwardingTo(pid_t child);

// For the platform's handler (platform.h): what it does on an interruption,
// with no allocation and no lock.
void RemoveRegisteredPaths();
// True when this interruption is to be held (the notice is then said).
bool HoldThisInterruption(int signal_number);
// Says the state an interruption leaves, with no allocation.
void SayInterruptionState(int signal_number);
void ForEachForwardedChild(void (*action)(pid_t child, int signal_number), int signal_number);

}  // namespace lorvex::cli
