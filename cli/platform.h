// SPDX-License-Identifier: MIT OR Apache-2.0
// What the tool asks of the operating system that POSIX systems and Windows
// answer differently: the console, temporary files, interruptions and the
// advice that names the system's own places. platform_posix.cpp and
// platform_windows.cpp each give all of it; the rest of the tool is the same
// source on both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvex::cli {

// True when stdin (0) or stderr (2) is an interactive terminal or console.
bool IsTerminal(int fd);

// Columns of the terminal on stderr; 0 when unknown or not a terminal.
int TerminalWidth();

// Makes stderr's terminal take the escape sequences of the progress bar
// (erase to the end of the line, cursor up); false when it cannot, and the
// bar then draws with spaces and carriage returns alone.
bool TerminalTakesEscapes();

// Writes the whole of `text` to descriptor `fd`; short writes are retried.
void WriteAll(int fd, std::string_view text);

// Replaces the trailing XXXXXX of `path` to make a new folder only this user
// may enter, or a new file that no one else had made (keeping the last
// `suffix_length` characters); false with errno set when it cannot.
bool MakeScratchFolder(std::string& path);
// The open descriptor of the new file, or -1 with errno set.
int MakeScratchFile(std::string& path, size_t suffix_length);

// The variable that names the temporary folder (TMPDIR; TMP on Windows),
// and the folder used when it is not set.
const char* TemporaryFolderVariable();
std::string DefaultTemporaryFolder();

// The folder where the tool keeps files that must outlive a run (the flash
// it saves while it writes): $XDG_STATE_HOME/lorvex, or
// ~/.local/state/lorvex; on Windows %LOCALAPPDATA%\lorvex. The variable and
// the place it stands for, to name them in advice.
std::string StateFolder();
const char* StateFolderVariable();

// `text` as one word of the system's shell, quoted where it must be.
std::string QuotedForShell(const std::string& text);

// On an interruption (a signal, or Ctrl+C and the console closing on
// Windows) the registered scratch paths go (see interrupt.h).
void InstallInterruptionHandler();

// The reason a probe did not open, as the library leaves it: cleared before
// the open, read after it. A device the user may not open is reported as
// such (on Windows the system says the same of a device that another program
// holds).
void ClearOpenFailure();
bool OpenFailedForPermission();

// Sentences that name where the system looks for things.
std::string NoProbeAdvice();
std::string DriverMissingSentence();
std::string NoPermissionAdvice();

}  // namespace lorvex::cli
