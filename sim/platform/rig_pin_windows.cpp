// SPDX-License-Identifier: MIT OR Apache-2.0
// The rig must outlive every unload of a driver front end: a probe that
// switched modes stays switched when the library reloads its driver. The rig
// library pins itself in the process as it is loaded, so that no unload takes
// it (and its probes) away before the process ends.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&DllMain), &self)) {
      return FALSE;
    }
  }
  return TRUE;
}
