// SPDX-License-Identifier: MIT OR Apache-2.0
/*
 * Lists the probes plugged in, with the mode each is in and the version of
 * the firmware it runs.
 *
 *   list_probes
 *
 * A probe is reached through one of three links, by the mode it is in:
 *   native  RV mode and the boot loader, through the probe's driver library
 *   DAP     DAP mode, over libusb
 *   HID     HID mode, through the system's HID devices (the first probe only)
 * The library keeps one session for the whole process: one probe is open at
 * a time, so each is opened, asked and closed in turn.
 *
 * Exits with 0 once every probe found is listed, 1 when none is found or one
 * of them does not answer. Each export's results are listed in lorvex.h.
 */
#include <lorvex/lorvex.h>
#include <stdio.h>

/* The version queries give V1 * 10 + V2, below 100; larger values, and 0,
 * are their failure results. */
static int is_version(int32_t value) {
  return value > 0 && value < 100;
}

static void print_version(int32_t version, unsigned model, unsigned extension) {
  printf("firmware %d.%d, model %u.%u\n", (int)(version / 10), (int)(version % 10), model,
         extension);
}

/* What the first open on the native link gave, for the message when no
 * probe is found at all (for example, the driver library is missing). */
static int32_t first_open_result = 0;

/* Probes on the native link: Lorvex_EnumLink counts those in RV mode, and
 * the driver lists probes in their boot loader after them, so the positions
 * past that count that open are probes too. Returns the number found, or -1
 * when one did not answer. */
static int list_native(void) {
  const int32_t in_rv_mode = Lorvex_EnumLink();
  int found = 0;
  int32_t index;
  for (index = 0; index < 128; ++index) {
    int32_t opened, mode;
    Lorvex_SetLinkIndex(index);
    opened = Lorvex_OpenDevice();
    if (index == 0) first_open_result = opened;
    if (opened != 0) {
      if (index < in_rv_mode) {
        fprintf(stderr, "probe %d (native link) did not open: result %d\n", found, (int)opened);
        return -1;
      }
      break; /* no further probe */
    }
    mode = Lorvex_GetDeviceMode();
    if (mode == 2) { /* RV mode: the probe's firmware runs */
      uint8_t model = 0, extension = 0;
      const int32_t version = Lorvex_GetDeviceVersion(&model, &extension);
      if (!is_version(version)) {
        fprintf(stderr, "probe %d (native link) gave no version: result %d\n", found, (int)version);
        Lorvex_CloseDevice();
        return -1;
      }
      printf("probe %d: native link, RV mode, ", found);
      print_version(version, model, extension);
    } else if (mode == 3) { /* the boot loader: no firmware runs */
      printf("probe %d: native link, boot loader, no firmware running\n", found);
    } else {
      fprintf(stderr, "probe %d (native link) gave no mode: result %d\n", found, (int)mode);
      Lorvex_CloseDevice();
      return -1;
    }
    Lorvex_CloseDevice();
    ++found;
  }
  return found;
}

/* Probes in DAP mode, numbered on from `first`. */
static int list_dap(int first) {
  const int32_t count = Lorvex_EnumLink_DAP();
  int32_t index;
  for (index = 0; index < count; ++index) {
    const int number = first + (int)index;
    uint8_t model = 0, extension = 0;
    int32_t opened, version;
    Lorvex_SetLinkIndex(index);
    opened = Lorvex_OpenDevice_DAP();
    if (opened != 0) {
      fprintf(stderr, "probe %d (DAP link) did not open: result %d\n", number, (int)opened);
      return -1;
    }
    version = Lorvex_GetDeviceVersion_DAP(&model, &extension);
    Lorvex_CloseDevice_DAP();
    if (!is_version(version)) {
      fprintf(stderr, "probe %d (DAP link) gave no version: result %d\n", number, (int)version);
      return -1;
    }
    printf("probe %d: DAP link, DAP mode, ", number);
    print_version(version, model, extension);
  }
  return (int)count;
}

/* The first probe in HID mode, numbered `first`. Only probes of model 4.2
 * give their version in that mode; others answer 10003, as a probe that
 * gives no reply in time does. */
static int list_hid(int first) {
  int32_t version;
  if (Lorvex_SearchArmLink() != 0) return 0; /* none in HID mode */
  version = Lorvex_GetArmLinkVersion();
  Lorvex_CloseArmLink();
  printf("probe %d: HID link, HID mode, ", first);
  if (is_version(version)) {
    print_version(version, 4, 2);
  } else {
    printf("firmware unknown (result %d)\n", (int)version);
  }
  return 1;
}

int main(void) {
  int native, dap, hid;
  native = list_native();
  if (native < 0) return 1;
  dap = list_dap(native);
  if (dap < 0) return 1;
  hid = list_hid(native + dap);
  if (native + dap + hid == 0) {
    fprintf(stderr, "no probe found (the native link's open gave result %d)\n",
            (int)first_open_result);
    return 1;
  }
  return 0;
}
