# SPDX-License-Identifier: MIT OR Apache-2.0
"""The exceptions of the package: one hierarchy under LorvexError."""

from __future__ import annotations


class LorvexError(Exception):
    """A job the probe or the library could not do.

    The message says what happened and what to do about it; `result` is the
    library's result code where one gave rise to the failure.
    """

    def __init__(self, message: str, result: int | None = None) -> None:
        super().__init__(message)
        self.result = result


class LibraryNotFoundError(LorvexError):
    """libLorvexDll itself could not be loaded."""


class ProbeNotFoundError(LorvexError):
    """No probe, no probe with that number, or no driver library to reach one."""


class ProbeBusyError(LorvexError):
    """The probe is there but could not be opened: in use, or not ours to open."""


class ProbePermissionError(ProbeBusyError, PermissionError):
    """The user may not open the probe's device."""


class TransferError(LorvexError):
    """A transfer to the probe failed, or data came back short."""


class VerifyError(TransferError):
    """The flash read back differs from the image."""


class RefusedError(LorvexError):
    """The probe or the target refused the request, or answered something else."""


class WrongModeError(RefusedError):
    """The probe is not in the mode the job needs."""


class ImageError(LorvexError):
    """An image or firmware file that cannot be read, parsed or placed."""


class LorvexWarning(UserWarning):
    """A note on a job that goes on, such as a read past the end of the flash."""
