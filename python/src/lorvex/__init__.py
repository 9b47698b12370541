# SPDX-License-Identifier: MIT OR Apache-2.0
"""Programs Vantrel-X probes and their targets through libLorvexDll.

    >>> import lorvex
    >>> lorvex.probes()
    [ProbeInfo(index=0, link='native', mode='rv', version=27, model=2, ...)]
    >>> with lorvex.open(0) as probe:
    ...     probe.flash("app.hex", chip=5)

The library file is found the way the system's dynamic loader finds
libraries; LORVEX_LIBRARY names another file.
"""

from .errors import (
    ImageError,
    LibraryNotFoundError,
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
from .images import ImageSource
from .probe import ChipInfo, FlashResult, Probe, ProbeInfo, Progress, keep_folder, open, probes

__version__ = "0.1"

__all__ = [
    "ChipInfo",
    "FlashResult",
    "ImageError",
    "ImageSource",
    "LibraryNotFoundError",
    "LorvexError",
    "LorvexWarning",
    "Probe",
    "ProbeBusyError",
    "ProbeInfo",
    "ProbeNotFoundError",
    "ProbePermissionError",
    "Progress",
    "RefusedError",
    "TransferError",
    "VerifyError",
    "WrongModeError",
    "keep_folder",
    "open",
    "probes",
]
