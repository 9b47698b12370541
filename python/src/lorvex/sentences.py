"""Every sentence a failure carries, in one table.

They are the command-line tool's own sentences, so that a script and a shell
user read the same advice; `{…}` fields are filled by `sentence()`.
"""

from __future__ import annotations

from typing import Final

SENTENCES: Final[dict[str, str]] = {
    # Finding and opening a probe.
    "no_probe": (
        "No probe found. Connect the probe by USB; if it is connected, your user may lack "
        "access to its USB device: install udev rules that give it access to vendor 1a86, "
        "products 8010 to 8013 (for example in /etc/udev/rules.d/), then unplug and replug "
        "the probe."
    ),
    "no_such_probe": (
        "There is no probe {index}: {total} probe{plural} found, numbered from 0. See "
        "`lorvex list`."
    ),
    "driver_missing": (
        "The probe's driver library (libTamselDll.so or libVantrelDll.so) could not be "
        "loaded. Install it beside libLorvexDll.so or put its folder on LD_LIBRARY_PATH."
    ),
    "no_permission": (
        "No permission to open probe {index}. Install udev rules that give your user access "
        "to vendor 1a86, products 8010 to 8013 (for example in /etc/udev/rules.d/), then "
        "unplug and replug the probe."
    ),
    "did_not_open": (
        "Probe {index} was found but did not open. Close other programs that use it, or "
        "unplug and replug it."
    ),
    "wrong_mode": (
        "Probe {index} is in {mode} mode, but {job} needs {wanted} mode. Switch it with "
        "`lorvex --probe {index} mode {wanted}` and run the command again."
    ),
    # The results most exports share.
    "transfer_failed": (
        "A transfer to the probe failed during {what}. Check the USB cable and the probe, "
        "then run the command again."
    ),
    "target_refused": (
        "The target refused {what}. It may be read-protected (see `lorvex protect status`) "
        "or without power (see `lorvex power`)."
    ),
    "unexpected_answer": (
        "The probe gave an unexpected answer to {what} (result {result}). Run the command "
        "again; if it keeps failing, unplug and replug the probe."
    ),
    # The chip.
    "unknown_chip_id": (
        "The target's chip ID is not one chip type {chip} knows. Check --chip against the "
        "chip on the board."
    ),
    "dap_chip_refused": (
        "The probe did not accept chip type {chip}. Check --chip against the chip on the board."
    ),
    "chip_not_answering": (
        "The target does not answer as chip type {chip}. Check --chip and the wiring to the "
        "target."
    ),
    # Memory read and verify.
    "read_not_confirmed": (
        "The probe did not confirm the read of {length} bytes at {address}. Check that the "
        "range lies in the target's memory."
    ),
    "read_short": (
        "The probe delivered {count} of the {length} bytes at {address}. Check that the range "
        "lies in the target's memory and run the command again."
    ),
    "address_outside": (
        "The address {address} lies outside the 4 GiB address space (0 to 0xFFFFFFFF, "
        "4294967295)."
    ),
    "length_not_positive": "The length is {length}: give the number of bytes to read.",
    "length_too_large": (
        "The length {length} is past the 4 GiB address space (at most 0xFFFFFFFF, 4294967295)."
    ),
    "range_past_address_space": (
        "The range {first}..{last} runs past the 4 GiB address space. Give a length of at most "
        "{most} bytes from {first}."
    ),
    "read_past_flash": (
        "The range {first}..{last} runs past the end of the flash of chip type {chip} at {end}; "
        "the bytes after it are whatever the chip has there."
    ),
    "read_outside_flash": (
        "The range {first}..{last} lies outside the flash of chip type {chip} ({base}..{end})."
    ),
    "verify_failed": (
        "Verify failed: the flash at {address} holds {held:02X} where the image has "
        "{wanted:02X}. Erase with `lorvex erase` and flash again."
    ),
    # Downloads.
    "download_not_loaded": (
        "The library could not load {path} as a BIN or Intel HEX image. Check the file."
    ),
    "not_native_chip": (
        "Chip type {chip} is not programmed over the native link. Switch the probe with "
        "`lorvex --probe {index} mode dap`."
    ),
    "read_protected": (
        "The target's flash is read-protected, or the probe could not tell. Check with "
        "`lorvex protect status`, remove the protection with `lorvex protect off` (this erases "
        "the flash) and flash again."
    ),
    "loader_not_placed": (
        "The flash loader could not be placed on the target. Check the wiring and the "
        "target's supply, then flash again."
    ),
    "download_what": "the download (the flash may be partly written: flash again)",
    "outside_selected_flash": (
        "{path} does not fit the flash of chip type {chip} that the probe reported. Check the "
        "image and the chip type."
    ),
    "keep_protected": (
        "The target's flash is read-protected: the flash outside the image cannot be read back "
        "to keep it. Flash with keep=False to give it up, or remove the protection with "
        "probe.unprotect() (this erases the flash) and flash again. Nothing was written."
    ),
    "cannot_save_kept": (
        "Cannot save the flash outside the image in {path} before writing: {why}. Nothing was "
        "written. Set XDG_STATE_HOME to a folder you may write to, or flash with keep=False to "
        "give that flash up."
    ),
    "flash_kept": (
        "The flash outside the image is saved in {path}{restored}; to put it back: "
        "probe.flash({path!r}, chip={chip}, keep=False)."
    ),
    "flash_written_back": " and was written back (what was not read is left erased)",
    # Images.
    "cannot_read": "Cannot read {path}: no such file, or no permission to read it.",
    "empty_image": "{path} is empty: there is nothing to write.",
    "unknown_kind": (
        "{path} is of no kind the tool knows: expected an ELF executable, Intel HEX text or a "
        "raw image named *.bin."
    ),
    "bad_hex": (
        "{path} is not valid Intel HEX: line {line}: {why}. Check that the file is the image "
        "your build produced."
    ),
    "bad_elf": (
        "{path} is not an ELF image the tool can program: {why}. Check that the file is the "
        "image your build produced."
    ),
    "image_too_large": (
        "{path} is {size} bytes, larger than the {flash_size} bytes of flash of chip type "
        "{chip}. Check the image and --chip."
    ),
    "outside_flash": (
        "{path} has bytes at {first}..{last}, outside the flash of chip type {chip} "
        "({base}..{end}). Check the addresses the image was linked for, and --chip.{more}"
    ),
    "elf_header_in_flash": (
        " That segment also loads the ELF file's own header: link with a linker script that "
        "keeps it out of flash, or with `ld -n`."
    ),
    # Firmware update.
    "update_not_first": (
        "The library updates only the first probe in native mode (probe 0). Unplug the other "
        "probes and run the update again."
    ),
    "elf_firmware": (
        "{path} is an ELF program, not probe firmware: a target's image goes to "
        "`lorvex flash`. Probe firmware comes as .bin or .hex."
    ),
    "firmware_too_large": (
        "{path} is {size} bytes; probe firmware is at most {capacity}. Check that it is the "
        "probe's firmware."
    ),
    "hex_firmware_too_wide": (
        "{path} spans {width} bytes, from {first} to {last}; probe firmware is at most "
        "{capacity}. Check that it is the probe's firmware."
    ),
    "hex_firmware_misplaced": (
        "{path} puts its bytes at {first}..{last}: firmware below 0x08000000 is written at its "
        "own address and must end within the first {capacity} bytes. Check that it is the "
        "probe's firmware."
    ),
    "firmware_not_loaded": "The library could not load {path} as firmware. Check the file.",
    "boot_loader_rejected": (
        "The probe's boot loader rejected a step of the update. Keep the probe plugged in and "
        "run `lorvex update` again."
    ),
    "update_what": "the firmware update (run `lorvex update` again before unplugging)",
    # Erase, supply, options and modes.
    "cannot_erase_whole": (
        "This chip cannot be erased whole by the probe. Erase it by flashing an image of 0xFF "
        "bytes."
    ),
    "no_supply_switch": (
        "Probe {index} (model {model}) cannot switch the target supply; models from 2 on can."
    ),
    "romram_range": "`lorvex option romram` takes `status` or a configuration 0 to 3.",
    "leave_boot_loader": (
        "A probe leaves its boot loader at the end of a firmware update: run `lorvex update "
        "FIRMWARE.bin`."
    ),
    "lost_in_hid": (
        "The probe went to HID mode on its way to {mode} mode but was not found there. Run "
        "`lorvex list`, then `lorvex --probe N mode {mode}` with its new number."
    ),
    # The package's own.
    "library_missing": (
        "{file} could not be loaded ({why}). Install the lorvex library, or name its file in "
        "LORVEX_LIBRARY."
    ),
    "library_incomplete": (
        "{file} has no export {name}: it is not the library this package was made for. Name "
        "the right file in LORVEX_LIBRARY."
    ),
    "probe_in_use": (
        "Probe {index} is open in this process: close it before opening a probe or listing "
        "probes."
    ),
    "progress_reentry": (
        "A progress callback may not use the probe: the operation it reports is still running."
    ),
    "probe_closed": "The probe is closed: open it again with lorvex.open().",
    "cannot_write_temp": (
        "Cannot write a temporary copy of the image in {where}: {why}. Set TMPDIR to a folder "
        "with room that you may write to."
    ),
}


def sentence(key: str, **fields: object) -> str:
    """The sentence `key` with its fields filled in."""
    return SENTENCES[key].format(**fields)
