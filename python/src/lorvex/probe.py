# SPDX-License-Identifier: MIT OR Apache-2.0
"""Finding probes and working with one, as the command-line tool does.

A probe is numbered across the links: first those in native mode (RV and
the boot loader) in the driver's order, then those in DAP mode in libusb's,
then the one in HID mode that the library reaches (it opens only the first
the system lists). The library keeps one session per process, so one probe
is open at a time; to work on several at once, use one process per probe.

Ctrl-C (SIGINT) during a flash, update or read in the main thread is held
where it would cut the work off half done: a write (the download, the update)
finishes first, and a read stops at the end of its current piece of at most
1 MiB. Then the probe is closed, the temporary copy of the image is gone and
KeyboardInterrupt reaches the caller. (A program that set a SIGINT handler of
its own has it called then instead; the probe is closed if it raises.)
"""

from __future__ import annotations

import builtins
import ctypes
import operator
import os
import signal
import sys
import tempfile
import threading
import time
import warnings
import zlib
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from types import FrameType, TracebackType
from typing import Any, Literal, NoReturn, Optional, Union

from . import _library
from ._library import (
    LOCK,
    ChipRecord,
    ReadProOptions,
    call,
    clear_open_failure,
    open_failed_for_permission,
)
from .errors import (
    ImageError,
    LorvexError,
    LorvexWarning,
    ProbeBusyError,
    ProbeNotFoundError,
    ProbePermissionError,
    RefusedError,
    TransferError,
    VerifyError,
    WrongModeError,
)
from .images import ImageSource, firmware_copy, load_flash_image, source_name
from .results import (
    LORVEX_BAD_ARGUMENT,
    LORVEX_CHIP_ID_UNKNOWN,
    LORVEX_CHIP_NOT_RECOGNISED,
    LORVEX_DAP_OPTION_REPLY_UNEXPECTED,
    LORVEX_DEVICE_NOT_OPENED,
    LORVEX_DOWNLOAD_FAILED,
    LORVEX_DRIVER_NOT_LOADED,
    LORVEX_FLASH_PROTECTED,
    LORVEX_IMAGE_NOT_LOADED,
    LORVEX_IMAGE_OUTSIDE_FLASH,
    LORVEX_KEEP_FILE_FAILED,
    LORVEX_KEEP_FLASH,
    LORVEX_KEEP_PROTECTED,
    LORVEX_KEEP_READ_FAILED,
    LORVEX_LOADER_UPLOAD_FAILED,
    LORVEX_MODE_BOOT_LOADER,
    LORVEX_NOT_OFFERED,
    LORVEX_NOT_READ_PROTECTED,
    LORVEX_OK,
    LORVEX_QE_QUERY_FAILED,
    LORVEX_READ_PROTECTED,
    LORVEX_READ_START_NOT_CONFIRMED,
    LORVEX_READ_WINDOW_NOT_CONFIRMED,
    LORVEX_REFUSED,
    LORVEX_ROMRAM_NOT_OPEN,
    LORVEX_ROMRAM_REPLY_UNEXPECTED,
    LORVEX_TRANSFER_FAILED,
    LORVEX_UNEXPECTED_REPLY,
    LORVEX_UPDATE_REJECTED,
    LORVEX_VERIFY_DIFFERS,
    LORVEX_VERIFY_FLASH,
    LORVEX_VERIFY_READ_FAILED,
)
from .sentences import sentence

Link = Literal["native", "dap", "hid"]
Mode = Literal["rv", "iap", "dap", "hid"]
Rail = Literal["3v3", "5v"]
# Called with the units done and the units in all (bytes of the image or of
# the read, over all its pieces; an update counts its write and its verify
# pass). It runs inside the library's call: what it raises comes out when the
# operation ends (a read stops at the end of the piece).
Progress = Callable[[int, int], None]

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
    crc32: int  # zlib's, of the `size` bytes from `address` on, 0xFF between segments
    verified: bool


def _fail(result: int, what: str) -> NoReturn:
    """Raises for the results most exports share; `what` names the step."""
    if result == LORVEX_TRANSFER_FAILED:
        raise TransferError(sentence("transfer_failed", what=what), result)
    if result == LORVEX_REFUSED:
        raise RefusedError(sentence("target_refused", what=what, probe=""), result)
    raise RefusedError(sentence("unexpected_answer", what=what, result=result), result)


def _require(result: int, what: str) -> None:
    if result != LORVEX_OK:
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
        if call("Lorvex_OpenDevice") != LORVEX_OK:
            break
        call("Lorvex_CloseDevice")
        counts.native += 1
    counts.dap = max(0, call("Lorvex_EnumLink_DAP"))
    if call("Lorvex_SearchArmLink") == LORVEX_OK:
        counts.hid = 1
        call("Lorvex_CloseArmLink")
    return counts


def _fail_to_open(result: int, for_permission: bool, index: int) -> NoReturn:
    if result == LORVEX_DRIVER_NOT_LOADED:
        search_path = os.environ.get("LD_LIBRARY_PATH") or "not set"
        raise ProbeNotFoundError(sentence("driver_missing", search_path=search_path), result)
    if for_permission:
        advice = sentence("no_permission_advice")
        raise ProbePermissionError(sentence("no_permission", index=index, advice=advice), result)
    raise ProbeBusyError(sentence("did_not_open", index=index), result)


def _open_link(link: Link, link_index: int, index: int) -> ProbeInfo:
    """Opens the probe at a position on its link and reads its mode and version."""
    call("Lorvex_SetLinkIndex", link_index)
    model = ctypes.c_uint8(0)
    extension = ctypes.c_uint8(0)
    version: int | None = None
    mode: Mode
    if link == "native":
        clear_open_failure()
        opened = call("Lorvex_OpenDevice")
        for_permission = open_failed_for_permission()
        if opened != LORVEX_OK:
            _fail_to_open(opened, for_permission, index)
        mode = "iap" if call("Lorvex_GetDeviceMode") == LORVEX_MODE_BOOT_LOADER else "rv"
        if mode == "rv":
            version = _known_version(
                call("Lorvex_GetDeviceVersion", ctypes.byref(model), ctypes.byref(extension))
            )
    elif link == "dap":
        if call("Lorvex_OpenDevice_DAP") != LORVEX_OK:
            _fail_to_open(LORVEX_DEVICE_NOT_OPENED, False, index)
        mode = "dap"
        version = _known_version(
            call("Lorvex_GetDeviceVersion_DAP", ctypes.byref(model), ctypes.byref(extension))
        )
    else:
        if call("Lorvex_SearchArmLink") != LORVEX_OK:
            _fail_to_open(LORVEX_DEVICE_NOT_OPENED, False, index)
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
            raise ProbeNotFoundError(sentence("no_probe", advice=sentence("no_probe_advice")))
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


class _Reports:
    """The caller's progress callback for one operation. Reports are counted
    over the whole operation: a read in pieces sets `offset` to the bytes of
    the pieces before the one the library reports on, and `total` to the
    bytes of all of them. What the callback raises is kept in `raised`."""

    def __init__(self, progress: Progress | None, total: int | None) -> None:
        self.progress = progress
        self.total = total
        self.offset = 0
        self.done = 0  # the last units reported
        self.raised: BaseException | None = None

    def report(self, done: int, total: int) -> None:
        """Hands on one of the library's reports; never raises (it runs
        inside the library)."""
        if self.total is not None:
            done, total = self.offset + done, self.total
        self._hand_on(done, total)

    def reach(self, done: int) -> None:
        """Reports `done` of the whole, unless the library reported it already."""
        if self.total is not None and done > self.done:
            self._hand_on(done, self.total)

    def _hand_on(self, done: int, total: int) -> None:
        try:
            if self.progress is None or self.raised is not None:
                return
            self.done = done
            _library.reporting = True
            try:
                self.progress(done, total)
            finally:
                _library.reporting = False
        except BaseException as error:  # noqa: BLE001 - it must not unwind through C
            if self.raised is None:
                self.raised = error


@contextmanager
def _progress_reports(progress: Progress | None, total: int | None = None) -> Iterator[_Reports]:
    """Hands the library's progress reports to `progress` for one operation
    (see _Reports); an exception the callback raised comes out when the
    operation ends. No callback stays registered in the library, on any way
    out."""
    reports = _Reports(progress, total)
    if progress is None:
        yield reports
        return

    def report(done: int, total: int, _context: int | None) -> None:
        reports.report(done, total)

    callback = _library.ProgressCallback(report)
    try:
        call("Lorvex_SetProgressCallback", callback, None)
        yield reports
    finally:
        call("Lorvex_SetProgressCallback", ctypes.cast(0, _library.ProgressCallback), None)
    if reports.raised is not None:
        raise reports.raised


_Handler = Union[Callable[[int, Optional[FrameType]], Any], int, signal.Handlers, None]


class _HeldInterruptions:
    """Holds SIGINT (Ctrl-C) for one operation on a probe, so that it cannot
    cut the operation off where that would strand the probe or leave a file
    behind: while held, an interruption is only recorded. check() delivers it
    where the operation can stop (between the pieces of a read, before or
    after a library call that writes); the hold's end delivers one still
    held. An interruption delivered goes to the handler it was meant for
    (Python's own raises KeyboardInterrupt); when that raises, the operation
    stops and `on_stop` (closing the probe) runs once the operation's own
    clean-up is done.

    Signals reach Python in the main thread only, so the hold is installed
    there only; elsewhere nothing can interrupt the operation. It is not
    installed either where SIGINT is ignored, or handled outside Python
    (its handler could not be put back)."""

    def __init__(self, on_stop: Callable[[], None]) -> None:
        self._on_stop = on_stop
        self._previous: _Handler = None
        self._installed = False
        self._pending: tuple[int, FrameType | None] | None = None
        self._stopped = False

    def __enter__(self) -> _HeldInterruptions:
        if threading.current_thread() is not threading.main_thread():
            return self
        previous = signal.getsignal(signal.SIGINT)
        if previous is None or previous == signal.SIG_IGN:
            return self
        try:
            signal.signal(signal.SIGINT, self._record)
        except ValueError:  # a thread or interpreter that may not set handlers
            return self
        self._previous = previous
        self._installed = True
        return self

    def _record(self, signum: int, frame: FrameType | None) -> None:
        self._pending = (signum, frame)

    def check(self) -> None:
        """Delivers an interruption held so far; raises what its handler raises."""
        if self._pending is None:
            return
        signum, frame = self._pending
        self._pending = None
        try:
            if callable(self._previous):
                self._previous(signum, frame)
            elif self._previous == signal.SIG_DFL:
                # The program asked to end on SIGINT: it ends now.
                self._restore()
                signal.raise_signal(signal.SIGINT)
                raise KeyboardInterrupt
        except BaseException:
            self._stopped = True
            raise

    def _restore(self) -> None:
        if self._installed:
            self._installed = False
            signal.signal(signal.SIGINT, self._previous)

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        try:
            try:
                if not self._stopped:
                    self.check()
            finally:
                if self._stopped:
                    self._on_stop()
        finally:
            self._restore()
        if self._pending is not None:  # one that came between the check and the restore
            try:
                self.check()
            finally:
                if self._stopped:
                    self._on_stop()


_BYTES = ctypes.POINTER(ctypes.c_uint8)


def keep_folder() -> str:
    """Where a flash saves the flash outside its image while it writes:
    $XDG_STATE_HOME/lorvex, or ~/.local/state/lorvex; on Windows
    %LOCALAPPDATA%\\lorvex (the command-line tool uses the same folder)."""
    if sys.platform == "win32":
        base = os.environ.get("LOCALAPPDATA") or tempfile.gettempdir()
        return os.path.join(base, "lorvex")
    state = os.environ.get("XDG_STATE_HOME", "")
    if os.path.isabs(state):
        return os.path.join(state, "lorvex")
    return os.path.join(os.path.expanduser("~"), ".local", "state", "lorvex")


def _keep_file_path(index: int) -> str:
    folder = keep_folder()
    try:
        os.makedirs(folder, mode=0o700, exist_ok=True)
    except OSError as error:
        raise LorvexError(sentence("cannot_save_kept", path=folder, why=error.strerror)) from error
    stamp = time.strftime("%Y%m%d-%H%M%S")
    return os.path.join(folder, f"kept-probe{index}-{stamp}-{os.getpid()}.hex")


@contextmanager
def _scratch_file(data: bytes, suffix: str) -> Iterator[str]:
    """A private temporary file holding `data`, removed on every way out."""
    where = tempfile.gettempdir()
    try:
        folder = tempfile.TemporaryDirectory(prefix="lorvex-")
    except OSError as error:
        raise ImageError(
            sentence("cannot_write_temp", where=where, why=error.strerror, variable="TMPDIR")
        ) from error
    with folder:
        path = os.path.join(folder.name, "image" + suffix)
        try:
            with builtins.open(path, "wb") as file:
                file.write(data)
        except OSError as error:
            raise ImageError(
                sentence(
                    "cannot_write_temp", where=folder.name, why=error.strerror, variable="TMPDIR"
                )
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


# The most a memory read asks of the library at a time, as the command-line
# tool does: a longer range is read in pieces of this size, and Ctrl-C stops
# it between two.
READ_PIECE = 1 << 20
_ADDRESS_SPACE = 1 << 32


def _check_read_range(address: int, length: int) -> None:
    """The command-line tool's rules for a range to read, before anything is
    allocated or asked of the probe."""
    address, length = operator.index(address), operator.index(length)
    if not 0 <= address < _ADDRESS_SPACE:
        raise ValueError(sentence("address_outside", address=address))
    if length <= 0:
        raise ValueError(sentence("length_not_positive", length=length))
    if length >= _ADDRESS_SPACE:
        raise ValueError(sentence("length_too_large", length=length))
    if address + length > _ADDRESS_SPACE:
        raise ValueError(
            sentence(
                "range_past_address_space",
                first=f"0x{address:08X}",
                last=f"0x{address + length - 1:X}",
                most=_ADDRESS_SPACE - address,
            )
        )


def _note_past_flash(address: int, length: int, chip: int, record: ChipRecord) -> None:
    """Warns of a range that runs past the end of the chip's flash or lies
    outside it, as the command-line tool notes it."""
    flash_start = record.flash_base
    flash_end = flash_start + record.flash_size
    end = address + length
    first, last = f"0x{address:08X}", f"0x{end - 1:08X}"
    if address < flash_end < end:
        note = sentence(
            "read_past_flash", first=first, last=last, chip=chip, end=f"0x{flash_end - 1:08X}"
        )
    elif address >= flash_end or end <= flash_start:
        note = sentence(
            "read_outside_flash",
            first=first,
            last=last,
            chip=chip,
            base=f"0x{flash_start:08X}",
            end=f"0x{flash_end - 1:08X}",
        )
    else:
        return
    warnings.warn(note, LorvexWarning, stacklevel=3)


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
            if told == LORVEX_UNEXPECTED_REPLY:
                raise RefusedError(sentence("dap_chip_refused", chip=chip), told)
            _require(told, "the chip selection")
            result = call("Lorvex_GetChipInfo_DAP", chip, info, ctypes.byref(record))
        else:
            variant = ctypes.c_uint8(0)
            selected = call("Lorvex_SetChipType", chip, ctypes.byref(variant), 0)
            if selected == LORVEX_UNEXPECTED_REPLY:
                raise RefusedError(sentence("chip_not_answering", chip=chip), selected)
            if selected == LORVEX_CHIP_NOT_RECOGNISED:
                raise RefusedError(sentence("unknown_chip_id", chip=chip), selected)
            _require(selected, "the chip selection")
            result = call("Lorvex_GetChipInfo", chip, info, ctypes.byref(record))
        if result == LORVEX_CHIP_ID_UNKNOWN:
            raise RefusedError(sentence("unknown_chip_id", chip=chip), result)
        _require(result, "the chip-information request")
        return record, bytes(info)

    def _holding_interruptions(self) -> _HeldInterruptions:
        """Holds Ctrl-C for one operation; an interruption that stops it
        closes the probe (see _HeldInterruptions)."""
        return _HeldInterruptions(self.close)

    def _read(
        self, address: int, length: int, progress: Progress | None, hold: _HeldInterruptions
    ) -> bytes:
        """Reads a range the caller checked, a piece at a time, with one
        progress over the pieces; an interruption stops it between pieces."""
        name = "Lorvex_ReadDevMemory_DAP" if self._dap else "Lorvex_ReadDevMemory"
        piece = (ctypes.c_uint8 * min(length, READ_PIECE))()
        count = ctypes.c_uint32(0)
        data = bytearray()
        with _progress_reports(progress, length) as reports:
            while len(data) < length and reports.raised is None:
                hold.check()
                done = len(data)
                at, ask = address + done, min(length - done, READ_PIECE)
                reports.offset = done
                result = call(name, at, ask, piece, ctypes.byref(count))
                where = f"0x{at:08X}"
                if result in (LORVEX_READ_WINDOW_NOT_CONFIRMED, LORVEX_READ_START_NOT_CONFIRMED):
                    raise TransferError(
                        sentence("read_not_confirmed", length=ask, address=where), result
                    )
                _require(result, "the memory read")
                if count.value != ask:
                    raise TransferError(
                        sentence("read_short", count=count.value, length=ask, address=where)
                    )
                data += ctypes.string_at(piece, ask)
                reports.reach(len(data))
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
        keep: bool = True,
    ) -> FlashResult:
        """Programs an image (a path, or the bytes of an ELF, Intel HEX or raw
        image; the path of a raw image ends in .bin, as the kind of a file is
        told by its content and name) into the flash of chip type `chip`,
        then reads it back and compares unless `verify` is false; bytes
        outside the chip's flash are refused. The probe programs from the
        start of the flash and erases what it programs: with `keep` (the
        default) what the flash held there and the image does not give
        (below the image, between its segments, and up to the end of its
        4 KiB block) is read first, saved to a file in the state folder
        (see keep_folder()) and written again with the image; when the
        flash fails, the error names that file. Without `keep` that flash
        is left erased. The result names the image's own first address and
        span. Ctrl-C during the flash waits for it to finish; then the
        probe is closed and KeyboardInterrupt raised."""
        _check_chip(chip)
        loaded = load_flash_image(image)
        name = source_name(image)
        with LOCK, self._holding_interruptions() as hold:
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
            # The library keeps the flash outside the image (see
            # Lorvex_DownloadImage): the kept bytes wait in a file of their
            # own until the image is written and verified.
            data = [(ctypes.c_uint8 * len(s.data)).from_buffer_copy(s.data) for s in loaded.segments]
            runs = (_library.Segment * len(data))(
                *(
                    _library.Segment(s.address, len(s.data), ctypes.cast(d, _BYTES))
                    for s, d in zip(loaded.segments, data)
                )
            )
            keep_path = _keep_file_path(self.info.index) if keep else None
            flags = (LORVEX_KEEP_FLASH if keep else 0) | (LORVEX_VERIFY_FLASH if verify else 0)
            report = _library.DownloadReport()
            hold.check()  # nothing is written yet
            with _progress_reports(progress):
                result = call(
                    "Lorvex_DownloadImage",
                    chip,
                    runs,
                    len(runs),
                    flags,
                    None if keep_path is None else os.fsencode(keep_path),
                    ctypes.byref(report),
                )
            self._flash_result(result, report, name, chip, keep_path)
            first, end = loaded.segments[0].address, loaded.segments[-1].end
            return FlashResult(
                loaded.kind, first, end - first, zlib.crc32(loaded.flatten(first)), verify
            )

    def _flash_result(
        self,
        result: int,
        report: _library.DownloadReport,
        name: str,
        chip: int,
        keep_path: str | None,
    ) -> None:
        if result == LORVEX_OK:
            return
        try:
            if result == LORVEX_IMAGE_OUTSIDE_FLASH:
                raise ImageError(sentence("outside_selected_flash", path=name, chip=chip), result)
            if result == LORVEX_KEEP_PROTECTED:
                raise RefusedError(sentence("keep_protected"), result)
            if result in (LORVEX_KEEP_READ_FAILED, LORVEX_VERIFY_READ_FAILED):
                where = f"0x{report.address:08X}"
                if report.step_result == LORVEX_OK:
                    raise TransferError(
                        sentence(
                            "keep_read_short"
                            if result == LORVEX_KEEP_READ_FAILED
                            else "verify_read_short",
                            count=report.held,
                            address=where,
                        ),
                        result,
                    )
                keeping = result == LORVEX_KEEP_READ_FAILED
                what = "the read of the flash to keep" if keeping else "the verify's read"
                _fail(report.step_result, what)
            if result == LORVEX_KEEP_FILE_FAILED:
                raise LorvexError(
                    sentence(
                        "cannot_save_kept",
                        path=keep_path,
                        why=os.strerror(report.step_result),
                    ),
                    result,
                )
            if result == LORVEX_DOWNLOAD_FAILED:
                self._download_result(report.step_result, name, chip)
            if result == LORVEX_VERIFY_DIFFERS:
                raise VerifyError(
                    sentence(
                        "verify_failed",
                        address=f"0x{report.address:08X}",
                        held=report.held,
                        wanted=report.wanted,
                        probe=f" --probe {self.info.index}",
                    ),
                    result,
                )
            _fail(result, sentence("download_what"))
        except LorvexError as error:
            if not report.keep_file:
                raise
            kept = sentence(
                "flash_kept",
                path=keep_path,
                restored=sentence("flash_written_back") if report.restored else "",
                chip=chip,
            )
            raise type(error)(f"{error} {kept}", error.result) from None

    def _download_result(self, result: int, name: str, chip: int) -> None:
        if result == LORVEX_OK:
            return
        if result == LORVEX_IMAGE_NOT_LOADED:
            raise ImageError(sentence("download_not_loaded", path=name), result)
        if result == LORVEX_NOT_OFFERED:
            raise WrongModeError(
                sentence("not_native_chip", chip=chip, index=self.info.index), result
            )
        if result == LORVEX_FLASH_PROTECTED:
            raise RefusedError(sentence("read_protected", index=self.info.index), result)
        if result == LORVEX_LOADER_UPLOAD_FAILED:
            raise TransferError(sentence("loader_not_placed"), result)
        _fail(result, sentence("download_what"))

    def read(
        self,
        address: int,
        length: int,
        progress: Progress | None = None,
        *,
        chip: int | None = None,
    ) -> bytes:
        """Reads `length` bytes of target memory from `address`, in pieces of
        at most READ_PIECE bytes with one progress over them; fails unless
        every byte came. The range must lie in the 4 GiB address space. With
        `chip`, selects that chip type first and warns (LorvexWarning) of a
        range that runs past the end of its flash or lies outside it.
        Ctrl-C stops the read between pieces: the probe is closed and
        KeyboardInterrupt raised."""
        _check_read_range(address, length)
        if chip is not None:
            _check_chip(chip)
        with LOCK, self._holding_interruptions() as hold:
            self._require_mode(("rv", "dap"), "a memory read")
            if chip is not None:
                record, _ = self._select(chip)
                _note_past_flash(address, length, chip, record)
            return self._read(address, length, progress, hold)

    def erase(self, chip: int | None = None) -> None:
        """Erases the target's whole flash; with `chip`, selects that chip type first."""
        with LOCK:
            self._require_mode(("rv", "dap"), "an erase")
            if chip is not None:
                self._select(chip)
            result = call("Lorvex_Clear_DAP" if self._dap else "Lorvex_Clear")
            if result == LORVEX_NOT_OFFERED:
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
            if result not in (LORVEX_READ_PROTECTED, LORVEX_NOT_READ_PROTECTED):
                _fail(result, "the protection query")
            return result == LORVEX_READ_PROTECTED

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
            if result == LORVEX_NOT_OFFERED:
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
                failed = result == LORVEX_DAP_OPTION_REPLY_UNEXPECTED or result > 255
            else:
                result = call("Lorvex_CheckQE")
                failed = result == LORVEX_QE_QUERY_FAILED or result > 127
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
                failures = (LORVEX_ROMRAM_REPLY_UNEXPECTED, LORVEX_ROMRAM_NOT_OPEN)
                failed = result in failures or result > 127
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
        or its bytes; HEX when its text is HEX, whatever the file's name); the
        probe restarts in RV mode. Only probe 0 can be updated: the library
        updates the first probe in native mode. An empty image, an ELF
        program, HEX that the package cannot read or the library cannot
        place, and an image wider than 524,288 bytes (from its lowest to its
        highest address) are refused before the probe is touched.
        Ctrl-C waits for the update to finish; then the probe is closed and
        KeyboardInterrupt raised."""
        # The library tells HEX from BIN by the file's name and reads HEX
        # records of one layout with CR LF line ends only: it gets a copy that
        # says the kind and holds HEX written anew from the bytes read here.
        contents, suffix = firmware_copy(firmware)
        name = source_name(firmware)
        with LOCK, self._holding_interruptions() as hold:
            self._require_mode(("rv", "iap"), "a firmware update")
            if self.info.link_index != 0:
                raise ProbeBusyError(sentence("update_not_first"))
            with _scratch_file(contents, suffix) as path:
                hold.check()  # nothing is written yet
                with _progress_reports(progress):
                    result = call("Lorvex_Update", os.fsencode(path), 0)
            if result == LORVEX_BAD_ARGUMENT:
                raise ImageError(sentence("firmware_not_loaded", path=name), result)
            if result == LORVEX_UPDATE_REJECTED:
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
            if result != LORVEX_OK:
                _close_link(self.info.link)
                _fail(result, "the mode switch")
            if through_hid:
                deadline = time.monotonic() + _REAPPEAR_TIME
                while call("Lorvex_SearchArmLink") != LORVEX_OK:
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
