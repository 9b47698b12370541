// SPDX-License-Identifier: MIT OR Apache-2.0
/**
 * @file lorvex.h
 * @brief LorvexDll: host library for the Vantrel-X USB debug probe.
 *
 * Every export returns a 32-bit signed result. Where an export returns data
 * (a count, a version, a type, a status byte) data and result codes share the
 * one value. The library keeps one process-wide session and is not
 * thread-safe: it takes no locks, so calls must not overlap. Call it from one
 * thread at a time (any thread, but one caller at a time), and not from
 * within the progress callback. No export throws.
 *
 * The result codes have names, grouped by family: the same number means
 * different things in different families of exports (1 is an unexpected
 * reply for most exports, but "no probe found" for Lorvex_OpenDevice_DAP).
 * Results common to most exports:
 *   - #LORVEX_OK (0): success
 *   - #LORVEX_UNEXPECTED_REPLY (1): unexpected reply (or link not open, for
 *     the exports that say so)
 *   - #LORVEX_NOT_OPEN (2): native link not open
 *   - #LORVEX_REFUSED (10001): the probe refused the request with reason 1
 *   - #LORVEX_TRANSFER_FAILED (10002): a write or read on the link failed, or
 *     the probe refused with reason 2
 *
 * Each export lists the codes it can return, one line per code, and the link
 * it talks over:
 *   - native: the probe in RV mode or in its boot loader, through the driver
 *     library loaded at run time (libTamselDll.so or libVantrelDll.so;
 *     TamselDll.dll or VantrelDll.dll on Windows);
 *   - DAP: the probe in DAP mode, through libusb;
 *   - HID: the probe in HID (Arm) mode, through the system's HID devices.
 *
 * Lorvex_SetProgressCallback and Lorvex_DownloadImage are extensions of the
 * library's own: they add to the set of exports and change none of them.
 */
#ifndef LORVEX_LORVEX_H
#define LORVEX_LORVEX_H

#include <stddef.h>
#include <stdint.h>

/**
 * @def LORVEX_API
 * Marks the exports: exported from the library as it is built, imported by
 * its callers on Windows (define LORVEX_BUILDING_DLL only when building the
 * library itself).
 */
#if defined(_WIN32)
#if defined(LORVEX_BUILDING_DLL)
#define LORVEX_API __declspec(dllexport)
#else
#define LORVEX_API __declspec(dllimport)
#endif
#else
#define LORVEX_API __attribute__((visibility("default")))
#endif

/**
 * @def LORVEX_CALL
 * Calling convention of every export and of the progress callback. On 32-bit
 * Windows it is __stdcall (WINAPI), with undecorated export names, as C#,
 * ctypes.WinDLL, Delphi and LabVIEW callers expect; elsewhere the platform's
 * default C convention.
 */
#if defined(_WIN32)
#define LORVEX_CALL __stdcall
#else
#define LORVEX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Result codes
 * One enumeration per family of exports. The exports return int32_t, never
 * these types: compare a result with the names of its own export's family
 * (and of LorvexResult), as each export lists them.
 * @{
 */

/** Results that most exports share. */
enum LorvexResult {
  /** Success. */
  LORVEX_OK = 0,
  /** The probe gave a reply the export does not accept (some exports report a closed link so too).
   */
  LORVEX_UNEXPECTED_REPLY = 1,
  /** The native link is not open. */
  LORVEX_NOT_OPEN = 2,
  /** A null pointer, a zero length, or a file that did not load; nothing was sent. */
  LORVEX_BAD_ARGUMENT = 3,
  /** The library could not allocate its working memory. */
  LORVEX_NO_MEMORY = 12,
  /** The probe's model or the chip does not offer the operation; nothing was sent. */
  LORVEX_NOT_OFFERED = 100,
  /** The probe refused the request with reason 1. */
  LORVEX_REFUSED = 10001,
  /** A write or read on the link failed, or the probe refused with reason 2. */
  LORVEX_TRANSFER_FAILED = 10002
};

/** Results of opening the links, and of the mode switches that read no reply. */
enum LorvexLinkResult {
  /** Lorvex_OpenDevice: the driver library is missing, or lacks an entry point. */
  LORVEX_DRIVER_NOT_LOADED = 1,
  /** Lorvex_OpenDevice: the device did not open. */
  LORVEX_DEVICE_NOT_OPENED = 2,
  /** No probe in DAP or HID mode was found and opened. */
  LORVEX_PROBE_NOT_FOUND = 1,
  /** A mode switch was not sent: its link is not open, or the write failed. */
  LORVEX_NOT_SENT = 1
};

/** Results of the probe-mode queries, the boot-loader queries and the firmware update. */
enum LorvexModeResult {
  /** Lorvex_GetDeviceMode: the native link is not open. */
  LORVEX_MODE_NOT_OPEN = 1,
  /** Lorvex_GetDeviceMode: the probe is in RV mode. */
  LORVEX_MODE_RV = 2,
  /** Lorvex_GetDeviceMode: the probe is in its boot loader. */
  LORVEX_MODE_BOOT_LOADER = 3,
  /** Lorvex_GetDeviceMode_DAP: the probe reports mode byte 2, or a reply that is not recognised. */
  LORVEX_DAP_MODE_BYTE2 = 0,
  /** Lorvex_GetDeviceMode_DAP: another mode byte. */
  LORVEX_DAP_MODE_OTHER = 1,
  /** Lorvex_Update: the boot loader rejected a step. */
  LORVEX_UPDATE_REJECTED = 4,
  /** The boot-loader type queries could not open the link. */
  LORVEX_IAP_LINK_NOT_OPENED = 100,
  /** The boot-loader type queries got no query reply. */
  LORVEX_IAP_REPLY_UNEXPECTED = 101
};

/** Results of the probe-version queries and comparisons. */
enum LorvexVersionResult {
  /** A version query got no version. */
  LORVEX_NO_VERSION_REPLY = 0,
  /** The probe's version is the table's. */
  LORVEX_VERSIONS_EQUAL = 0,
  /** The probe's version differs from the table's, or the model code is 0. */
  LORVEX_VERSIONS_DIFFER = 1,
  /** The model code has no entry in the version table. */
  LORVEX_MODEL_NOT_IN_TABLE = 2,
  /** Lorvex_CompareARMVersion: the HID query gave 0. */
  LORVEX_ARM_NO_VERSION = 3,
  /** The comparisons: the query gave no version. */
  LORVEX_NO_VERSION = 5,
  /** Lorvex_CompareVersion_DAP: the model code has no entry in the version table. */
  LORVEX_DAP_MODEL_NOT_IN_TABLE = 100,
  /** Lorvex_CompareARMVersion: the HID query gave #LORVEX_HID_VERSION_MISSING. */
  LORVEX_ARM_VERSION_MISSING = 100,
  /** The DAP query's reply is no version reply. */
  LORVEX_DAP_VERSION_UNRECOGNISED = 1022,
  /** The HID query got no reply in time, or a reply naming another model. */
  LORVEX_HID_VERSION_MISSING = 10003
};

/** Results of chip selection, chip information and memory reads. */
enum LorvexChipResult {
  /** The chip type does not know the chip ID (chip information, Lorvex_SetChipType_J). */
  LORVEX_CHIP_ID_UNKNOWN = 4,
  /** Lorvex_SetChipType: the chip-information block was shorter than 20 bytes. */
  LORVEX_CHIP_INFO_SHORT = 5,
  /** A memory read: the window request was not confirmed. */
  LORVEX_READ_WINDOW_NOT_CONFIRMED = 5,
  /** A memory read: the start request was not confirmed. */
  LORVEX_READ_START_NOT_CONFIRMED = 6,
  /** Lorvex_SetChipType: the chip type does not know the chip ID. */
  LORVEX_CHIP_NOT_RECOGNISED = 9
};

/** Results of the flash downloads from a file and of the whole-chip erase. */
enum LorvexDownloadResult {
  /** The image did not load, or does not fit the region. */
  LORVEX_IMAGE_NOT_LOADED = 4,
  /** Unexpected reply to the region, loader-begin or loader-end request. */
  LORVEX_SETUP_REPLY_UNEXPECTED = 5,
  /** Unexpected or failed status while the image streams (over DAP, also the operation's reply). */
  LORVEX_STATUS_UNEXPECTED = 6,
  /** Unexpected reply to the operation request. */
  LORVEX_OPERATION_NOT_CONFIRMED = 8,
  /** The DAP flash loader could not be uploaded. */
  LORVEX_LOADER_UPLOAD_FAILED = 104,
  /** The chip type differs from the chip record's. */
  LORVEX_CHIP_TYPE_MISMATCH = 10006,
  /** The image is longer than the chip record's flash. */
  LORVEX_IMAGE_TOO_LARGE = 10007,
  /** The flash is read-protected, or its protection status could not be read. */
  LORVEX_FLASH_PROTECTED = 10008
};

/** The answers of the read-protection queries. */
enum LorvexProtectionResult {
  /** The flash is read-protected (the probe answers 0x01). */
  LORVEX_READ_PROTECTED = 3,
  /** The flash is not read-protected (the probe answers 0x02); a download may program it. */
  LORVEX_NOT_READ_PROTECTED = 4
};

/** Results of the option exports that have codes of their own. */
enum LorvexOptionResult {
  /** Lorvex_CheckQE: native link not open, or any other reply. */
  LORVEX_QE_QUERY_FAILED = 2,
  /** The native ROM/RAM exports: any other reply. */
  LORVEX_ROMRAM_REPLY_UNEXPECTED = 100,
  /** The DAP QE and ROM/RAM exports: any other reply (a refusal with reason 2 included). */
  LORVEX_DAP_OPTION_REPLY_UNEXPECTED = 100,
  /** The native ROM/RAM exports: native link not open. */
  LORVEX_ROMRAM_NOT_OPEN = 101,
  /** Lorvex_SetROMRAM: configuration above 3. */
  LORVEX_ROMRAM_OUT_OF_RANGE = 102
};

/** Results of Lorvex_DownloadImage beyond the shared ones. */
enum LorvexImageResult {
  /** An image byte lies outside the selected chip's flash, or no chip of this type was selected. */
  LORVEX_IMAGE_OUTSIDE_FLASH = 20,
  /** The flash is read-protected, so what lies outside the image cannot be read back. */
  LORVEX_KEEP_PROTECTED = 21,
  /** The read of the flash to keep failed or came short. */
  LORVEX_KEEP_READ_FAILED = 22,
  /** The keep file could not be written. */
  LORVEX_KEEP_FILE_FAILED = 23,
  /** The download failed. */
  LORVEX_DOWNLOAD_FAILED = 24,
  /** The read of the verify failed or came short. */
  LORVEX_VERIFY_READ_FAILED = 25,
  /** The flash differs from what was written. */
  LORVEX_VERIFY_DIFFERS = 26
};

/** @} */

/**
 * What the library knows of the selected target chip. The layout is fixed:
 * Lorvex_GetChipInfo and Lorvex_GetChipInfo_DAP copy these 26 bytes as they
 * stand. Words are little-endian.
 */
#pragma pack(push, 1)
typedef struct ChipRecord {
  uint8_t chip_type;   /**< chip-type code last accepted (1 to 10) */
  uint8_t variant;     /**< variant code 0 to 3 */
  uint32_t info_word0; /**< bytes 0-3 of the chip-information reply */
  uint32_t flash_size; /**< target flash size in bytes */
  uint32_t flash_base; /**< target flash start address */
  uint32_t info_word1; /**< bytes 4-7 of the chip-information reply */
  uint32_t info_word2; /**< bytes 8-11 of the chip-information reply */
  uint32_t info_word3; /**< bytes 12-15 of the chip-information reply */
} ChipRecord;
#pragma pack(pop)

/** Option values for the option-carrying read-protection exports. */
typedef struct ReadProOptions {
  uint32_t opt_bit2;       /**< nonzero sets bit 2 of option byte 0 */
  uint32_t opt_bit1;       /**< nonzero sets bit 1 of option byte 0 */
  uint32_t opt_bit0;       /**< nonzero sets bit 0 of option byte 0 */
  uint32_t opt_bit5_clear; /**< nonzero clears bit 5 of option byte 0 */
  uint8_t opt_bits76;      /**< bits 7-6 of option byte 0 (0, 1, 2, else 3) */
  uint8_t opt_bits43;      /**< bits 4-3 of option byte 0 (0, 1, 2, else 3) */
  uint8_t opt_byte1;       /**< option byte 1 */
  uint8_t opt_byte2;       /**< option byte 2 */
  uint32_t opt_word;       /**< option bytes 3-6, least significant first */
} ReadProOptions;

/** @cond LORVEX_LAYOUT_CHECKS */
#ifdef __cplusplus
#define LORVEX_STATIC_ASSERT static_assert
#else
#define LORVEX_STATIC_ASSERT _Static_assert
#endif
LORVEX_STATIC_ASSERT(sizeof(ChipRecord) == 26, "ChipRecord is 26 bytes");
LORVEX_STATIC_ASSERT(offsetof(ChipRecord, variant) == 1, "ChipRecord.variant");
LORVEX_STATIC_ASSERT(offsetof(ChipRecord, info_word0) == 2, "ChipRecord.info_word0");
LORVEX_STATIC_ASSERT(offsetof(ChipRecord, flash_size) == 6, "ChipRecord.flash_size");
LORVEX_STATIC_ASSERT(offsetof(ChipRecord, flash_base) == 10, "ChipRecord.flash_base");
LORVEX_STATIC_ASSERT(offsetof(ChipRecord, info_word1) == 14, "ChipRecord.info_word1");
LORVEX_STATIC_ASSERT(offsetof(ChipRecord, info_word2) == 18, "ChipRecord.info_word2");
LORVEX_STATIC_ASSERT(offsetof(ChipRecord, info_word3) == 22, "ChipRecord.info_word3");
LORVEX_STATIC_ASSERT(sizeof(ReadProOptions) == 24, "ReadProOptions is 24 bytes");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_bit1) == 4, "ReadProOptions.opt_bit1");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_bit0) == 8, "ReadProOptions.opt_bit0");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_bit5_clear) == 12,
                     "ReadProOptions.opt_bit5_clear");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_bits76) == 16, "ReadProOptions.opt_bits76");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_bits43) == 17, "ReadProOptions.opt_bits43");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_byte1) == 18, "ReadProOptions.opt_byte1");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_byte2) == 19, "ReadProOptions.opt_byte2");
LORVEX_STATIC_ASSERT(offsetof(ReadProOptions, opt_word) == 20, "ReadProOptions.opt_word");
/** @endcond */

/**
 * @name Session
 * @{
 */

/**
 * Selects the probe later calls talk to; the value is stored unchecked.
 * @param link_index the probe's index on the link the next open uses
 * @retval LORVEX_OK always
 * @par Link
 * None: nothing is sent.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetLinkIndex(int32_t link_index);

/** @} */

/**
 * @name Native link
 * @{
 */

/**
 * Counts native-mode probes (vendor 0x1A86, product 0x8010) among the first
 * ten devices the driver lists.
 * @return 0 to 10, the number found (0 also when the driver library is
 *         missing)
 * @par Link
 * Native: the driver library's device list.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnumLink(void);
/**
 * Opens the probe at the selected link index.
 * @retval LORVEX_OK opened
 * @retval LORVEX_DRIVER_NOT_LOADED driver library not loaded (missing, or an
 *         entry point missing)
 * @retval LORVEX_DEVICE_NOT_OPENED the device did not open
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_OpenDevice(void);
/**
 * Closes the native link; the driver library stays loaded.
 * @retval LORVEX_OK always
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CloseDevice(void);

/** @} */

/**
 * @name DAP link
 * @{
 */

/**
 * Counts probes in DAP mode (vendor 0x1A86, product 0x8012) that can be
 * opened; closes the DAP link first. Sets the link count shared with
 * Lorvex_EnumLink.
 * @return 0 to n, the number found (0 also when libusb cannot start)
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnumLink_DAP(void);
/**
 * Opens the probe in DAP mode whose ordinal among the openable ones is the
 * selected link index, and claims its interface 0; closes the DAP link first.
 * @retval LORVEX_OK opened
 * @retval LORVEX_PROBE_NOT_FOUND not opened: no such probe, a descriptor
 *         unreadable, the claim refused, or libusb cannot start
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_OpenDevice_DAP(void);
/**
 * Closes the DAP link, if open.
 * @retval LORVEX_OK always
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CloseDevice_DAP(void);

/** @} */

/**
 * @name HID (Arm-mode) link
 * A probe in HID mode (vendor 0x1A86, product 0x8011) is reached through the
 * system's HID devices; the selected link index plays no part. Each transfer
 * waits at most 1000 ms. The switches read no reply: the probe leaves HID mode
 * and is found again through the link of its new mode.
 * @{
 */

/**
 * Closes the HID link, then opens the first probe in HID mode the system lists.
 * @retval LORVEX_OK found and open as the HID link
 * @retval LORVEX_PROBE_NOT_FOUND none found or opened, or its report
 *         descriptor unreadable (link closed)
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SearchArmLink(void);
/**
 * Searches as Lorvex_SearchArmLink, then sends the probe to RV mode as
 * Lorvex_ChangeArmToRvLink does; the HID link is closed afterwards.
 * @retval LORVEX_OK found, and the switch written within the time limit
 * @retval LORVEX_PROBE_NOT_FOUND none found, or the write did not complete in
 *         time (#LORVEX_NOT_SENT is the same number)
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SearchAndSetArmLink(void);
/**
 * Closes the HID link, if open.
 * @retval LORVEX_OK always
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CloseArmLink(void);
/**
 * Sends the probe to RV mode (native link) with one output report of the
 * length the device declares; the HID link is closed after any write.
 * @retval LORVEX_OK written within the time limit
 * @retval LORVEX_NOT_SENT HID link not open (nothing written), or the write
 *         failed or did not complete in time
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeArmToRvLink(void);
/**
 * Sends the probe to DAP mode, as Lorvex_ChangeArmToRvLink sends it to RV
 * mode.
 * @retval LORVEX_OK written within the time limit
 * @retval LORVEX_NOT_SENT HID link not open (nothing written), or the write
 *         failed or did not complete in time
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeHIDToDAPLink(void);
/**
 * Sends the probe to its boot loader, as Lorvex_ChangeArmToRvLink sends it
 * to RV mode.
 * @retval LORVEX_OK written within the time limit
 * @retval LORVEX_NOT_SENT HID link not open (nothing written), or the write
 *         failed or did not complete in time
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeHIDToIAP(void);
/**
 * Asks for the version over the HID link, which stays open. Nothing is
 * recorded for Lorvex_GetDeviceVersionB.
 * @return V1*10+V2, the probe's version, from a probe of model code 4,
 *         extension 2; or one of the codes below
 * @retval LORVEX_NO_VERSION_REPLY HID link not open, the request not written
 *         in time, or a reply of model 4/2 that is no version reply
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_HID_VERSION_MISSING no reply in time, or the reply names
 *         another model
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetArmLinkVersion(void);
/**
 * Compares the result of Lorvex_GetArmLinkVersion with EskarVer of the version
 * table (a refusal's 10001 is compared like a version).
 * @param version_table_path the version table (see Lorvex_GetDeviceVersion)
 * @retval LORVEX_VERSIONS_EQUAL equal
 * @retval LORVEX_VERSIONS_DIFFER differ
 * @retval LORVEX_ARM_NO_VERSION no version (the read gave 0)
 * @retval LORVEX_ARM_VERSION_MISSING the read gave #LORVEX_HID_VERSION_MISSING
 * @par Link
 * HID.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareARMVersion(const char* version_table_path);
/**
 * Sends the probe from RV mode to HID mode over the native link; no reply is
 * read.
 * @retval LORVEX_OK request sent and native link closed
 * @retval LORVEX_NOT_SENT native link not open, or the write failed (the link
 *         stays open)
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetArmFlag(void);

/** @} */

/**
 * @name Probe mode and boot loader
 * @{
 */

/**
 * Asks the probe for its mode over the native link.
 * @retval LORVEX_MODE_RV RV mode (mode byte 0)
 * @retval LORVEX_MODE_BOOT_LOADER boot loader (mode byte 2)
 * @retval LORVEX_MODE_NOT_OPEN native link not open
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or any other reply
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceMode(void);
/**
 * Sends the probe to its boot loader; no reply is read.
 * @retval LORVEX_OK request sent and native link closed
 * @retval LORVEX_NOT_SENT native link not open, or the write failed
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetIAPMode(void);
/**
 * Reopens the native link at index 0 and asks for the boot-loader type.
 * @return the boot-loader type, a signed byte (18 for a probe that can be
 *         updated); or one of the codes below
 * @retval LORVEX_IAP_LINK_NOT_OPENED the link failed to open
 * @retval LORVEX_IAP_REPLY_UNEXPECTED not a query reply (refusals included)
 * @retval LORVEX_TRANSFER_FAILED write or read failed
 * @par Link
 * Native, at index 0.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetIAPType(void);
/**
 * Reopens the native link at index 0 and asks for the boot-loader type and
 * sub-type.
 * @return type * 10 + sub-type, both signed bytes; or one of the codes below
 * @retval LORVEX_IAP_LINK_NOT_OPENED the link failed to open
 * @retval LORVEX_IAP_REPLY_UNEXPECTED not a query reply
 * @retval LORVEX_TRANSFER_FAILED write or read failed
 * @par Link
 * Native, at index 0.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetIAPTypeEx(void);
/**
 * Reopens the native link at index 0 and rewrites the probe firmware from a
 * .bin or .hex file: the boot loader is started, the image written, then
 * verified, then the boot loader ended.
 * @param firmware_path the firmware file; Intel HEX when its name says .hex,
 *        else raw bytes
 * @param flag 0: the whole update (a file that did not load sends nothing);
 *        any other value: only the start packet, with no image
 * @retval LORVEX_OK done
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_BAD_ARGUMENT file not loaded (or no memory for it)
 * @retval LORVEX_UPDATE_REJECTED the boot loader rejected a step
 * @retval LORVEX_TRANSFER_FAILED a write or read failed
 * @par Link
 * Native, at index 0.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Update(const char* firmware_path, int32_t flag);

/** @} */

/**
 * @name Probe version
 * The queries record the probe's model code and extension (shared by both
 * links); the native query also records the version number. The version
 * table is an initialisation file whose section [Default] holds the newest
 * versions under BelltorVer_RV, BelltorVer_ARM, CindralVer, DovrinVer and
 * EskarVer; a missing file or key reads as 0. Null outs are skipped.
 * @{
 */

/**
 * Asks for the probe's version over the native link.
 * @param[out] model_out receives the model code (0 when the reply is shorter
 *             than 6 bytes); may be null
 * @param[out] extension_out receives the extension (0 when the reply is
 *             shorter than 6 bytes); may be null
 * @return V1*10+V2, the probe's version; or one of the codes below
 * @retval LORVEX_NO_VERSION_REPLY native link not open (outs untouched), or
 *         not a version reply
 * @retval LORVEX_REFUSED refused with reason 1 (outs untouched)
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with
 *         reason 2 (outs untouched)
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion(uint8_t* model_out, uint8_t* extension_out);
/**
 * Reports what the queries recorded; no exchange with the probe.
 * @param[out] model_out receives the recorded model code; may be null
 * @param[out] extension_out receives the recorded extension; may be null
 * @return the version number of the last native query (0 if none)
 * @par Link
 * None: nothing is sent.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersionB(uint8_t* model_out, uint8_t* extension_out);
/**
 * Asks for the version as Lorvex_GetDeviceVersion does and folds model code
 * and extension into the result.
 * @return (model code*10 + extension)*100 + the result of
 *         Lorvex_GetDeviceVersion
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_J(void);
/**
 * Compares the native version with the table's entry for the model code
 * recorded by the query.
 * @param version_table_path the version table
 * @param[out] model_out receives the model code; may be null
 * @param[out] extension_out receives the extension; may be null
 * @retval LORVEX_VERSIONS_EQUAL equal
 * @retval LORVEX_VERSIONS_DIFFER differ, or model code 0
 * @retval LORVEX_MODEL_NOT_IN_TABLE native link not open, or model code not in
 *         the table
 * @retval LORVEX_NO_VERSION no version (the query gave 0)
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion(const char* version_table_path,
                                                     uint8_t* model_out, uint8_t* extension_out);
/**
 * Compares as Lorvex_CompareVersion does and folds model code and extension
 * into the result.
 * @param version_table_path the version table
 * @return model code*100 + extension*10, plus 0 when equal or 1 when
 *         different (or model code 0); or one of the codes below
 * @retval LORVEX_MODEL_NOT_IN_TABLE native link not open, or model code not in
 *         the table
 * @retval LORVEX_NO_VERSION no version (the query gave 0)
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_J(const char* version_table_path);
/**
 * Asks for the probe's version over the DAP link; the recorded version
 * number stays.
 * @param[out] model_out receives the model code; may be null
 * @param[out] extension_out receives the extension; may be null
 * @return V1*10+V2, the probe's version; or one of the codes below
 * @retval LORVEX_DAP_VERSION_UNRECOGNISED not a DAP version reply (82 0D 04 ...)
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_DAP(uint8_t* model_out,
                                                           uint8_t* extension_out);
/**
 * Asks for the version as Lorvex_GetDeviceVersion_DAP does and folds model
 * code and extension into the result.
 * @return (model code*10 + extension)*100 + the result of
 *         Lorvex_GetDeviceVersion_DAP
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_DAP_J(void);
/**
 * Compares the DAP version with the table's entry for the model code.
 * @param version_table_path the version table
 * @param[out] model_out receives the model code; may be null
 * @param[out] extension_out receives the extension; may be null
 * @retval LORVEX_VERSIONS_EQUAL equal
 * @retval LORVEX_VERSIONS_DIFFER differ, or model code 0
 * @retval LORVEX_NO_VERSION no version: the query gave 0 or more than 100
 *         (failures included)
 * @retval LORVEX_DAP_MODEL_NOT_IN_TABLE model code not in the table
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_DAP(const char* version_table_path,
                                                         uint8_t* model_out,
                                                         uint8_t* extension_out);
/**
 * Compares as Lorvex_CompareVersion_DAP does and folds model code and
 * extension into the result.
 * @param version_table_path the version table
 * @return model code*100 + extension*10, plus 0 when equal or 1 when
 *         different (or model code 0; a failure code of the query is compared
 *         as a version); or one of the codes below
 * @retval LORVEX_MODEL_NOT_IN_TABLE model code not in the table
 * @retval LORVEX_NO_VERSION no version (the query gave 0)
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_DAP_J(const char* version_table_path);

/** @} */

/**
 * @name DAP-mode switching
 * A switch reads no reply: the probe leaves DAP mode and is found again
 * through the link of its new mode.
 * @{
 */

/**
 * Sends the probe to RV mode (native link).
 * @retval LORVEX_OK request sent and DAP link closed
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or the write failed (the
 *         link stays open)
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetDeviceToRV_DAP(void);
/**
 * Sends the probe to HID mode.
 * @retval LORVEX_OK request sent and DAP link closed
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or the write failed (the
 *         link stays open)
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeDAPToHidLink(void);
/**
 * Sends the probe to its boot loader.
 * @retval LORVEX_OK request sent and DAP link closed
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or the write failed (the
 *         link stays open)
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetDeviceToIAP_DAP(void);
/**
 * Asks the probe in DAP mode for its mode byte.
 * @retval LORVEX_DAP_MODE_BYTE2 the probe reports mode byte 2, or the reply
 *         is not recognised
 * @retval LORVEX_DAP_MODE_OTHER the probe reports another mode byte
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceMode_DAP(void);

/** @} */

/**
 * @name Chip selection
 * @{
 */

/**
 * Has the probe confirm the target's chip type and decodes its chip ID into
 * the chip record; unless identify_only, also reads the chip-information
 * block and decodes again from it.
 * @param chip_type the chip type (its low byte is sent)
 * @param[out] variant_out receives the variant code 0 to 3
 * @param identify_only nonzero: the identification alone, without the
 *        chip-information block
 * @retval LORVEX_OK selected; also when the confirmation ended before the
 *         chip ID (nothing recorded, variant_out not written)
 * @retval LORVEX_UNEXPECTED_REPLY the reply names another chip type, or is no
 *         identification reply
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_CHIP_INFO_SHORT the chip-information block was shorter than
 *         20 bytes
 * @retval LORVEX_CHIP_NOT_RECOGNISED the chip type does not know the ID
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType(int32_t chip_type, uint8_t* variant_out,
                                                  int32_t identify_only);
/**
 * Tells a probe in DAP mode the chip type and one more byte; the chip record
 * is not changed.
 * @param chip_type the chip type (its low byte is sent)
 * @param extra the byte sent after it (its low byte)
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (a refusal with reason 2
 *         included)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType_DAP(int32_t chip_type, int32_t extra);
/**
 * The identification of Lorvex_SetChipType alone.
 * @param chip_type the chip type (its low byte is sent)
 * @return variant * 10 (0, 10, 20 or 30): identified; 0 also when the
 *         confirmation ended before the chip ID (nothing recorded); or one of
 *         the codes below
 * @retval LORVEX_UNEXPECTED_REPLY the reply names another chip type, or is no
 *         identification reply
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_CHIP_ID_UNKNOWN the chip type does not know the ID
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType_J(int32_t chip_type);

/** @} */

/**
 * @name Flash download
 * @{
 */

/**
 * Programs a BIN or Intel HEX image into the target's flash. The chip type
 * must be the one the record holds (Lorvex_SetChipType).
 * @param operation 0 erases and programs, 1 verifies, any other value
 *        programs
 * @param chip_type the chip type the record holds
 * @param region_flag for chip type 9 only: nonzero writes the 1920-byte
 *        information block at 0x1FFFF000 instead of the main flash (the
 *        record's flash_base follows)
 * @param image_path the image file; Intel HEX when its name says .hex, else
 *        raw bytes from the flash start
 * @retval LORVEX_OK every packet acknowledged
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_BAD_ARGUMENT image_path is null
 * @retval LORVEX_IMAGE_NOT_LOADED the image did not load, or is longer than
 *         the information block
 * @retval LORVEX_SETUP_REPLY_UNEXPECTED unexpected reply to the region,
 *         loader-begin or loader-end request
 * @retval LORVEX_STATUS_UNEXPECTED unexpected status after a group of image
 *         packets
 * @retval LORVEX_OPERATION_NOT_CONFIRMED unexpected reply to the operation
 *         request
 * @retval LORVEX_NO_MEMORY no memory for the image or the loader
 * @retval LORVEX_NOT_OFFERED no native download for this chip type (4, 8 and
 *         unknown types)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @retval LORVEX_CHIP_TYPE_MISMATCH the chip type differs from the record's
 * @retval LORVEX_IMAGE_TOO_LARGE the image is longer than the record's flash
 *         size
 * @retval LORVEX_FLASH_PROTECTED chip types 1, 5, 6, 9: the flash is
 *         read-protected, or the protection status could not be read
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Download(int32_t operation, int32_t chip_type,
                                               int32_t region_flag, const char* image_path);
/**
 * Programs an image at the record's flash_base, rounded up to whole 256
 * bytes with 0xFF.
 * @param operation 1 verifies without uploading a flash loader; 2 programs
 *        after the probe's whole erase
 * @param loader_kind 4 or 8: the flash loader to upload
 * @param ignored not used
 * @param image_path the image file; Intel HEX when its name says .hex, else
 *        raw bytes from the flash start
 * @retval LORVEX_OK done
 * @retval LORVEX_BAD_ARGUMENT image_path is null
 * @retval LORVEX_IMAGE_NOT_LOADED the image did not load
 * @retval LORVEX_SETUP_REPLY_UNEXPECTED unexpected reply to the region request
 * @retval LORVEX_STATUS_UNEXPECTED unexpected reply to the operation, or a
 *         failed or unexpected status
 * @retval LORVEX_NO_MEMORY no memory for the image
 * @retval LORVEX_LOADER_UPLOAD_FAILED the loader upload failed (unknown
 *         loader_kind, link closed, transfer failed, refused or unexpected
 *         reply)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Download_DAP(int32_t operation, int32_t loader_kind,
                                                   int32_t ignored, const char* image_path);

/** @} */

/**
 * @name Erase and reset
 * The code-flash erases are offered by probes whose model code, recorded by
 * the last version query on either link, is 2 or more; the low byte of the
 * argument is passed to the probe unchanged.
 * @{
 */

/**
 * Erases the whole flash; a chip of type 10 first gets its flash loader. The
 * chip is identified again afterwards (its reply is not read into the
 * record).
 * @retval LORVEX_OK erase confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply to the erase (refusals with
 *         other reasons included)
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_SETUP_REPLY_UNEXPECTED unexpected reply to the loader-begin
 *         or loader-end request
 * @retval LORVEX_NO_MEMORY no memory for the loader
 * @retval LORVEX_NOT_OFFERED the identified chip may not be erased this way
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Clear(void);
/**
 * Resets the target.
 * @retval LORVEX_OK reset confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with other reasons
 *         included)
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Reset(void);
/**
 * Erases the target's code flash.
 * @param value passed to the probe (its low byte)
 * @retval LORVEX_OK erase confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with other reasons
 *         included)
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_NOT_OFFERED probe model code below 2 (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlash(int32_t value);
/**
 * The second code-flash erase.
 * @param value passed to the probe (its low byte)
 * @retval LORVEX_OK erase confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with other reasons
 *         included)
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_NOT_OFFERED probe model code below 2 (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlashB(int32_t value);
/**
 * Erases the target's flash.
 * @retval LORVEX_OK erase confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Clear_DAP(void);
/**
 * Resets the target.
 * @retval LORVEX_OK reset confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Reset_DAP(void);
/**
 * Erases the target's code flash.
 * @param value passed to the probe (its low byte)
 * @retval LORVEX_OK erase confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included)
 * @retval LORVEX_NOT_OFFERED probe model code below 2, tested before the link
 *         (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlash_DAP(int32_t value);
/**
 * The second code-flash erase.
 * @param value passed to the probe (its low byte)
 * @retval LORVEX_OK erase confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included)
 * @retval LORVEX_NOT_OFFERED probe model code below 2, tested before the link
 *         (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlashB_DAP(int32_t value);

/** @} */

/**
 * @name Chip information and memory read
 * @{
 */

/**
 * Reads the target's 20-byte chip-information block for a chip type,
 * records it in the chip record and copies the record to record_out.
 * Whatever block arrives is recorded.
 * @param chip_type the chip type (its low byte is sent)
 * @param[out] info_out receives the 20-byte block
 * @param[out] record_out receives the chip record
 * @retval LORVEX_OK recorded and copied
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_CHIP_ID_UNKNOWN the chip type does not know the block's chip
 *         ID (info_out and the record are written, record_out is not)
 * @retval LORVEX_TRANSFER_FAILED write or read failed
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetChipInfo(int32_t chip_type,
                                                  uint8_t* info_out /* 20 bytes */,
                                                  ChipRecord* record_out);
/**
 * Reads the chip-information block as Lorvex_GetChipInfo does.
 * @param chip_type the chip type (its low byte is sent)
 * @param[out] info_out receives the 20-byte block
 * @param[out] record_out receives the chip record
 * @retval LORVEX_OK recorded and copied
 * @retval LORVEX_CHIP_ID_UNKNOWN the chip type does not know the block's chip
 *         ID
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, write or read failed, or
 *         fewer than 20 bytes
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetChipInfo_DAP(int32_t chip_type,
                                                      uint8_t* info_out /* 20 bytes */,
                                                      ChipRecord* record_out);
/**
 * Reads target memory. The probe may end its data early, and a block that
 * arrives short ends it too (the count stops before that block): compare
 * the count with the length.
 * @param start_address the first address read
 * @param length the bytes asked for; never more are written to data_out
 * @param[out] data_out receives the bytes
 * @param[out] count_out receives the bytes delivered, only when the result is
 *             #LORVEX_OK
 * @retval LORVEX_OK delivered; see the count
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_BAD_ARGUMENT length 0, or a null buffer or count
 * @retval LORVEX_READ_WINDOW_NOT_CONFIRMED the window request was not
 *         confirmed
 * @retval LORVEX_READ_START_NOT_CONFIRMED the start request was not confirmed
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED a write or read failed (a failed block read
 *         too; the count is then not written, the buffer may hold the blocks
 *         before it)
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ReadDevMemory(uint32_t start_address, uint32_t length,
                                                    uint8_t* data_out, uint32_t* count_out);
/**
 * Reads target memory as Lorvex_ReadDevMemory does.
 * @param start_address the first address read
 * @param length the bytes asked for; never more are written to data_out
 * @param[out] data_out receives the bytes
 * @param[out] count_out receives the bytes delivered, only when the result is
 *             #LORVEX_OK
 * @retval LORVEX_OK delivered; see the count
 * @retval LORVEX_BAD_ARGUMENT length 0, or a null buffer or count (tested
 *         before the link)
 * @retval LORVEX_READ_WINDOW_NOT_CONFIRMED the window request was not
 *         confirmed
 * @retval LORVEX_READ_START_NOT_CONFIRMED the start request was not confirmed
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or a write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ReadDevMemory_DAP(uint32_t start_address, uint32_t length,
                                                        uint8_t* data_out, uint32_t* count_out);

/** @} */

/**
 * @name Read protection
 * The option-carrying forms send a 7-byte option image built from the
 * chip type and the record: for chip types 1, 4, 5, 6, 8 and 9 the record
 * gives bits of byte 0 (which depends on the chip type) and bytes 1 to 6; for
 * any other chip type the record is not read (it may be null) and the image
 * is seven bytes 0xFF.
 * @{
 */

/**
 * Asks for the protection state.
 * @retval LORVEX_READ_PROTECTED the probe answers 0x01 (protected)
 * @retval LORVEX_NOT_READ_PROTECTED the probe answers 0x02 (not protected; a
 *         download may program)
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with other
 *         reasons included)
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckReadPro(void);
/**
 * Removes the protection, then resets the target as Lorvex_Reset does.
 * @retval LORVEX_OK change confirmed (whatever the reset answers)
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with other
 *         reasons included); no reset
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro(void);
/**
 * Sets the protection, then resets the target as Lorvex_Reset does.
 * @retval LORVEX_OK change confirmed (whatever the reset answers)
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with other
 *         reasons included); no reset
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro(void);
/**
 * Removes the protection with the option image; no reset.
 * @param chip_type the chip type the option image is built for
 * @param options the option values; may be null for the chip types whose
 *        image is made without them
 * @retval LORVEX_OK change confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included)
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_BAD_ARGUMENT no options for a chip type whose image is made
 *         from them (1, 4, 5, 6, 8, 9); nothing is sent
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro_Ex(int32_t chip_type,
                                                        const ReadProOptions* options);
/**
 * Sets the protection with the option image; no reset.
 * @param chip_type the chip type the option image is built for
 * @param options the option values; may be null for the chip types whose
 *        image is made without them
 * @retval LORVEX_OK change confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included)
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_BAD_ARGUMENT no options for a chip type whose image is made
 *         from them (1, 4, 5, 6, 8, 9); nothing is sent
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro_Ex(int32_t chip_type,
                                                       const ReadProOptions* options);
/**
 * Asks for the protection state; the reply's length byte must be 0x01.
 * @retval LORVEX_READ_PROTECTED the probe answers 0x01 (protected)
 * @retval LORVEX_NOT_READ_PROTECTED the probe answers 0x02 (not protected)
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckReadPro_DAP(void);
/**
 * Removes the protection with the option image, then resets the target as
 * Lorvex_Reset_DAP does.
 * @param chip_type the chip type the option image is built for
 * @param options the option values; may be null for the chip types whose
 *        image is made without them
 * @retval LORVEX_OK change confirmed (whatever the reset answers)
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included); no reset
 * @retval LORVEX_BAD_ARGUMENT no options for a chip type whose image is made
 *         from them; nothing sent
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro_DAP(int32_t chip_type,
                                                         const ReadProOptions* options);
/**
 * Sets the protection with the option image, then resets the target as
 * Lorvex_Reset_DAP does.
 * @param chip_type the chip type the option image is built for
 * @param options the option values; may be null for the chip types whose
 *        image is made without them
 * @retval LORVEX_OK change confirmed (whatever the reset answers)
 * @retval LORVEX_UNEXPECTED_REPLY any other reply (refusals with reason 2 and
 *         others included); no reset
 * @retval LORVEX_BAD_ARGUMENT no options for a chip type whose image is made
 *         from them; nothing sent
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro_DAP(int32_t chip_type,
                                                        const ReadProOptions* options);

/** @} */

/**
 * @name Options and target power
 * Each is one request and one checked reply. The supply switches are offered
 * by probes whose model code, recorded by the last version query on either
 * link, is 2 or more. "Any other reply" counts refusals with reasons other
 * than those listed.
 * @{
 */

/**
 * Asks for the QE setting.
 * @return -128 to 127: the QE state byte, signed (2 reads as the failures
 *         below); or one of the codes below
 * @retval LORVEX_QE_QUERY_FAILED native link not open, or any other reply
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE(void);
/**
 * Enables the QE setting.
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY native link not open, or any other reply
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE(void);
/**
 * Switches the probe's 3.3 V output to the target on or off.
 * @param on nonzero: on; 0: off
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY native link not open (tested first), or any
 *         other reply
 * @retval LORVEX_NOT_OFFERED probe model code below 2 (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt33VOut(int32_t on);
/**
 * Switches the probe's 5 V output to the target on or off.
 * @param on nonzero: on; 0: off
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY native link not open (tested first), or any
 *         other reply
 * @retval LORVEX_NOT_OFFERED probe model code below 2 (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt50VOut(int32_t on);
/**
 * Sends the low bytes of both arguments, first argument first.
 * @param first the first byte sent (its low byte)
 * @param second the second byte sent (its low byte)
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY native link not open, or any other reply
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetTwolineLowSpeed(int32_t first, int32_t second);
/**
 * Ends a series of option changes.
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY native link not open, or any other reply
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_OptEnd(void);
/**
 * Asks for the ROM/RAM configuration.
 * @return -128 to 127: the configuration byte, signed; or one of the codes
 *         below
 * @retval LORVEX_ROMRAM_REPLY_UNEXPECTED any other reply
 * @retval LORVEX_ROMRAM_NOT_OPEN native link not open
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM(void);
/**
 * Sets the ROM/RAM configuration.
 * @param configuration 0 to 3 (a negative value is a large one)
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_ROMRAM_REPLY_UNEXPECTED any other reply
 * @retval LORVEX_ROMRAM_NOT_OPEN native link not open (tested first)
 * @retval LORVEX_ROMRAM_OUT_OF_RANGE configuration above 3 (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetROMRAM(int32_t configuration);
/**
 * Turns the target's debug access off; byte 2 of the reply is not checked.
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply
 * @retval LORVEX_NOT_OPEN native link not open
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED write or read failed, or refused with reason 2
 * @par Link
 * Native.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableDebug(void);
/**
 * Switches the probe's 3.3 V output to the target on or off.
 * @param on nonzero: on; 0: off
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply
 * @retval LORVEX_NOT_OFFERED probe model code below 2, tested before the link
 *         (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, write or read failed, or
 *         refused with reason 2
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt33VOut_DAP(int32_t on);
/**
 * Switches the probe's 5 V output to the target on or off.
 * @param on nonzero: on; 0: off
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_UNEXPECTED_REPLY any other reply
 * @retval LORVEX_NOT_OFFERED probe model code below 2, tested before the link
 *         (nothing sent)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, write or read failed, or
 *         refused with reason 2
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt50VOut_DAP(int32_t on);
/**
 * Asks for the ROM/RAM configuration.
 * @return 0 to 255: the configuration byte, unsigned; or one of the codes
 *         below
 * @retval LORVEX_DAP_OPTION_REPLY_UNEXPECTED any other reply (refusals with
 *         reason 2 included)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM_DAP(void);
/**
 * Asks for the QE setting.
 * @return 0 to 255: the QE state byte, unsigned; or one of the codes below
 * @retval LORVEX_DAP_OPTION_REPLY_UNEXPECTED any other reply (refusals with
 *         reason 2 included)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE_DAP(void);
/**
 * Enables the QE setting.
 * @retval LORVEX_OK confirmed
 * @retval LORVEX_DAP_OPTION_REPLY_UNEXPECTED any other reply (refusals with
 *         reason 2 included)
 * @retval LORVEX_REFUSED refused with reason 1
 * @retval LORVEX_TRANSFER_FAILED DAP link not open, or write or read failed
 * @par Link
 * DAP.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE_DAP(void);

/** @} */

/**
 * @name Progress (an extension)
 * @{
 */

/**
 * Receives the progress of Lorvex_Update, Lorvex_Download, Lorvex_Download_DAP,
 * Lorvex_ReadDevMemory, Lorvex_ReadDevMemory_DAP and Lorvex_DownloadImage:
 * `done` of `total` units (bytes of the image or of the read; an update counts
 * its write pass and its verify pass, so its total is twice the image). It is
 * called on the thread that runs the operation, once per group of packets,
 * status or data block, with `done` never decreasing; it reaches `total` when
 * the operation succeeds. It must not call back into the library. It is
 * handed the context registered with it.
 */
typedef void(LORVEX_CALL* LorvexProgressCallback)(uint32_t done, uint32_t total, void* context);
/**
 * Registers the progress callback and the context it is handed, both in one
 * step: a report is always made with the context registered together with
 * its callback. One callback for the whole process; a new one replaces it.
 * Like every export it must not overlap another call, so set it between
 * operations, not while one runs.
 * @param callback the callback; null stops the reports
 * @param context handed to every call of the callback
 * @retval LORVEX_OK always
 * @par Link
 * None: nothing is sent.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetProgressCallback(LorvexProgressCallback callback,
                                                          void* context);

/** @} */

/**
 * @name Download from memory (an extension)
 * @{
 */

/**
 * One run of image bytes: `size` bytes from `data`, for the target addresses
 * from `address` on.
 */
typedef struct LorvexSegment {
  uint32_t address;    /**< the target address of the first byte */
  uint32_t size;       /**< the bytes in the run; not 0 */
  const uint8_t* data; /**< the bytes */
} LorvexSegment;

/**
 * Keep the flash that the download erases but the image does not give: it is
 * read back first and written again with the image.
 */
#define LORVEX_KEEP_FLASH 1u
/**
 * Read the flash back after the download and compare it with what was
 * written.
 */
#define LORVEX_VERIFY_FLASH 2u

/** What Lorvex_DownloadImage did; every field is set on every return. */
typedef struct LorvexDownloadReport {
  uint32_t start;      /**< first address written: the flash start */
  uint32_t length;     /**< bytes written from there, image and kept flash */
  uint32_t kept;       /**< bytes of flash read back to be written again */
  uint32_t crc32;      /**< CRC-32 (as zlib's) of the bytes written */
  int32_t step_result; /**< the failed step's own result: the read's, the
                          download's, or the system's error number for the
                          keep file; 0 when no step failed */
  uint32_t address;    /**< a failed read: where it began; a difference: where
                          the flash first differs */
  uint32_t held;       /**< a short read: bytes that came; a difference: the
                          byte the flash holds */
  uint32_t wanted;     /**< a difference: the byte that was written there */
  uint32_t restored;   /**< 1: the download failed and the flash read back
                          was written again (what was not read is left
                          erased) */
  uint32_t keep_file;  /**< 1: keep_path holds the kept flash as Intel HEX */
} LorvexDownloadReport;

/**
 * Programs an image held in memory into the flash of the chip selected last
 * (Lorvex_SetChipType and Lorvex_GetChipInfo, or their _DAP forms, with the
 * same chip_type). The probe programs from the flash start and erases what it
 * programs, so the download covers the flash from its start to the image's
 * end; bytes no segment gives are 0xFF, or with #LORVEX_KEEP_FLASH what the
 * flash held there, up to the end of the 4 KiB block in which the image
 * ends. Holes closer than 16 KiB are read as one (a read costs the probe a
 * fixed pause), so `kept` may count image bytes. With a keep_path the kept
 * bytes are written to that file as Intel HEX before anything is erased;
 * when the download fails the kept bytes are written back, and the file
 * stays for the host to name to its user. It is removed when the call
 * succeeds. Progress goes to the progress callback as one count over the
 * read of the kept flash, the download and the verify.
 * @param chip_type the chip type selected last
 * @param segments the image: sorted by address, not overlapping
 * @param count the number of segments
 * @param flags #LORVEX_KEEP_FLASH, #LORVEX_VERIFY_FLASH, both or 0
 * @param keep_path with #LORVEX_KEEP_FLASH, the file for the kept bytes
 *        (narrow, in the system's code page); may be null
 * @param[out] report receives what the download did
 * @retval LORVEX_OK written (and, with #LORVEX_VERIFY_FLASH, read back equal)
 * @retval LORVEX_NOT_OPEN the native link is not open
 * @retval LORVEX_BAD_ARGUMENT segments or report null, count 0, a segment
 *         without bytes, or segments out of order or overlapping (nothing
 *         sent)
 * @retval LORVEX_NO_MEMORY no memory
 * @retval LORVEX_IMAGE_OUTSIDE_FLASH an image byte lies outside the selected
 *         chip's flash, or no chip of this chip_type was selected (nothing
 *         sent)
 * @retval LORVEX_KEEP_PROTECTED #LORVEX_KEEP_FLASH: the flash is
 *         read-protected, so what lies outside the image cannot be read back
 *         (nothing written)
 * @retval LORVEX_KEEP_READ_FAILED #LORVEX_KEEP_FLASH: the read of the flash
 *         to keep failed or came short (nothing written)
 * @retval LORVEX_KEEP_FILE_FAILED the keep file could not be written (nothing
 *         written)
 * @retval LORVEX_DOWNLOAD_FAILED the download failed; see restored and
 *         keep_file
 * @retval LORVEX_VERIFY_READ_FAILED the read of the verify failed or came
 *         short
 * @retval LORVEX_VERIFY_DIFFERS the flash differs from what was written
 * @retval LORVEX_TRANSFER_FAILED the DAP link is not open (loader kinds 4 and
 *         8)
 * @par Link
 * DAP for loader kinds 4 and 8 (chip types 4 and 8); native for the others.
 * @since 0.1
 */
LORVEX_API int32_t LORVEX_CALL Lorvex_DownloadImage(int32_t chip_type,
                                                    const LorvexSegment* segments, uint32_t count,
                                                    uint32_t flags, const char* keep_path,
                                                    LorvexDownloadReport* report);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* LORVEX_LORVEX_H */
