// Lists the probes the native driver sees, then opens and closes the first.
#include <cstdio>

#include "lorvex/lorvex.h"

int main() {
  const int32_t count = Lorvex_EnumLink();
  std::printf("native-mode probes found: %d\n", count);
  if (count <= 0) return 1;
  Lorvex_SetLinkIndex(0);
  const int32_t opened = Lorvex_OpenDevice();
  std::printf("open probe 0: %s (result %d)\n", opened == 0 ? "opened" : "failed", opened);
  Lorvex_CloseDevice();
  std::printf("probe 0 closed\n");
  return opened == 0 ? 0 : 1;
}
