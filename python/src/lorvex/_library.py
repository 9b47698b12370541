# SPDX-License-Identifier: MIT OR Apache-2.0
"""The C library through ctypes: its file, its records and its exports.

Every export is declared once, from EXPORTS below, in the C spelling of the
public header; nothing else in the package sets argtypes or restype.
"""

from __future__ import annotations

import ctypes
import errno
import os
import sys
import threading
from typing import Any, Final

from .errors import LibraryNotFoundError, LorvexError
from .sentences import sentence


class ChipRecord(ctypes.LittleEndianStructure):
    """What the library knows of the selected chip: 26 packed bytes."""

    _pack_ = 1
    _fields_ = [
        ("chip_type", ctypes.c_uint8),
        ("variant", ctypes.c_uint8),
        ("info_word0", ctypes.c_uint32),
        ("flash_size", ctypes.c_uint32),
        ("flash_base", ctypes.c_uint32),
        ("info_word1", ctypes.c_uint32),
        ("info_word2", ctypes.c_uint32),
        ("info_word3", ctypes.c_uint32),
    ]


class ReadProOptions(ctypes.Structure):
    """Option values of the option-carrying read-protection exports: 24 bytes."""

    _fields_ = [
        ("opt_bit2", ctypes.c_uint32),
        ("opt_bit1", ctypes.c_uint32),
        ("opt_bit0", ctypes.c_uint32),
        ("opt_bit5_clear", ctypes.c_uint32),
        ("opt_bits76", ctypes.c_uint8),
        ("opt_bits43", ctypes.c_uint8),
        ("opt_byte1", ctypes.c_uint8),
        ("opt_byte2", ctypes.c_uint8),
        ("opt_word", ctypes.c_uint32),
    ]


class Segment(ctypes.Structure):
    """One run of image bytes for Lorvex_DownloadImage."""

    _fields_ = [
        ("address", ctypes.c_uint32),
        ("size", ctypes.c_uint32),
        ("data", ctypes.POINTER(ctypes.c_uint8)),
    ]


class DownloadReport(ctypes.Structure):
    """What Lorvex_DownloadImage did."""

    _fields_ = [
        ("start", ctypes.c_uint32),
        ("length", ctypes.c_uint32),
        ("kept", ctypes.c_uint32),
        ("crc32", ctypes.c_uint32),
        ("step_result", ctypes.c_int32),
        ("address", ctypes.c_uint32),
        ("held", ctypes.c_uint32),
        ("wanted", ctypes.c_uint32),
        ("restored", ctypes.c_uint32),
        ("keep_file", ctypes.c_uint32),
    ]


# Exports and the progress callback use __stdcall on Windows and the default
# C convention elsewhere.
if sys.platform == "win32":
    _FUNCTYPE = ctypes.WINFUNCTYPE
else:
    _FUNCTYPE = ctypes.CFUNCTYPE

ProgressCallback = _FUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p)

# The C types the header spells, as ctypes sees them.
C_TYPES: Final[dict[str, Any]] = {
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "const char*": ctypes.c_char_p,
    "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "ChipRecord*": ctypes.POINTER(ChipRecord),
    "const ReadProOptions*": ctypes.POINTER(ReadProOptions),
    "const LorvexSegment*": ctypes.POINTER(Segment),
    "LorvexDownloadReport*": ctypes.POINTER(DownloadReport),
    "LorvexProgressCallback": ProgressCallback,
    "void*": ctypes.c_void_p,
}

# Every export: name, result type, argument types.
EXPORTS: Final[tuple[tuple[str, str, tuple[str, ...]], ...]] = (
    ("Lorvex_SetLinkIndex", "int32_t", ("int32_t",)),
    ("Lorvex_EnumLink", "int32_t", ()),
    ("Lorvex_OpenDevice", "int32_t", ()),
    ("Lorvex_CloseDevice", "int32_t", ()),
    ("Lorvex_EnumLink_DAP", "int32_t", ()),
    ("Lorvex_OpenDevice_DAP", "int32_t", ()),
    ("Lorvex_CloseDevice_DAP", "int32_t", ()),
    ("Lorvex_SearchArmLink", "int32_t", ()),
    ("Lorvex_SearchAndSetArmLink", "int32_t", ()),
    ("Lorvex_CloseArmLink", "int32_t", ()),
    ("Lorvex_ChangeArmToRvLink", "int32_t", ()),
    ("Lorvex_ChangeHIDToDAPLink", "int32_t", ()),
    ("Lorvex_ChangeHIDToIAP", "int32_t", ()),
    ("Lorvex_GetArmLinkVersion", "int32_t", ()),
    ("Lorvex_CompareARMVersion", "int32_t", ("const char*",)),
    ("Lorvex_SetArmFlag", "int32_t", ()),
    ("Lorvex_GetDeviceMode", "int32_t", ()),
    ("Lorvex_SetIAPMode", "int32_t", ()),
    ("Lorvex_GetIAPType", "int32_t", ()),
    ("Lorvex_GetIAPTypeEx", "int32_t", ()),
    ("Lorvex_Update", "int32_t", ("const char*", "int32_t")),
    ("Lorvex_GetDeviceVersion", "int32_t", ("uint8_t*", "uint8_t*")),
    ("Lorvex_GetDeviceVersionB", "int32_t", ("uint8_t*", "uint8_t*")),
    ("Lorvex_GetDeviceVersion_J", "int32_t", ()),
    ("Lorvex_CompareVersion", "int32_t", ("const char*", "uint8_t*", "uint8_t*")),
    ("Lorvex_CompareVersion_J", "int32_t", ("const char*",)),
    ("Lorvex_GetDeviceVersion_DAP", "int32_t", ("uint8_t*", "uint8_t*")),
    ("Lorvex_GetDeviceVersion_DAP_J", "int32_t", ()),
    ("Lorvex_CompareVersion_DAP", "int32_t", ("const char*", "uint8_t*", "uint8_t*")),
    ("Lorvex_CompareVersion_DAP_J", "int32_t", ("const char*",)),
    ("Lorvex_SetDeviceToRV_DAP", "int32_t", ()),
    ("Lorvex_ChangeDAPToHidLink", "int32_t", ()),
    ("Lorvex_SetDeviceToIAP_DAP", "int32_t", ()),
    ("Lorvex_GetDeviceMode_DAP", "int32_t", ()),
    ("Lorvex_SetChipType", "int32_t", ("int32_t", "uint8_t*", "int32_t")),
    ("Lorvex_SetChipType_DAP", "int32_t", ("int32_t", "int32_t")),
    ("Lorvex_SetChipType_J", "int32_t", ("int32_t",)),
    ("Lorvex_Download", "int32_t", ("int32_t", "int32_t", "int32_t", "const char*")),
    ("Lorvex_Download_DAP", "int32_t", ("int32_t", "int32_t", "int32_t", "const char*")),
    ("Lorvex_Clear", "int32_t", ()),
    ("Lorvex_Reset", "int32_t", ()),
    ("Lorvex_ClearCodeFlash", "int32_t", ("int32_t",)),
    ("Lorvex_ClearCodeFlashB", "int32_t", ("int32_t",)),
    ("Lorvex_Clear_DAP", "int32_t", ()),
    ("Lorvex_Reset_DAP", "int32_t", ()),
    ("Lorvex_ClearCodeFlash_DAP", "int32_t", ("int32_t",)),
    ("Lorvex_ClearCodeFlashB_DAP", "int32_t", ("int32_t",)),
    ("Lorvex_GetChipInfo", "int32_t", ("int32_t", "uint8_t*", "ChipRecord*")),
    ("Lorvex_GetChipInfo_DAP", "int32_t", ("int32_t", "uint8_t*", "ChipRecord*")),
    ("Lorvex_ReadDevMemory", "int32_t", ("uint32_t", "uint32_t", "uint8_t*", "uint32_t*")),
    ("Lorvex_ReadDevMemory_DAP", "int32_t", ("uint32_t", "uint32_t", "uint8_t*", "uint32_t*")),
    ("Lorvex_CheckReadPro", "int32_t", ()),
    ("Lorvex_DisableReadPro", "int32_t", ()),
    ("Lorvex_EnableReadPro", "int32_t", ()),
    ("Lorvex_DisableReadPro_Ex", "int32_t", ("int32_t", "const ReadProOptions*")),
    ("Lorvex_EnableReadPro_Ex", "int32_t", ("int32_t", "const ReadProOptions*")),
    ("Lorvex_CheckReadPro_DAP", "int32_t", ()),
    ("Lorvex_DisableReadPro_DAP", "int32_t", ("int32_t", "const ReadProOptions*")),
    ("Lorvex_EnableReadPro_DAP", "int32_t", ("int32_t", "const ReadProOptions*")),
    ("Lorvex_CheckQE", "int32_t", ()),
    ("Lorvex_EnableQE", "int32_t", ()),
    ("Lorvex_Opt33VOut", "int32_t", ("int32_t",)),
    ("Lorvex_Opt50VOut", "int32_t", ("int32_t",)),
    ("Lorvex_SetTwolineLowSpeed", "int32_t", ("int32_t", "int32_t")),
    ("Lorvex_OptEnd", "int32_t", ()),
    ("Lorvex_GetROMRAM", "int32_t", ()),
    ("Lorvex_SetROMRAM", "int32_t", ("int32_t",)),
    ("Lorvex_DisableDebug", "int32_t", ()),
    ("Lorvex_Opt33VOut_DAP", "int32_t", ("int32_t",)),
    ("Lorvex_Opt50VOut_DAP", "int32_t", ("int32_t",)),
    ("Lorvex_GetROMRAM_DAP", "int32_t", ()),
    ("Lorvex_CheckQE_DAP", "int32_t", ()),
    ("Lorvex_EnableQE_DAP", "int32_t", ()),
    ("Lorvex_SetProgressCallback", "int32_t", ("LorvexProgressCallback", "void*")),
    (
        "Lorvex_DownloadImage",
        "int32_t",
        (
            "int32_t",
            "const LorvexSegment*",
            "uint32_t",
            "uint32_t",
            "const char*",
            "LorvexDownloadReport*",
        ),
    ),
)

# The file the dynamic loader is asked for, unless LORVEX_LIBRARY names one.
if sys.platform == "win32":
    DEFAULT_FILE: Final = "LorvexDll.dll"
elif sys.platform == "darwin":
    DEFAULT_FILE = "libLorvexDll.0.dylib"
else:
    DEFAULT_FILE = "libLorvexDll.so.0"

# The library keeps one session for the whole process and is called from one
# thread at a time: every sequence of calls holds this lock.
LOCK: Final = threading.RLock()

_loaded: ctypes.CDLL | None = None

# True while a progress callback runs: the operation it reports is still in
# the library, which must not be entered again.
reporting = False


def library_file() -> str:
    """The file the package loads: LORVEX_LIBRARY, or the library's own name."""
    return os.environ.get("LORVEX_LIBRARY") or DEFAULT_FILE


def _open(path: str) -> ctypes.CDLL:
    # Why a device did not open tells one the user may not open from one in
    # use: errno on Linux, the thread's last error on Windows.
    if sys.platform == "win32":
        return ctypes.WinDLL(path, use_errno=True, use_last_error=True)
    return ctypes.CDLL(path, use_errno=True)


_ERROR_ACCESS_DENIED = 5


def clear_open_failure() -> None:
    """Clears the reason of a failed open, before an open."""
    if sys.platform == "win32":
        ctypes.set_last_error(0)
    else:
        ctypes.set_errno(0)


def open_failed_for_permission() -> bool:
    """Whether the last open failed because the user may not open the device
    (on Windows the system says the same of a device another program holds)."""
    if sys.platform == "win32":
        return ctypes.get_last_error() == _ERROR_ACCESS_DENIED
    return ctypes.get_errno() in (errno.EACCES, errno.EPERM)


def library() -> ctypes.CDLL:
    """The loaded library, with every export declared; loaded on first use."""
    global _loaded
    with LOCK:
        if _loaded is not None:
            return _loaded
        path = library_file()
        try:
            lib = _open(path)
        except OSError as error:
            raise LibraryNotFoundError(sentence("library_missing", file=path, why=error)) from error
        for name, result, arguments in EXPORTS:
            try:
                function = getattr(lib, name)
            except AttributeError as error:
                raise LibraryNotFoundError(
                    sentence("library_incomplete", file=path, name=name)
                ) from error
            function.restype = C_TYPES[result]
            function.argtypes = [C_TYPES[a] for a in arguments]
        _loaded = lib
        return lib


def call(name: str, *arguments: Any) -> int:
    """Calls one export and returns its 32-bit result."""
    if reporting:
        raise LorvexError(sentence("progress_reentry"))
    result: int = getattr(library(), name)(*arguments)
    return result
