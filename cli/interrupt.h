// What an interrupted run leaves behind: on SIGINT, SIGTERM, SIGHUP or
// SIGQUIT (Ctrl+C, Ctrl+Break or the console closing on Windows) the tool
// removes its scratch files, passes the signal on to the per-probe processes
// of a gang run, and then ends by that signal as it would have without the
// handler.
#pragma once

#include <sys/types.h>

namespace lorvex::cli {

void HandleInterruptions();

// Registered paths are removed on a signal; a folder after the files in it.
// Registering fails quietly once the table is full (the file is then only
// removed on the ordinary way out).
void RemoveOnInterruption(const char* path);
void KeepOnInterruption(const char* path);

void ForwardInterruptionTo(pid_t child);
void StopForwardingTo(pid_t child);

// For the platform's handler (platform.h): what it does on an interruption,
// with no allocation and no lock.
void RemoveRegisteredPaths();
void ForEachForwardedChild(void (*action)(pid_t child, int signal_number), int signal_number);

}  // namespace lorvex::cli
