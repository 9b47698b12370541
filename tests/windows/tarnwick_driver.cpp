// SPDX-License-Identifier: MIT OR Apache-2.0
// Drives a Tarnwick.exe as a person would, through its window: starts it,
// presses UPDATE FIRMWARE once the window shows, and waits for the update's
// outcome in the log. Tarnwick stays open for the picture that
// scripts/screenshot takes; this program prints the window's place on the
// screen ("x y width height") and exits with 0 once the log ends in
// "Succeed!", 1 on any other outcome.
//
//   tarnwick_driver <path of Tarnwick.exe>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kUpdateButton = 1003;
constexpr int kLog = 1002;
constexpr DWORD kPatienceMs = 60000;

// A control's text. GetWindowText does not ask another process's controls,
// so the messages go to the control itself.
std::string Text(HWND control) {
  const auto length = static_cast<size_t>(SendMessageA(control, WM_GETTEXTLENGTH, 0, 0));
  std::string text(length + 1, '\0');
  const auto got = static_cast<size_t>(
      SendMessageA(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
  text.resize(got);
  return text;
}

bool EndsWith(const std::string& text, const char* end) {
  const std::string tail(end);
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Tarnwick's window, once the process has made it and shows it.
HWND FindTarnwick(DWORD process) {
  struct Search {
    DWORD process;
    HWND found;
  } search{process, nullptr};
  const DWORD start = GetTickCount();
  while (search.found == nullptr && GetTickCount() - start < kPatienceMs) {
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
          auto* s = reinterpret_cast<Search*>(parameter);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner != s->process || !IsWindowVisible(window)) return TRUE;
          if (GetDlgItem(window, kUpdateButton) == nullptr) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(100);
  }
  return search.found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <Tarnwick.exe>\n", argv[0]);
    return 2;
  }
  std::string command = std::string("\"") + argv[1] + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot start %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForInputIdle(process.hProcess, kPatienceMs);
  const HWND window = FindTarnwick(process.dwProcessId);
  CloseHandle(process.hProcess);
  if (window == nullptr) {
    std::fprintf(stderr, "Tarnwick's window did not show\n");
    return 1;
  }

  // The press goes through the button, as a click would.
  PostMessageW(GetDlgItem(window, kUpdateButton), BM_CLICK, 0, 0);
  const HWND log = GetDlgItem(window, kLog);
  std::string text;
  const DWORD start = GetTickCount();
  for (;;) {
    text = Text(log);
    if (EndsWith(text, "Succeed!\r\n") || EndsWith(text, "Failed!\r\n") ||
        EndsWith(text, "mode!\r\n") || EndsWith(text, "file!\r\n")) {
      break;
    }
    if (GetTickCount() - start > kPatienceMs) break;
    Sleep(50);
  }
  // The outcome's picture and bar are set right after the log line.
  Sleep(500);
  std::fputs(text.c_str(), stderr);
  RECT place;
  GetWindowRect(window, &place);
  std::printf("%ld %ld %ld %ld\n", place.left, place.top, place.right - place.left,
              place.bottom - place.top);
  std::fflush(stdout);
  return EndsWith(text, "Succeed!\r\n") ? 0 : 1;
}
