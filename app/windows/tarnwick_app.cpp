// SPDX-License-Identifier: MIT OR Apache-2.0
// CTarnwickApp: Tarnwick's start-up on Windows. It registers the common
// controls, runs the window modally and ends when the window closes.
// The common controls' header needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "tarnwick_dlg.h"

class CTarnwickApp {
 public:
  explicit CTarnwickApp(HINSTANCE instance) : instance_(instance) {}

  int Run() {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    CTarnwickDlg dialog(instance_);
    dialog.DoModal();
    return 0;
  }

 private:
  HINSTANCE instance_;
};

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return CTarnwickApp(instance).Run();
}
