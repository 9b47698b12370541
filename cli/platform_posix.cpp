// SPDX-License-Identifier: MIT OR Apache-2.0
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "fmt/format.h"
#include "interrupt.h"
#include "platform.h"
#include "sentences.h"

namespace lorvex::cli {

bool IsTerminal(int fd) {
  return isatty(fd) != 0;
}

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

bool TerminalTakesEscapes() {
  return true;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool MakeScratchFolder(std::string& path) {
  return mkdtemp(path.data()) != nullptr;
}

int MakeScratchFile(std::string& path, size_t suffix_length) {
  return mkstemps(path.data(), static_cast<int>(suffix_length));
}

const char* TemporaryFolderVariable() {
  return "TMPDIR";
}

std::string DefaultTemporaryFolder() {
  return "/tmp";
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/lorvex";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/state/lorvex";
}

const char* StateFolderVariable() {
  return "XDG_STATE_HOME";
}

std::string QuotedForShell(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./-+,:@%=") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

void OnSignal(int signal_number) {
  // A held interruption is kept from the children of a gang run too: they
  // hold none of their own, and end at once when one reaches them.
  const int saved_errno = errno;
  if (HoldThisInterruption(signal_number)) {
    errno = saved_errno;
    return;
  }
  ForEachForwardedChild([](pid_t child, int number) { kill(child, number); }, signal_number);
  RemoveRegisteredPaths();
  SayInterruptionState(signal_number);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void InstallInterruptionHandler() {
  constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  // A signal ignored by the one who started us stays ignored; the others
  // are held back while the handler runs for any of them.
  std::array<bool, kSignals.size()> handled{};
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // A held interruption returns to the work it came in: calls it cut short
  // go on where the system can restart them.
  action.sa_flags = SA_RESTART;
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

void ClearOpenFailure() {
  errno = 0;
}

bool OpenFailedForPermission() {
  return errno == EACCES || errno == EPERM;
}

std::string NoProbeAdvice() {
  return std::string(sentences::kNoProbeAdvice);
}

std::string DriverMissingSentence() {
  using namespace fmt::literals;
  const char* path = std::getenv("LD_LIBRARY_PATH");
  return fmt::format(sentences::kDriverMissing,
                     "search_path"_a = path != nullptr && *path != '\0' ? path : "not set");
}

std::string NoPermissionAdvice() {
  return std::string(sentences::kNoPermissionAdvice);
}

}  // namespace lorvex::cli
