// SPDX-License-Identifier: MIT OR Apache-2.0
/*
 * Rewrites the firmware of the first probe from a file.
 *
 *   update_firmware FIRMWARE
 *
 * FIRMWARE is the probe's firmware image, named *.bin, or *.hex in Intel HEX
 * with CR LF line ends. The probe is in RV mode, or in its boot loader when
 * an earlier update was cut off: the update then finishes it. Keep the probe
 * plugged in until the update ends; cut off, it leaves the probe in its boot
 * loader with no firmware to run until an update finishes.
 *
 * Exits with 0 when the probe has its new firmware, 1 when the update fails,
 * 2 for a wrong command line.
 */
#include <lorvex/lorvex.h>
#include <stdio.h>

/* Called by the library as the update goes on: it counts the write pass and
 * the verify pass, so `total` is twice the image. `context` is what was
 * registered together with the callback: here, whether the line on the
 * terminal is still open. */
static void LORVEX_CALL show_progress(uint32_t done, uint32_t total, void* context) {
  int* line_open = (int*)context;
  const unsigned percent = total == 0 ? 100u : (unsigned)((uint64_t)done * 100u / total);
  printf("\rupdating: %3u%% (%lu of %lu)", percent, (unsigned long)done, (unsigned long)total);
  *line_open = done != total;
  if (!*line_open) printf("\n");
  fflush(stdout);
}

/* Reports the open probe's mode and firmware version. */
static void describe(void) {
  const int32_t mode = Lorvex_GetDeviceMode();
  if (mode == 2) { /* RV mode: the probe's firmware runs */
    uint8_t model = 0, extension = 0;
    const int32_t version = Lorvex_GetDeviceVersion(&model, &extension);
    if (version > 0 && version < 100) { /* V1 * 10 + V2; other values are failures */
      printf("probe 0 runs firmware %d.%d (model %u.%u)\n", (int)(version / 10),
             (int)(version % 10), (unsigned)model, (unsigned)extension);
    }
  } else if (mode == 3) { /* the boot loader */
    printf("probe 0 is in its boot loader, with no firmware running: the update finishes it\n");
  }
}

int main(int argc, char** argv) {
  int32_t opened, result;
  int line_open = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: %s FIRMWARE\n", argv[0]);
    return 2;
  }

  /* The library updates the probe at position 0 of the native link, the
   * first in RV mode or, when none is, the first in its boot loader. */
  Lorvex_SetLinkIndex(0);
  opened = Lorvex_OpenDevice();
  if (opened != 0) {
    fprintf(stderr, "no probe opened: result %d\n", (int)opened);
    return 1;
  }
  describe();

  /* Flag 0: the whole update, from the start packet to the end packet. A
   * file that does not load is refused before the probe gives up its
   * firmware. */
  Lorvex_SetProgressCallback(show_progress, &line_open);
  result = Lorvex_Update(argv[1], 0);
  Lorvex_SetProgressCallback(NULL, NULL);
  if (line_open) printf("\n");
  Lorvex_CloseDevice();
  if (result != 0) {
    fprintf(stderr, "the update from %s failed: result %d\n", argv[1], (int)result);
    return 1;
  }
  printf("updated from %s: the probe restarts in RV mode with its new firmware\n", argv[1]);
  return 0;
}
