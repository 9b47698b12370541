// SPDX-License-Identifier: MIT OR Apache-2.0
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <random>

#include "interrupt.h"
#include "platform.h"
#include "sentences.h"

namespace lorvex::cli {

namespace {

HANDLE StderrHandle() {
  return GetStdHandle(STD_ERROR_HANDLE);
}

// A console's mode as found, put back when the tool ends.
DWORD g_console_mode = 0;
bool g_mode_changed = false;

void RestoreConsoleMode() {
  if (g_mode_changed) SetConsoleMode(StderrHandle(), g_console_mode);
}

// Fills the run of X before the last `keep` characters with random letters
// and digits.
void FillTemplate(std::string& path, size_t keep) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mutex guard;
  static std::mt19937 random{std::random_device{}()};
  const std::lock_guard<std::mutex> lock(guard);
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (size_t i = path.size() - keep; i > 0 && path[i - 1] == 'X'; --i) {
    path[i - 1] = kLetters[pick(random)];
  }
}

constexpr int kNameTries = 100;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Held: the work goes on, and the system's handler is not asked.
      if (HoldThisInterruption(SIGINT)) return TRUE;
      RemoveRegisteredPaths();
      SayInterruptionState(SIGINT);
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process within seconds whatever the answer.
      RemoveRegisteredPaths();
      break;
    default:
      break;
  }
  // The system's own handler then ends the process as it would have.
  return FALSE;
}

}  // namespace

bool IsTerminal(int fd) {
  // _isatty also says yes for NUL, which is no console to ask or draw on.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(StderrHandle(), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool TerminalTakesEscapes() {
  DWORD mode = 0;
  if (GetConsoleMode(StderrHandle(), &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (SetConsoleMode(StderrHandle(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return false;
  if (!g_mode_changed) {
    g_console_mode = mode;
    g_mode_changed = true;
    std::atexit(RestoreConsoleMode);
  }
  return true;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const int n = _write(fd, text.data(), static_cast<unsigned>(text.size()));
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool MakeScratchFolder(std::string& path) {
  const std::string pattern = path;
  for (int i = 0; i < kNameTries; ++i) {
    path = pattern;
    FillTemplate(path, 0);
    // The folder inherits the access of the user's own temporary folder.
    if (_mkdir(path.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

int MakeScratchFile(std::string& path, size_t suffix_length) {
  const std::string pattern = path;
  for (int i = 0; i < kNameTries; ++i) {
    path = pattern;
    FillTemplate(path, suffix_length);
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

const char* TemporaryFolderVariable() {
  return "TMP";
}

std::string DefaultTemporaryFolder() {
  char path[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof path, path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string("the temporary folder");
}

std::string StateFolder() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && *local != '\0') return std::string(local) + "\\lorvex";
  return DefaultTemporaryFolder() + "lorvex";
}

const char* StateFolderVariable() {
  return "LOCALAPPDATA";
}

std::string QuotedForShell(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t&()[]{}^=;!'+,`~%") == std::string::npos) {
    return text;
  }
  return "\"" + text + "\"";
}

void InstallInterruptionHandler() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ClearOpenFailure() {
  SetLastError(0);
}

// The driver says why through the thread's last error.
bool OpenFailedForPermission() {
  return GetLastError() == ERROR_ACCESS_DENIED;
}

std::string NoProbeAdvice() {
  return std::string(sentences::kNoProbeAdviceWindows);
}

std::string DriverMissingSentence() {
  return std::string(sentences::kDriverMissingWindows);
}

std::string NoPermissionAdvice() {
  return std::string(sentences::kNoPermissionAdviceWindows);
}
}  // namespace lorvex::cli
