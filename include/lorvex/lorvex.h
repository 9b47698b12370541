/*
 * LorvexDll: host library for the Vantrel-X USB debug probe.
 *
 * Every export returns a 32-bit signed result. Where an export returns data
 * (a count, a version, a type, a status byte) data and result codes share the
 * one value. The library keeps one process-wide session and is not
 * thread-safe: it takes no locks, so calls must not overlap. Call it from one
 * thread at a time (any thread, but one caller at a time), and not from
 * within the progress callback. No export throws.
 *
 * Result codes common to most exports:
 *   0      success
 *   1      unexpected reply (or link not open, for the exports that say so)
 *   2      native link not open
 *   10001  the probe refused the request with reason 1
 *   10002  a write or read on the link failed, or the probe refused with reason 2
 * Each export lists the codes it can return, one line per code.
 */
#ifndef LORVEX_LORVEX_H
#define LORVEX_LORVEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(LORVEX_BUILDING_DLL)
#define LORVEX_API __declspec(dllexport)
#else
#define LORVEX_API __declspec(dllimport)
#endif
#else
#define LORVEX_API __attribute__((visibility("default")))
#endif

/* Calling convention of every export and of the progress callback. On 32-bit
 * Windows it is __stdcall (WINAPI), with undecorated export names, as C#,
 * ctypes.WinDLL, Delphi and LabVIEW callers expect; elsewhere the platform's
 * default C convention. */
#if defined(_WIN32)
#define LORVEX_CALL __stdcall
#else
#define LORVEX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What the library knows of the selected target chip. The layout is fixed:
 * Lorvex_GetChipInfo and Lorvex_GetChipInfo_DAP copy these 26 bytes as they
 * stand. Words are little-endian. */
#pragma pack(push, 1)
typedef struct ChipRecord {
  uint8_t chip_type;   /* chip-type code last accepted (1 to 10) */
  uint8_t variant;     /* variant code 0 to 3 */
  uint32_t info_word0; /* bytes 0-3 of the chip-information reply */
  uint32_t flash_size; /* target flash size in bytes */
  uint32_t flash_base; /* target flash start address */
  uint32_t info_word1; /* bytes 4-7 of the chip-information reply */
  uint32_t info_word2; /* bytes 8-11 of the chip-information reply */
  uint32_t info_word3; /* bytes 12-15 of the chip-information reply */
} ChipRecord;
#pragma pack(pop)

/* Option values for the option-carrying read-protection exports. */
typedef struct ReadProOptions {
  uint32_t opt_bit2;       /* nonzero sets bit 2 of option byte 0 */
  uint32_t opt_bit1;       /* nonzero sets bit 1 of option byte 0 */
  uint32_t opt_bit0;       /* nonzero sets bit 0 of option byte 0 */
  uint32_t opt_bit5_clear; /* nonzero clears bit 5 of option byte 0 */
  uint8_t opt_bits76;      /* bits 7-6 of option byte 0 (0, 1, 2, else 3) */
  uint8_t opt_bits43;      /* bits 4-3 of option byte 0 (0, 1, 2, else 3) */
  uint8_t opt_byte1;       /* option byte 1 */
  uint8_t opt_byte2;       /* option byte 2 */
  uint32_t opt_word;       /* option bytes 3-6, least significant first */
} ReadProOptions;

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

/* ---- Session --------------------------------------------------------------- */

/* Selects the probe later calls talk to; the value is stored unchecked.
 *   0  always */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetLinkIndex(int32_t link_index);

/* ---- Native link ----------------------------------------------------------- */

/* Counts native-mode probes (vendor 0x1A86, product 0x8010) among the first
 * ten devices the driver lists.
 *   0..10  the number found (0 also when the driver library is missing) */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnumLink(void);
/* Opens the probe at the selected link index.
 *   0  opened
 *   1  driver library not loaded (missing, or an entry point missing)
 *   2  the device did not open */
LORVEX_API int32_t LORVEX_CALL Lorvex_OpenDevice(void);
/* Closes the native link; the driver library stays loaded.
 *   0  always */
LORVEX_API int32_t LORVEX_CALL Lorvex_CloseDevice(void);

/* ---- DAP link -------------------------------------------------------------- */

/* Counts probes in DAP mode (vendor 0x1A86, product 0x8012) that can be
 * opened; closes the DAP link first. Sets the link count shared with
 * Lorvex_EnumLink.
 *   0..n  the number found (0 also when libusb cannot start) */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnumLink_DAP(void);
/* Opens the probe in DAP mode whose ordinal among the openable ones is the
 * selected link index, and claims its interface 0; closes the DAP link first.
 *   0  opened
 *   1  not opened: no such probe, a descriptor unreadable, the claim refused,
 *      or libusb cannot start */
LORVEX_API int32_t LORVEX_CALL Lorvex_OpenDevice_DAP(void);
/* Closes the DAP link, if open.
 *   0  always */
LORVEX_API int32_t LORVEX_CALL Lorvex_CloseDevice_DAP(void);

/* ---- HID (Arm-mode) link --------------------------------------------------- */
/* A probe in HID mode (vendor 0x1A86, product 0x8011) is reached through the
 * system's HID devices; the selected link index plays no part. Each transfer
 * waits at most 1000 ms. The switches read no reply: the probe leaves HID mode
 * and is found again through the link of its new mode. */

/* Closes the HID link, then opens the first probe in HID mode the system lists.
 *   0  found and open as the HID link
 *   1  none found or opened, or its report descriptor unreadable (link closed) */
LORVEX_API int32_t LORVEX_CALL Lorvex_SearchArmLink(void);
/* Searches as Lorvex_SearchArmLink, then sends the probe to RV mode as
 * Lorvex_ChangeArmToRvLink does; the HID link is closed afterwards.
 *   0  found, and the switch written within the time limit
 *   1  none found, or the write did not complete in time */
LORVEX_API int32_t LORVEX_CALL Lorvex_SearchAndSetArmLink(void);
/* Closes the HID link, if open.
 *   0  always */
LORVEX_API int32_t LORVEX_CALL Lorvex_CloseArmLink(void);
/* Sends the probe to RV mode (native link) with one output report of the
 * length the device declares; the HID link is closed after any write.
 *   0  written within the time limit
 *   1  HID link not open (nothing written), or the write failed or did not
 *      complete in time */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeArmToRvLink(void);
/* Sends the probe to DAP mode; results as Lorvex_ChangeArmToRvLink. */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeHIDToDAPLink(void);
/* Sends the probe to its boot loader; results as Lorvex_ChangeArmToRvLink. */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeHIDToIAP(void);
/* Asks for the version over the HID link, which stays open. Nothing is
 * recorded for Lorvex_GetDeviceVersionB.
 *   V1*10+V2  the probe's version, from a probe of model code 4, extension 2
 *   0      HID link not open, the request not written in time, or a reply
 *          of model 4/2 that is no version reply
 *   10001  refused with reason 1
 *   10003  no reply in time, or the reply names another model */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetArmLinkVersion(void);
/* Compares the result of Lorvex_GetArmLinkVersion with EskarVer of the version
 * table (a refusal's 10001 is compared like a version).
 *   0    equal
 *   1    differ
 *   3    no version (the read gave 0)
 *   100  the read gave 10003 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareARMVersion(const char* version_table_path);
/* Sends the probe from RV mode to HID mode over the native link; no reply is
 * read.
 *   0  request sent and native link closed
 *   1  native link not open, or the write failed (the link stays open) */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetArmFlag(void);

/* ---- Probe mode and boot loader -------------------------------------------- */

/* Asks the probe for its mode over the native link.
 *   2      RV mode (mode byte 0)
 *   3      boot loader (mode byte 2)
 *   1      native link not open
 *   10002  write or read failed, or any other reply */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceMode(void);
/* Sends the probe to its boot loader; no reply is read.
 *   0  request sent and native link closed
 *   1  native link not open, or the write failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetIAPMode(void);
/* Reopens the native link at index 0 and asks for the boot-loader type.
 *   the boot-loader type, a signed byte (18 for a probe that can be updated)
 *   100    the link failed to open
 *   101    not a query reply (refusals included)
 *   10002  write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetIAPType(void);
/* As Lorvex_GetIAPType.
 *   type * 10 + sub-type, both signed bytes
 *   100    the link failed to open
 *   101    not a query reply
 *   10002  write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetIAPTypeEx(void);
/* Rewrites the probe firmware from a .bin or .hex file.
 *   0      done
 *   2      native link not open
 *   3      file not loaded
 *   4      the boot loader rejected a step
 *   10002  a write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_Update(const char* firmware_path, int32_t flag);

/* ---- Probe version --------------------------------------------------------- */
/* The queries record the probe's model code and extension (shared by both
 * links); the native query also records the version number. The version
 * table is an initialisation file whose section [Default] holds the newest
 * versions under BelltorVer_RV, BelltorVer_ARM, CindralVer, DovrinVer and
 * EskarVer; a missing file or key reads as 0. Null outs are skipped. */

/* Asks over the native link.
 *   V1*10+V2  the probe's version (the outs receive model code and extension,
 *             0 and 0 when the reply is shorter than 6 bytes)
 *   0      native link not open (outs untouched), or not a version reply
 *   10001  refused with reason 1 (outs untouched)
 *   10002  write or read failed, or refused with reason 2 (outs untouched) */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion(uint8_t* model_out, uint8_t* extension_out);
/* Reports what the queries recorded; no exchange with the probe.
 *   the version number of the last native query (0 if none) */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersionB(uint8_t* model_out, uint8_t* extension_out);
/*   (model code*10 + extension)*100 + the result of Lorvex_GetDeviceVersion */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_J(void);
/* Compares the native version with the table's entry for the model code
 * recorded by the query; the outs receive model code and extension.
 *   0  equal
 *   1  differ, or model code 0
 *   2  native link not open, or model code not in the table
 *   5  no version (the query gave 0) */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion(const char* version_table_path,
                                                     uint8_t* model_out, uint8_t* extension_out);
/*   model code*100 + extension*10, plus 0 when equal or 1 when different
 *      (or model code 0)
 *   2  native link not open, or model code not in the table
 *   5  no version (the query gave 0) */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_J(const char* version_table_path);
/* Asks over the DAP link; the recorded version number stays.
 *   V1*10+V2  the probe's version (the outs receive model code and extension)
 *   1022   not a DAP version reply (82 0D 04 ...)
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_DAP(uint8_t* model_out,
                                                           uint8_t* extension_out);
/*   (model code*10 + extension)*100 + the result of Lorvex_GetDeviceVersion_DAP */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceVersion_DAP_J(void);
/* Compares the DAP version with the table's entry for the model code; the
 * outs receive model code and extension.
 *   0    equal
 *   1    differ, or model code 0
 *   5    no version: the query gave 0 or more than 100 (failures included)
 *   100  model code not in the table */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_DAP(const char* version_table_path,
                                                         uint8_t* model_out,
                                                         uint8_t* extension_out);
/*   model code*100 + extension*10, plus 0 when equal or 1 when different
 *      (or model code 0; a failure code of the query is compared as a version)
 *   2  model code not in the table
 *   5  no version (the query gave 0) */
LORVEX_API int32_t LORVEX_CALL Lorvex_CompareVersion_DAP_J(const char* version_table_path);

/* ---- DAP-mode switching ---------------------------------------------------- */
/* A switch reads no reply: the probe leaves DAP mode and is found again
 * through the link of its new mode. */

/* Sends the probe to RV mode (native link).
 *   0      request sent and DAP link closed
 *   10002  DAP link not open, or the write failed (the link stays open) */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetDeviceToRV_DAP(void);
/* Sends the probe to HID mode; results as Lorvex_SetDeviceToRV_DAP. */
LORVEX_API int32_t LORVEX_CALL Lorvex_ChangeDAPToHidLink(void);
/* Sends the probe to its boot loader; results as Lorvex_SetDeviceToRV_DAP. */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetDeviceToIAP_DAP(void);
/*   0      the probe reports mode byte 2, or the reply is not recognised
 *   1      the probe reports another mode byte
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetDeviceMode_DAP(void);

/* ---- Chip selection -------------------------------------------------------- */

/* Has the probe confirm the target's chip type (the low byte of chip_type) and
 * decodes its chip ID into the chip record; unless identify_only, also reads
 * the chip-information block and decodes again from it. variant_out receives
 * the variant code 0 to 3.
 *   0      selected; also when the confirmation ended before the chip ID
 *          (nothing recorded, variant_out not written)
 *   1      the reply names another chip type, or is no identification reply
 *   2      native link not open
 *   5      the chip-information block was shorter than 20 bytes
 *   9      the chip type does not know the ID
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType(int32_t chip_type, uint8_t* variant_out,
                                                  int32_t identify_only);
/* Tells a probe in DAP mode the chip type and one more byte (low bytes);
 * the chip record is not changed.
 *   0      confirmed
 *   1      any other reply (a refusal with reason 2 included)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType_DAP(int32_t chip_type, int32_t extra);
/* The identification of Lorvex_SetChipType alone.
 *   variant * 10  (0, 10, 20 or 30) identified; 0 also when the
 *                 confirmation ended before the chip ID (nothing recorded)
 *   1      the reply names another chip type, or is no identification reply
 *   2      native link not open
 *   4      the chip type does not know the ID
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetChipType_J(int32_t chip_type);

/* ---- Flash download -------------------------------------------------------- */

/* Programs a BIN or Intel HEX image into the target's flash over the native
 * link. The chip type must be the one the record holds (Lorvex_SetChipType);
 * operation 0 erases and programs, 1 verifies, any other value programs.
 * region_flag, for chip type 9 only, writes the 1920-byte information block at
 * 0x1FFFF000 instead of the main flash (the record's flash_base follows).
 *   0      every packet acknowledged
 *   2      native link not open
 *   3      image_path is null
 *   4      the image did not load, or is longer than the information block
 *   5      unexpected reply to the region, loader-begin or loader-end request
 *   6      unexpected status after a group of image packets
 *   8      unexpected reply to the operation request
 *   12     no memory for the image or the loader
 *   100    no native download for this chip type (4, 8 and unknown types)
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2
 *   10006  the chip type differs from the record's
 *   10007  the image is longer than the record's flash size
 *   10008  chip types 1, 5, 6, 9: the flash is read-protected, or the
 *          protection status could not be read */
LORVEX_API int32_t LORVEX_CALL Lorvex_Download(int32_t operation, int32_t chip_type,
                                               int32_t region_flag, const char* image_path);
/* Programs an image over the DAP link at the record's flash_base, rounded up
 * to whole 256 bytes with 0xFF. loader_kind 4 or 8 picks the flash loader;
 * operation 1 verifies without uploading one, 2 programs after the probe's
 * whole erase.
 *   0      done
 *   3      image_path is null
 *   4      the image did not load
 *   5      unexpected reply to the region request
 *   6      unexpected reply to the operation, or a failed or unexpected status
 *   12     no memory for the image
 *   104    the loader upload failed (unknown loader_kind, link closed,
 *          transfer failed, refused or unexpected reply)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_Download_DAP(int32_t operation, int32_t loader_kind,
                                                   int32_t ignored, const char* image_path);

/* ---- Erase and reset ------------------------------------------------------- */
/* The code-flash erases are offered by probes whose model code, recorded by
 * the last version query on either link, is 2 or more; the low byte of the
 * argument is passed to the probe unchanged. */

/* Erases the whole flash over the native link; a chip of type 10 first gets
 * its flash loader. The chip is identified again afterwards (its reply is not
 * read into the record).
 *   0      erase confirmed
 *   1      any other reply to the erase (refusals with other reasons included)
 *   2      native link not open
 *   5      unexpected reply to the loader-begin or loader-end request
 *   12     no memory for the loader
 *   100    the identified chip may not be erased this way
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Clear(void);
/* Resets the target over the native link.
 *   0      reset confirmed
 *   1      any other reply (refusals with other reasons included)
 *   2      native link not open
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Reset(void);
/* Erases the target's code flash over the native link.
 *   0      erase confirmed
 *   1      any other reply (refusals with other reasons included)
 *   2      native link not open
 *   100    probe model code below 2 (nothing sent)
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlash(int32_t value);
/* The second code-flash erase; results as Lorvex_ClearCodeFlash. */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlashB(int32_t value);
/* Erases the target's flash over the DAP link.
 *   0      erase confirmed
 *   1      any other reply (refusals with reason 2 and others included)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_Clear_DAP(void);
/* Resets the target over the DAP link.
 *   0      reset confirmed
 *   1      any other reply (refusals with reason 2 and others included)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_Reset_DAP(void);
/* Erases the target's code flash over the DAP link.
 *   0      erase confirmed
 *   1      any other reply (refusals with reason 2 and others included)
 *   100    probe model code below 2, tested before the link (nothing sent)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlash_DAP(int32_t value);
/* The second code-flash erase; results as Lorvex_ClearCodeFlash_DAP. */
LORVEX_API int32_t LORVEX_CALL Lorvex_ClearCodeFlashB_DAP(int32_t value);

/* ---- Chip information and memory read -------------------------------------- */

/* Reads the target's 20-byte chip-information block for a chip type (low
 * byte) into info_out, records it in the chip record and copies the record
 * to record_out. Whatever block arrives is recorded.
 *   0      recorded and copied
 *   2      native link not open
 *   4      the chip type does not know the block's chip ID (info_out and the
 *          record are written, record_out is not)
 *   10002  write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetChipInfo(int32_t chip_type,
                                                  uint8_t* info_out /* 20 bytes */,
                                                  ChipRecord* record_out);
/* As Lorvex_GetChipInfo, over the DAP link.
 *   0      recorded and copied
 *   4      the chip type does not know the block's chip ID
 *   10002  DAP link not open, write or read failed, or fewer than 20 bytes */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetChipInfo_DAP(int32_t chip_type,
                                                      uint8_t* info_out /* 20 bytes */,
                                                      ChipRecord* record_out);
/* Reads `length` bytes of target memory from start_address into data_out
 * (never more than `length` bytes); *count_out receives the bytes delivered,
 * only when the result is 0. The probe may end its data early, and a block
 * that arrives short ends it too (the count stops before that block):
 * compare the count with the length.
 *   0      delivered; see the count
 *   2      native link not open
 *   3      length 0, or a null buffer or count
 *   5      the window request was not confirmed
 *   6      the start request was not confirmed
 *   10001  refused with reason 1
 *   10002  a write or read failed (a failed block read too; the count is then
 *          not written, the buffer may hold the blocks before it) */
LORVEX_API int32_t LORVEX_CALL Lorvex_ReadDevMemory(uint32_t start_address, uint32_t length,
                                                    uint8_t* data_out, uint32_t* count_out);
/* As Lorvex_ReadDevMemory, over the DAP link.
 *   0      delivered; see the count
 *   3      length 0, or a null buffer or count (tested before the link)
 *   5      the window request was not confirmed
 *   6      the start request was not confirmed
 *   10001  refused with reason 1
 *   10002  DAP link not open, or a write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_ReadDevMemory_DAP(uint32_t start_address, uint32_t length,
                                                        uint8_t* data_out, uint32_t* count_out);

/* ---- Read protection ------------------------------------------------------- */
/* The option-carrying forms send a 7-byte option image built from the
 * chip type and the record: for chip types 1, 4, 5, 6, 8 and 9 the record
 * gives bits of byte 0 (which depends on the chip type) and bytes 1 to 6; for
 * any other chip type the record is not read (it may be null) and the image
 * is seven bytes 0xFF. */

/* Asks for the protection state over the native link.
 *   3      the probe answers 0x01 (protected)
 *   4      the probe answers 0x02 (not protected; a download may program)
 *   1      any other reply (refusals with other reasons included)
 *   2      native link not open
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckReadPro(void);
/* Removes the protection, then resets the target as Lorvex_Reset does.
 *   0      change confirmed (whatever the reset answers)
 *   1      any other reply (refusals with other reasons included); no reset
 *   2      native link not open
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro(void);
/* Sets the protection, then resets the target; results as
 * Lorvex_DisableReadPro. */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro(void);
/* Removes the protection with the option image; no reset.
 *   0      change confirmed
 *   1      any other reply (refusals with reason 2 and others included)
 *   2      native link not open
 *   3      no record for a chip type whose image is made from it (1, 4, 5,
 *          6, 8, 9); nothing is sent
 *   10001  refused with reason 1
 *   10002  write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro_Ex(int32_t chip_type,
                                                        const ReadProOptions* options);
/* Sets the protection with the option image; no reset. Results as
 * Lorvex_DisableReadPro_Ex. */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro_Ex(int32_t chip_type,
                                                       const ReadProOptions* options);
/* Asks for the protection state over the DAP link; the reply's length byte
 * must be 0x01.
 *   3      the probe answers 0x01 (protected)
 *   4      the probe answers 0x02 (not protected)
 *   1      any other reply (refusals with reason 2 and others included)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckReadPro_DAP(void);
/* Removes the protection with the option image over the DAP link, then
 * resets the target as Lorvex_Reset_DAP does.
 *   0      change confirmed (whatever the reset answers)
 *   1      any other reply (refusals with reason 2 and others included); no reset
 *   3      no record for a chip type whose image is made from it; nothing sent
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableReadPro_DAP(int32_t chip_type,
                                                         const ReadProOptions* options);
/* Sets the protection with the option image over the DAP link, then resets
 * the target; results as Lorvex_DisableReadPro_DAP. */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableReadPro_DAP(int32_t chip_type,
                                                        const ReadProOptions* options);

/* ---- Options and target power ---------------------------------------------- */
/* Each is one request and one checked reply. The supply switches are offered by probes whose model
 * code, recorded by the last version query on either link, is 2 or more. "Any other reply" counts
 * refusals with reasons other than those listed. */

/* Asks for the QE setting over the native link.
 *   -128..127  the QE state byte, signed (2 reads as the failures below)
 *   2      native link not open, or any other reply
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE(void);
/* Enables the QE setting.
 *   0      confirmed
 *   1      native link not open, or any other reply
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE(void);
/* Switches the probe's 3.3 V output to the target on (nonzero) or off (0).
 *   0      confirmed
 *   1      native link not open (tested first), or any other reply
 *   100    probe model code below 2 (nothing sent)
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt33VOut(int32_t on);
/* The same for the 5 V output; results as Lorvex_Opt33VOut. */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt50VOut(int32_t on);
/* Sends the low bytes of both arguments, first argument first.
 *   0      confirmed
 *   1      native link not open, or any other reply
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetTwolineLowSpeed(int32_t first, int32_t second);
/* Ends a series of option changes.
 *   0      confirmed
 *   1      native link not open, or any other reply
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_OptEnd(void);
/* Asks for the ROM/RAM configuration.
 *   -128..127  the configuration byte, signed
 *   100    any other reply
 *   101    native link not open
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM(void);
/* Sets the ROM/RAM configuration, 0 to 3 (a negative value is a large one).
 *   0      confirmed
 *   100    any other reply
 *   101    native link not open (tested first)
 *   102    configuration above 3 (nothing sent)
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetROMRAM(int32_t configuration);
/* Turns the target's debug access off; byte 2 of the reply is not checked.
 *   0      confirmed
 *   1      any other reply
 *   2      native link not open
 *   10001  refused with reason 1
 *   10002  write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_DisableDebug(void);
/* Switches the 3.3 V output over the DAP link.
 *   0      confirmed
 *   1      any other reply
 *   100    probe model code below 2, tested before the link (nothing sent)
 *   10001  refused with reason 1
 *   10002  DAP link not open, write or read failed, or refused with reason 2 */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt33VOut_DAP(int32_t on);
/* The same for the 5 V output; results as Lorvex_Opt33VOut_DAP. */
LORVEX_API int32_t LORVEX_CALL Lorvex_Opt50VOut_DAP(int32_t on);
/* Asks for the ROM/RAM configuration over the DAP link.
 *   0..255  the configuration byte, unsigned
 *   100    any other reply (refusals with reason 2 included)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_GetROMRAM_DAP(void);
/* Asks for the QE setting over the DAP link.
 *   0..255  the QE state byte, unsigned
 *   100    any other reply (refusals with reason 2 included)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_CheckQE_DAP(void);
/* Enables the QE setting over the DAP link.
 *   0      confirmed
 *   100    any other reply (refusals with reason 2 included)
 *   10001  refused with reason 1
 *   10002  DAP link not open, or write or read failed */
LORVEX_API int32_t LORVEX_CALL Lorvex_EnableQE_DAP(void);

/* ---- Progress (an addition to the catalogue above) ---------------------- */

/* Receives the progress of Lorvex_Update, Lorvex_Download, Lorvex_Download_DAP,
 * Lorvex_ReadDevMemory, Lorvex_ReadDevMemory_DAP and Lorvex_DownloadImage:
 * `done` of `total` units
 * (bytes of the image or of the read; an update counts its write pass and its
 * verify pass, so its total is twice the image). It is called on the thread
 * that runs the operation, once per group of packets, status or data block,
 * with `done` never decreasing; it reaches `total` when the operation
 * succeeds. It must not call back into the library. */
typedef void(LORVEX_CALL* LorvexProgressCallback)(uint32_t done, uint32_t total, void* context);
/* Registers the callback and the context it is handed, both in one step: a
 * report is always made with the context registered together with its
 * callback. A null callback stops the reports. One callback for the whole
 * process; a new one replaces it. Like every export it must not overlap
 * another call, so set it between operations, not while one runs.
 *   0  always */
LORVEX_API int32_t LORVEX_CALL Lorvex_SetProgressCallback(LorvexProgressCallback callback,
                                                          void* context);

/* ---- Download from memory (an addition to the catalogue above) ---------- */

/* One run of image bytes: `size` bytes from `data`, for the target addresses
 * from `address` on. */
typedef struct LorvexSegment {
  uint32_t address;
  uint32_t size;
  const uint8_t* data;
} LorvexSegment;

/* Keep the flash that the download erases but the image does not give: it is
 * read back first and written again with the image. */
#define LORVEX_KEEP_FLASH 1u
/* Read the flash back after the download and compare it with what was
 * written. */
#define LORVEX_VERIFY_FLASH 2u

/* What Lorvex_DownloadImage did; every field is set on every return. */
typedef struct LorvexDownloadReport {
  uint32_t start;      /* first address written: the flash start */
  uint32_t length;     /* bytes written from there, image and kept flash */
  uint32_t kept;       /* bytes of flash read back to be written again */
  uint32_t crc32;      /* CRC-32 (as zlib's) of the bytes written */
  int32_t step_result; /* the failed step's own result: the read's, the
                          download's, or the system's error number for the
                          keep file; 0 when no step failed */
  uint32_t address;    /* a failed read: where it began; a difference: where
                          the flash first differs */
  uint32_t held;       /* a short read: bytes that came; a difference: the
                          byte the flash holds */
  uint32_t wanted;     /* a difference: the byte that was written there */
  uint32_t restored;   /* 1: the download failed and the flash read back
                          was written again (what was not read is left
                          erased) */
  uint32_t keep_file;  /* 1: keep_path holds the kept flash as Intel HEX */
} LorvexDownloadReport;

/* Programs an image held in memory into the flash of the chip selected last
 * (Lorvex_SetChipType and Lorvex_GetChipInfo, or their _DAP forms, with the
 * same chip_type), over the DAP link for loader kinds 4 and 8 and over the
 * native link for the others. The probe programs from the flash start and
 * erases what it programs, so the download covers the flash from its start
 * to the image's end; bytes no segment gives are 0xFF, or with
 * LORVEX_KEEP_FLASH what the flash held there, up to the end of the 4 KiB
 * block in which the image ends. Holes closer than 16 KiB are read as one
 * (a read costs the probe a fixed pause), so `kept` may count image bytes. With a keep_path
 * (narrow, in the system's code page) the kept bytes are written to that file as Intel HEX before
 * anything is erased; when the download fails the kept bytes are written
 * back, and the file stays for the host to name to its user. It is removed
 * when the call succeeds. Progress goes to the progress callback as one
 * count over the read of the kept flash, the download and the verify.
 * Segments must be sorted by address and must not overlap.
 *   0      written (and, with LORVEX_VERIFY_FLASH, read back equal)
 *   2      the native link is not open
 *   3      segments or report null, count 0, a segment without bytes, or
 *          segments out of order or overlapping (nothing sent)
 *   12     no memory
 *   20     an image byte lies outside the selected chip's flash, or no chip
 *          of this chip_type was selected (nothing sent)
 *   21     LORVEX_KEEP_FLASH: the flash is read-protected, so what lies
 *          outside the image cannot be read back (nothing written)
 *   22     LORVEX_KEEP_FLASH: the read of the flash to keep failed or came
 *          short (nothing written)
 *   23     the keep file could not be written (nothing written)
 *   24     the download failed; see restored and keep_file
 *   25     the read of the verify failed or came short
 *   26     the flash differs from what was written
 *   10002  the DAP link is not open (loader kinds 4 and 8) */
LORVEX_API int32_t LORVEX_CALL Lorvex_DownloadImage(int32_t chip_type,
                                                    const LorvexSegment* segments, uint32_t count,
                                                    uint32_t flags, const char* keep_path,
                                                    LorvexDownloadReport* report);

#ifdef __cplusplus
}
#endif

#endif /* LORVEX_LORVEX_H */
