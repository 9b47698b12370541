"""Finding probes and working with one, as the command-line tool does.

A probe is numbered across the links: first those in native mode (RV and
the boot loader) in the driver's order, then those in DAP mode in libusb's,
then the one in HID mode that the library reaches (it opens only the first
the system lists). The library keeps one session per process, so one probe
is open at a time; to work on several at once, use one process per probe.
"""

from __future__ import annotations

import builtins
import ctypes
import errno
import os
import tempfile
import time
import zlib
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from types import TracebackType
from typing import Literal, NoReturn

from . import _library
from ._library import LOCK, ChipRecord, ReadProOptions, call
from .errors import (
    ImageError,
    LorvexError,
    ProbeBusyError,
    ProbeNotFoundError,
    ProbePermissionError,
    RefusedError,
    TransferError,
    VerifyError,
    WrongModeError,
)
from .images import ImageSource, load_flash_image, read_source, source_name
from .sentences import sentence

Link = Literal["native", "dap", "hid"]
Mode = Literal["rv", "iap", "dap", "hid"]
Rail = Literal["3v3", "5v"]
# Called with the units done and the units in all (bytes of the image or of
# the read; an update counts its write and its verify pass).
Progress = Callable[[int, int], None]

_REFUSED_BY_TARGET = 10001
_TRANSFER_FAILED = 10002
_MODE_RV = 2
_MODE_BOOT_LOADER = 3
_DRIVER_MISSING = 1
_MAX_NATIVE_DEVICES = 128  # as many as the driver can number
_MAX_VERSION = 100  # larger values are the queries' failure codes
# A probe answers over the HID link only as this model.
_HID_MODEL, _HID_EXTENSION = 4, 2
# A switched probe leaves the bus and comes back in its new mode; a real one
# takes a second or two to be listed again.
_REAPPEAR_TIME = 5.0
_REAPPEAR_POLL = 0.1


@dataclass(frozen=True)
class ProbeInfo:
    """A probe as `probes()` lists it."""

    index: int  # the package's number, as open() takes it
    link: Link
    mode: Mode
    version: int | None  # V1*10+V2; None when the probe did not say
    model: int
    extension: int
    link_index: int = 0  # the library's index on that link

    @property
    def firmware(self) -> str:
        return "unknown" if self.version is None else f"{self.version // 10}.{self.version % 10}"

    def __str__(self) -> str:
        return (
            f"Probe {self.index}: {self.mode} mode on the {self.link} link, firmware "
            f"{self.firmware}, model {self.model}.{self.extension}"
        )


@dataclass(frozen=True)
class ChipInfo:
    """The chip a probe identified."""

    type: int
    variant: int
    chip_id: str  # eight hex digits, first byte first
    flash_size: int
    flash_start: int
    info_words: tuple[int, int, int, int]
    info: bytes  # the 20-byte chip-information block

    def __str__(self) -> str:
        return (
            f"Chip type {self.type}, variant {self.variant}, ID {self.chip_id}: "
            f"{self.flash_size} bytes of flash at 0x{self.flash_start:08X}"
        )


@dataclass(frozen=True)
class FlashResult:
    """What a flash wrote."""

    kind: str  # "bin", "hex" or "elf"
    address: int
    size: int
    crc32: int
    verified: bool


def _fail(result: int, what: str) -> NoReturn:
    """Raises for the results most exports share; `what` names the step."""
    if result == _TRANSFER_FAILED:
        raise TransferError(sentence("transfer_failed", what=what), result)
    if result == _REFUSED_BY_TARGET:
        raise RefusedError(sentence("target_refused", what=what), result)
    raise RefusedError(sentence("unexpected_answer", what=what, result=result), result)


def _require(result: int, what: str) -> None:
    if result != 0:
        _fail(result, what)


def _known_version(version: int) -> int | None:
    return version if 0 < version < _MAX_VERSION else None


@dataclass
class _Counts:
    native: int = 0
    dap: int = 0
    hid: int = 0  # 0 or 1: the library reaches the first probe in HID mode only

    @property
    def total(self) -> int:
        return self.native + self.dap + self.hid

    def locate(self, index: int) -> tuple[Link, int]:
        if index < self.native:
            return "native", index
        if index < self.native + self.dap:
            return "dap", index - self.native
        return "hid", 0


def _count() -> _Counts:
    counts = _Counts(native=max(0, call("Lorvex_EnumLink")))
    # That count leaves out probes in their boot loader, which the driver
    # lists among the others: the devices past it that open are probes too.
    while counts.native < _MAX_NATIVE_DEVICES:
        call("Lorvex_SetLinkIndex", counts.native)
        if call("Lorvex_OpenDevice") != 0:
            break
        call("Lorvex_CloseDevice")
        counts.native += 1
    counts.dap = max(0, call("Lorvex_EnumLink_DAP"))
    if call("Lorvex_SearchArmLink") == 0:
        counts.hid = 1
        call("Lorvex_CloseArmLink")
    return counts


def _fail_to_open(result: int, saved_errno: int, index: int) -> NoReturn:
    if result == _DRIVER_MISSING:
        raise ProbeNotFoundError(sentence("driver_missing"), result)
    if saved_errno in (errno.EACCES, errno.EPERM):
        raise ProbePermissionError(sentence("no_permission", index=index), result)
    raise ProbeBusyError(sentence("did_not_open", index=index), result)


def _open_link(link: Link, link_index: int, index: int) -> ProbeInfo:
    """Opens the probe at a position on its link and reads its mode and version."""
    call("Lorvex_SetLinkIndex", link_index)
    model = ctypes.c_uint8(0)
    extension = ctypes.c_uint8(0)
    version: int | None = None
    mode: Mode
    if link == "native":
        ctypes.set_errno(0)
        opened = call("Lorvex_OpenDevice")
        saved_errno = ctypes.get_errno()
        if opened != 0:
            _fail_to_open(opened, saved_errno, index)
        mode = "iap" if call("Lorvex_GetDeviceMode") == _MODE_BOOT_LOADER else "rv"
        if mode == "rv":
            version = _known_version(
                call("Lorvex_GetDeviceVersion", ctypes.byref(model), ctypes.byref(extension))
            )
    elif link == "dap":
        if call("Lorvex_OpenDevice_DAP") != 0:
            _fail_to_open(2, 0, index)
        mode = "dap"
        version = _known_version(
            call("Lorvex_GetDeviceVersion_DAP", ctypes.byref(model), ctypes.byref(extension))
        )
    else:
        if call("Lorvex_SearchArmLink") != 0:
            _fail_to_open(2, 0, index)
        mode = "hid"
        version = _known_version(call("Lorvex_GetArmLinkVersion"))
        if version is not None:
            model.value, extension.value = _HID_MODEL, _HID_EXTENSION
    return ProbeInfo(index, link, mode, version, model.value, extension.value, link_index)


_CLOSE = {"native": "Lorvex_CloseDevice", "dap": "Lorvex_CloseDevice_DAP", "hid": "Lorvex_CloseArmLink"}


def _close_link(link: Link) -> None:
    call(_CLOSE[link])


# The probe open in this process, if any.
_open_probe: Probe | None = None


def _refuse_if_open() -> None:
    if _open_probe is not None:
        raise ProbeBusyError(sentence("probe_in_use", index=_open_probe.info.index))


def probes() -> list[ProbeInfo]:
    """Every probe present, each opened briefly for its mode and version."""
    with LOCK:
        _refuse_if_open()
        counts = _count()
        found = []
        for index in range(counts.total):
            link, link_index = counts.locate(index)
            found.append(_open_link(link, link_index, index))
            _close_link(link)
        return found


def open(index: int = 0) -> Probe:  # noqa: A001 - lorvex.open, as the package is used
    """Opens probe `index` on the link of its mode; use it in a `with` block,
    or call close()."""
    with LOCK:
        _refuse_if_open()
        counts = _count()
        if counts.total == 0:
            raise ProbeNotFoundError(sentence("no_probe"))
        if not 0 <= index < counts.total:
            raise ProbeNotFoundError(
                sentence(
                    "no_such_probe",
                    index=index,
                    total=counts.total,
                    plural="" if counts.total == 1 else "s",
                )
            )
        link, link_index = counts.locate(index)
        return Probe(_open_link(link, link_index, index))


@contextmanager
def _progress_reports(progress: Progress | None) -> Iterator[None]:
    """Hands the library's progress reports to `progress` for one operation;
    an exception the callback raises comes out when the operation ends."""
    if progress is None:
        yield
        return
    raised: list[BaseException] = []
    sink = progress

    def report(done: int, total: int, _context: int | None) -> None:
        if raised:
            return
        _library.reporting = True
        try:
            sink(done, total)
        except BaseException as error:  # noqa: BLE001 - it must not unwind through C
            raised.append(error)
        finally:
            _library.reporting = False

    callback = _library.ProgressCallback(report)
    call("Lorvex_SetProgressCallback", callback, None)
    try:
        yield
    finally:
        call("Lorvex_SetProgressCallback", ctypes.cast(0, _library.ProgressCallback), None)
    if raised:
        raise raised[0]


@contextmanager
def _scratch_file(data: bytes, suffix: str) -> Iterator[str]:
    """A private temporary file holding `data`, removed on every way out."""
    where = tempfile.gettempdir()
    try:
        folder = tempfile.TemporaryDirectory(prefix="lorvex-")
    except OSError as error:
        raise ImageError(sentence("cannot_write_temp", where=where, why=error.strerror)) from error
    with folder:
        path = os.path.join(folder.name, "image" + suffix)
        try:
            with builtins.open(path, "wb") as file:
                file.write(data)
        except OSError as error:
            raise ImageError(
                sentence("cannot_write_temp", where=folder.name, why=error.strerror)
            ) from error
        yield path


def _check_chip(chip: int) -> None:
    # The library reads the low byte only: 261 would pass for chip type 5.
    if chip not in range(1, 11):
        raise ValueError(f"chip type {chip} is not 1 to 10")


def _dap_chip(chip: int) -> bool:
    """Chip types programmed over the DAP link, with the loader kind of the
    same number; every other type goes over the native link."""
    return chip in (4, 8)


class Probe:
    """One open probe. Every method fails with a LorvexError subclass whose
    message says what happened and what to do."""

    def __init__(self, info: ProbeInfo) -> None:
        global _open_probe
        self.info = info
        self._open = True
        _open_probe = self

    def __enter__(self) -> Probe:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<lorvex.Probe {self.info.index} {self.info.mode} {state}>"

    @property
    def closed(self) -> bool:
        return not self._open

    def close(self) -> None:
        """Closes the probe's link; closing twice does nothing."""
        global _open_probe
        with LOCK:
            if not self._open:
                return
            self._open = False
            if _open_probe is self:
                _open_probe = None
            _close_link(self.info.link)

    # ---- helpers ----

    def _check_open(self) -> None:
        if not self._open:
            raise LorvexError(sentence("probe_closed"))

    def _require_mode(self, modes: tuple[Mode, ...], job: str) -> None:
        self._check_open()
        if self.info.mode not in modes:
            raise WrongModeError(
                sentence(
                    "wrong_mode",
                    index=self.info.index,
                    mode=self.info.mode,
                    job=job,
                    wanted=modes[0],
                )
            )

    @property
    def _dap(self) -> bool:
        return self.info.link == "dap"

    def _select(self, chip: int) -> tuple[ChipRecord, bytes]:
        _check_chip(chip)
        record = ChipRecord()
        info = (ctypes.c_uint8 * 20)()
        if self._dap:
            told = call("Lorvex_SetChipType_DAP", chip, 0)
            if told == 1:
                raise RefusedError(sentence("dap_chip_refused", chip=chip), told)
            _require(told, "the chip selection")
            result = call("Lorvex_GetChipInfo_DAP", chip, info, ctypes.byref(record))
        else:
            variant = ctypes.c_uint8(0)
            selected = call("Lorvex_SetChipType", chip, ctypes.byref(variant), 0)
            if selected == 1:
                raise RefusedError(sentence("chip_not_answering", chip=chip), selected)
            if selected == 9:
                raise RefusedError(sentence("unknown_chip_id", chip=chip), selected)
            _require(selected, "the chip selection")
            result = call("Lorvex_GetChipInfo", chip, info, ctypes.byref(record))
        if result == 4:
            raise RefusedError(sentence("unknown_chip_id", chip=chip), result)
        _require(result, "the chip-information request")
        return record, bytes(info)

    def _read(self, address: int, length: int, progress: Progress | None) -> bytes:
        data = (ctypes.c_uint8 * length)()
        count = ctypes.c_uint32(0)
        name = "Lorvex_ReadDevMemory_DAP" if self._dap else "Lorvex_ReadDevMemory"
        with _progress_reports(progress):
            result = call(name, address, length, data, ctypes.byref(count))
        where = f"0x{address:08X}"
        if result in (5, 6):
            raise TransferError(
                sentence("read_not_confirmed", length=length, address=where), result
            )
        _require(result, "the memory read")
        if count.value != length:
            raise TransferError(
                sentence("read_short", count=count.value, length=length, address=where)
            )
        return bytes(data)

    # ---- what the tool's commands do ----

    def select_chip(self, chip: int) -> ChipInfo:
        """Has the probe confirm chip type `chip` (1 to 10) and reads the
        chip's information."""
        with LOCK:
            self._require_mode(("rv", "dap"), "reading the chip information")
            record, info = self._select(chip)
            return ChipInfo(
                type=record.chip_type,
                variant=record.variant,
                chip_id=info[16:20].hex().upper(),
                flash_size=record.flash_size,
                flash_start=record.flash_base,
                info_words=(
                    record.info_word0,
                    record.info_word1,
                    record.info_word2,
                    record.info_word3,
                ),
                info=info,
            )

    def flash(
        self,
        image: ImageSource,
        chip: int,
        verify: bool = True,
        progress: Progress | None = None,
    ) -> FlashResult:
        """Programs an image (a path, or the bytes of an ELF, Intel HEX or raw
        image; the path of a raw image ends in .bin, as the kind of a file is
        told by its content and name) into the flash of chip type `chip`,
        then reads it back and
        compares unless `verify` is false. Gaps between segments are written
        as zero; bytes outside the chip's flash are refused."""
        _check_chip(chip)
        loaded = load_flash_image(image)
        name = source_name(image)
        with LOCK:
            self._require_mode(("dap" if _dap_chip(chip) else "rv",), "this chip type's download")
            record, _ = self._select(chip)
            base, flash_size = record.flash_base, record.flash_size
            flash_end = base + flash_size
            if loaded.kind == "bin":
                loaded.segments[0].address = base
                if loaded.segments[0].end > flash_end:
                    raise ImageError(
                        sentence(
                            "image_too_large",
                            path=name,
                            size=len(loaded.segments[0].data),
                            flash_size=flash_size,
                            chip=chip,
                        )
                    )
            for s in loaded.segments:
                if s.address >= base and s.end <= flash_end:
                    continue
                raise ImageError(
                    sentence(
                        "outside_flash",
                        path=name,
                        first=f"0x{s.address:08X}",
                        last=f"0x{s.end - 1:08X}",
                        chip=chip,
                        base=f"0x{base:08X}",
                        end=f"0x{flash_end - 1:08X}",
                        more=sentence("elf_header_in_flash") if s.holds_elf_header else "",
                    )
                )
            flat = loaded.flatten(base)
            export = "Lorvex_Download_DAP" if self._dap else "Lorvex_Download"
            with _scratch_file(flat, ".bin") as path, _progress_reports(progress):
                result = call(export, 0, chip, 0, os.fsencode(path))
            self._download_result(result, name, chip)
            if verify:
                back = self._read(base, len(flat), None)
                if back != flat:
                    at = next(i for i, (a, b) in enumerate(zip(back, flat)) if a != b)
                    raise VerifyError(
                        sentence(
                            "verify_failed",
                            address=f"0x{base + at:08X}",
                            held=back[at],
                            wanted=flat[at],
                        )
                    )
            return FlashResult(loaded.kind, base, len(flat), zlib.crc32(flat), verify)

    def _download_result(self, result: int, name: str, chip: int) -> None:
        if result == 0:
            return
        if result == 4:
            raise ImageError(sentence("download_not_loaded", path=name), result)
        if result == 100:
            raise WrongModeError(
                sentence("not_native_chip", chip=chip, index=self.info.index), result
            )
        if result == 10008:
            raise RefusedError(sentence("read_protected"), result)
        if result == 104:
            raise TransferError(sentence("loader_not_placed"), result)
        _fail(result, sentence("download_what"))

    def read(self, address: int, length: int, progress: Progress | None = None) -> bytes:
        """Reads `length` bytes of target memory from `address`; fails unless
        every byte came."""
        if length <= 0:
            raise ValueError("length must be at least 1")
        if not 0 <= address <= 0xFFFFFFFF - length + 1:
            raise ValueError("the range must lie in the 32-bit address space")
        with LOCK:
            self._require_mode(("rv", "dap"), "a memory read")
            return self._read(address, length, progress)

    def erase(self, chip: int | None = None) -> None:
        """Erases the target's whole flash; with `chip`, selects that chip type first."""
        with LOCK:
            self._require_mode(("rv", "dap"), "an erase")
            if chip is not None:
                self._select(chip)
            result = call("Lorvex_Clear_DAP" if self._dap else "Lorvex_Clear")
            if result == 100:
                raise RefusedError(sentence("cannot_erase_whole"), result)
            _require(result, "the erase")

    def reset(self) -> None:
        """Resets the target."""
        with LOCK:
            self._require_mode(("rv", "dap"), "a target reset")
            _require(call("Lorvex_Reset_DAP" if self._dap else "Lorvex_Reset"), "the reset")

    def is_protected(self) -> bool:
        """Whether the target's flash is read-protected."""
        with LOCK:
            self._require_mode(("rv", "dap"), "read protection")
            result = call("Lorvex_CheckReadPro_DAP" if self._dap else "Lorvex_CheckReadPro")
            if result not in (3, 4):
                _fail(result, "the protection query")
            return result == 3

    def protect(self, on: bool = True, chip: int = 0) -> None:
        """Sets (or with on=False removes, which erases the flash) the read
        protection; `chip` is the chip type a probe in DAP mode builds its
        option image for."""
        with LOCK:
            self._require_mode(("rv", "dap"), "read protection")
            if self._dap:
                options = ReadProOptions()
                name = "Lorvex_EnableReadPro_DAP" if on else "Lorvex_DisableReadPro_DAP"
                result = call(name, chip, ctypes.byref(options))
            else:
                result = call("Lorvex_EnableReadPro" if on else "Lorvex_DisableReadPro")
            what = "setting the read protection" if on else "removing the read protection"
            _require(result, what)

    def unprotect(self, chip: int = 0) -> None:
        """Removes the read protection; the chip erases its flash."""
        self.protect(False, chip)

    def power(self, rail: Rail, on: bool) -> None:
        """Switches the probe's 3.3 V or 5 V supply to the target."""
        if rail not in ("3v3", "5v"):
            raise ValueError("rail is '3v3' or '5v'")
        with LOCK:
            self._require_mode(("rv", "dap"), "switching the target supply")
            name = "Lorvex_Opt33VOut" if rail == "3v3" else "Lorvex_Opt50VOut"
            result = call(name + ("_DAP" if self._dap else ""), 1 if on else 0)
            if result == 100:
                raise RefusedError(
                    sentence("no_supply_switch", index=self.info.index, model=self.info.model),
                    result,
                )
            _require(result, "the supply switch")

    def qe(self) -> int:
        """The target's QE setting."""
        with LOCK:
            self._require_mode(("rv", "dap"), "target options")
            if self._dap:
                result = call("Lorvex_CheckQE_DAP")
                failed = result == 100 or result > 255
            else:
                result = call("Lorvex_CheckQE")
                failed = result == 2 or result > 127
            if failed:
                _fail(result, "the QE query")
            return result

    def enable_qe(self) -> None:
        """Enables the target's QE setting."""
        with LOCK:
            self._require_mode(("rv", "dap"), "target options")
            _require(call("Lorvex_EnableQE_DAP" if self._dap else "Lorvex_EnableQE"), "enabling QE")

    def romram(self) -> int:
        """The target's ROM/RAM configuration."""
        with LOCK:
            self._require_mode(("rv", "dap"), "target options")
            if self._dap:
                result = call("Lorvex_GetROMRAM_DAP")
                failed = result > 255
            else:
                # The native query's failure codes share the range of the byte.
                result = call("Lorvex_GetROMRAM")
                failed = result in (100, 101) or result > 127
            if failed:
                _fail(result, "the ROM/RAM query")
            return result

    def set_romram(self, configuration: int) -> None:
        """Sets the target's ROM/RAM configuration, 0 to 3 (RV mode only)."""
        if configuration not in range(4):
            raise ValueError(sentence("romram_range"))
        with LOCK:
            self._require_mode(("rv",), "setting the ROM/RAM configuration")
            _require(call("Lorvex_SetROMRAM", configuration), "setting the ROM/RAM configuration")

    def update(self, firmware: ImageSource, progress: Progress | None = None) -> None:
        """Rewrites the probe's firmware from a BIN or Intel HEX image (a path
        or its bytes); the probe restarts in RV mode. Only probe 0 can be
        updated: the library updates the first probe in native mode."""
        contents = read_source(firmware)
        name = source_name(firmware)
        with LOCK:
            self._require_mode(("rv", "iap"), "a firmware update")
            if self.info.link_index != 0:
                raise ProbeBusyError(sentence("update_not_first"))
            # The library tells HEX from BIN by the file's name and reads HEX
            # with CR LF line ends only: it gets a copy that says both.
            suffix = ".bin"
            if contents.lstrip().startswith(b":"):
                suffix = ".hex"
                contents = contents.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            with _scratch_file(contents, suffix) as path, _progress_reports(progress):
                result = call("Lorvex_Update", os.fsencode(path), 0)
            if result == 3:
                raise ImageError(sentence("firmware_not_loaded", path=name), result)
            if result == 4:
                raise RefusedError(sentence("boot_loader_rejected"), result)
            _require(result, sentence("update_what"))

    def switch_mode(self, mode: Mode) -> None:
        """Sends the probe to `mode` ("rv", "dap", "hid" or "iap"). The probe
        leaves the bus and comes back in its new mode, possibly under another
        number: this object is closed; find it again with probes()."""
        with LOCK:
            self._check_open()
            current = self.info.mode
            if current == mode:
                return
            if current == "iap":
                raise WrongModeError(sentence("leave_boot_loader"))
            through_hid = current == "rv" and mode == "dap"
            step = "hid" if through_hid else mode
            export = _SWITCHES.get((current, step))
            if export is None:
                raise ValueError(f"no switch from {current} mode to {mode} mode")
            # A switch that went out closes the link itself; one that failed
            # is closed here, so the probe is closed either way.
            result = call(export)
            global _open_probe
            self._open = False
            _open_probe = None
            if result != 0:
                _close_link(self.info.link)
                _fail(result, "the mode switch")
            if through_hid:
                deadline = time.monotonic() + _REAPPEAR_TIME
                while call("Lorvex_SearchArmLink") != 0:
                    if time.monotonic() > deadline:
                        raise ProbeNotFoundError(sentence("lost_in_hid", mode=mode))
                    time.sleep(_REAPPEAR_POLL)
                _require(call("Lorvex_ChangeHIDToDAPLink"), "the switch from HID mode")


# The one switch the library offers from a mode to another.
_SWITCHES: dict[tuple[str, str], str] = {
    ("rv", "iap"): "Lorvex_SetIAPMode",
    ("rv", "hid"): "Lorvex_SetArmFlag",
    ("dap", "rv"): "Lorvex_SetDeviceToRV_DAP",
    ("dap", "iap"): "Lorvex_SetDeviceToIAP_DAP",
    ("dap", "hid"): "Lorvex_ChangeDAPToHidLink",
    ("hid", "rv"): "Lorvex_ChangeArmToRvLink",
    ("hid", "dap"): "Lorvex_ChangeHIDToDAPLink",
    ("hid", "iap"): "Lorvex_ChangeHIDToIAP",
}
