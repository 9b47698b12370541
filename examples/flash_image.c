// SPDX-License-Identifier: MIT OR Apache-2.0
/*
 * Programs an image file into the flash of the chip behind the first probe,
 * then has the probe check the flash against the file.
 *
 *   flash_image CHIP_TYPE IMAGE
 *
 * CHIP_TYPE is the family of the target chip (1 to 10, see the README);
 * IMAGE is a raw image named *.bin, which goes to the start of the chip's
 * flash, or Intel HEX named *.hex (with CR LF line ends), which goes where its
 * addresses say. The probe must be in RV mode: the chips of types 4 and 8 are
 * programmed in DAP mode, with Lorvex_Download_DAP.
 *
 * The probe erases the flash it programs, from the flash start up to the
 * image's end. Lorvex_DownloadImage, which takes the image from memory, can
 * keep what the image does not cover (LORVEX_KEEP_FLASH); this example shows
 * the plain download of a file.
 *
 * Exits with 0 when the flash holds the image, 1 when a step fails, 2 for a
 * wrong command line.
 */
#include <lorvex/lorvex.h>
#include <stdio.h>
#include <stdlib.h>

/* What the progress callback is handed: the step it reports on, and whether
 * its line on the terminal is still open. */
struct progress {
  const char* step;
  int line_open;
};

/* Called by the library as the download goes on, on the thread that runs it,
 * with the context registered together with it. It must not call back into
 * the library. */
static void LORVEX_CALL show_progress(uint32_t done, uint32_t total, void* context) {
  struct progress* progress = (struct progress*)context;
  const unsigned percent = total == 0 ? 100u : (unsigned)((uint64_t)done * 100u / total);
  printf("\r%s: %3u%% (%lu of %lu bytes)", progress->step, percent, (unsigned long)done,
         (unsigned long)total);
  progress->line_open = done != total;
  if (!progress->line_open) printf("\n");
  fflush(stdout);
}

/* One pass of Lorvex_Download over the file: operation 0 erases and
 * programs, 1 verifies. */
static int download(int32_t operation, int32_t chip_type, const char* image, const char* step) {
  struct progress progress;
  int32_t result;
  progress.step = step;
  progress.line_open = 0;
  Lorvex_SetProgressCallback(show_progress, &progress);
  result = Lorvex_Download(operation, chip_type, 0, image);
  Lorvex_SetProgressCallback(NULL, NULL);
  if (progress.line_open) printf("\n");
  if (result != 0) {
    fprintf(stderr, "%s %s failed: result %d\n", step, image, (int)result);
    return 1;
  }
  return 0;
}

/* The chip selected, programmed and verified on the open probe. */
static int flash(int32_t chip_type, const char* image) {
  uint8_t variant = 0;
  uint8_t info[20];
  ChipRecord chip;
  int32_t result;

  /* The probe confirms the chip type and identifies the chip; the library
   * keeps what it learns (the chip record) for the download. */
  result = Lorvex_SetChipType(chip_type, &variant, 0);
  if (result != 0) {
    fprintf(stderr, "chip type %d not selected: result %d\n", (int)chip_type, (int)result);
    return 1;
  }
  result = Lorvex_GetChipInfo(chip_type, info, &chip);
  if (result != 0) {
    fprintf(stderr, "no chip information: result %d\n", (int)result);
    return 1;
  }
  printf("chip type %d, variant %u: %lu bytes of flash at 0x%08lX\n", (int)chip_type,
         (unsigned)variant, (unsigned long)chip.flash_size, (unsigned long)chip.flash_base);

  if (download(0, chip_type, image, "writing") != 0) return 1;
  if (download(1, chip_type, image, "verifying") != 0) return 1;
  printf("%s is in the flash\n", image);
  return 0;
}

int main(int argc, char** argv) {
  int32_t chip_type, opened;
  int failed;
  char* end = NULL;
  if (argc != 3) {
    fprintf(stderr, "usage: %s CHIP_TYPE IMAGE\n", argv[0]);
    return 2;
  }
  chip_type = (int32_t)strtol(argv[1], &end, 10);
  if (*end != '\0' || chip_type < 1 || chip_type > 10) {
    fprintf(stderr, "chip type %s: give a number from 1 to 10\n", argv[1]);
    return 2;
  }

  /* The first probe in RV mode. */
  if (Lorvex_EnumLink() < 1) {
    fprintf(stderr, "no probe in RV mode found\n");
    return 1;
  }
  Lorvex_SetLinkIndex(0);
  opened = Lorvex_OpenDevice();
  if (opened != 0) {
    fprintf(stderr, "the probe did not open: result %d\n", (int)opened);
    return 1;
  }
  failed = flash(chip_type, argv[2]);
  Lorvex_CloseDevice();
  return failed;
}
