# SPDX-License-Identifier: MIT OR Apache-2.0
"""Ctrl-C (SIGINT, sent to the script's own process) during an operation: a
write runs to its end, then the probe is closed, no temporary file is left,
no progress callback stays registered in the library and KeyboardInterrupt
reaches the caller; a read stops between two pieces."""

from __future__ import annotations

import textwrap
from pathlib import Path
from typing import Any

import pytest
from conftest import kept, kept_firmware, run_script, spied
from images import pattern

FLASH = 0x08000000
IMAGE = pattern(20000, seed=3)
FIRMWARE = pattern(3072, seed=4)
# Slows every transfer of the simulated probe, so that a write lasts long
# enough for a timer to go off in its middle.
SLOW = "10000"

# Sets up the script: Python's temporary files in a folder of the test's,
# exceptions that Python could only print as "ignored" kept in `unraisable`,
# a progress callback that sends SIGINT on its first report, and
# `interrupt_after(name, delay)`, which sends it from a timer thread `delay`
# seconds into the library call `name`.
PRELUDE = """
import os, signal, sys, tempfile, threading
tempfile.tempdir = {temporary!r}
unraisable = []
sys.unraisablehook = lambda u: unraisable.append(repr(u.exc_value))
def interrupt():
    os.kill(os.getpid(), signal.SIGINT)
reports = []
def progress(done, total):
    reports.append(done)
    if len(reports) == 1:
        interrupt()
def interrupt_after(name, delay):
    on_call[name] = lambda: threading.Timer(delay, interrupt).start()
def callbacks_set():
    # Lorvex_SetProgressCallback's callback argument, call by call.
    return [c[1] for c in calls if c[0] == "Lorvex_SetProgressCallback"]
def seconds_of(name):
    return [s for c, s in zip(calls, seconds) if c[0] == name]
"""

OPERATIONS = {
    "flash": ("Lorvex_DownloadImage", f"probe.flash({IMAGE!r}, chip=5, progress=PROGRESS)"),
    "update": ("Lorvex_Update", f"probe.update({FIRMWARE!r}, progress=PROGRESS)"),
}


def interrupted(code: str, temporary: Path, **settings: str) -> Any:
    prelude = PRELUDE.format(temporary=str(temporary))
    return run_script(spied(prelude + textwrap.dedent(code)), **settings)


@pytest.mark.parametrize("operation", ["flash", "update"])
@pytest.mark.parametrize("sent_from", ["progress callback", "timer without callback"])
def test_ctrl_c_during_a_write_lets_it_finish_then_stops(
    operation: str, sent_from: str, tmp_path: Path, state_folder: str
) -> None:
    temporary = tmp_path / "temporary"
    temporary.mkdir()
    export, call = OPERATIONS[operation]
    by_timer = sent_from.startswith("timer")
    result = interrupted(
        f"""
        if {by_timer}:
            interrupt_after({export!r}, 0.2)
        probe = lorvex.open()
        try:
            {call.replace("PROGRESS", "None" if by_timer else "progress")}
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        after_write = [c[0] for c in calls[[c[0] for c in calls].index({export!r}) + 1 :]]
        closed = probe.closed
        left = os.listdir(tempfile.gettempdir())
        reported = len(reports)
        # A later operation without progress does not call the old callback.
        with lorvex.open() as again:
            back = again.read({FLASH}, {len(IMAGE)}).hex() if {operation == "flash"} else None
        out({{
            "outcome": outcome,
            "closed": closed,
            "left": left,
            "callbacks set": callbacks_set(),
            "reports after": len(reports) - reported,
            "after the write": after_write,
            "write seconds": seconds_of({export!r}),
            "flash": back,
            "unraisable": unraisable,
        }})
        """,
        temporary,
        LORVEX_SIM_STATE=state_folder,
        LORVEX_SIM_DELAY_US=SLOW if by_timer else "0",
    )
    assert result["outcome"] == "KeyboardInterrupt"
    assert result["closed"] is True
    assert result["left"] == []
    assert result["unraisable"] == []
    # The callback was registered for the write and taken back after it.
    assert result["callbacks set"] == ([] if by_timer else [True, False])
    assert result["reports after"] == 0
    # Nothing went to the probe after the write but what closes it.
    closing = "Lorvex_SetProgressCallback" if not by_timer else None
    assert [c for c in result["after the write"] if c != closing] == ["Lorvex_CloseDevice"]
    if by_timer:  # the timer went off while the library call ran
        assert result["write seconds"][0] > 0.4
    # The operation reached its end on the probe.
    if operation == "flash":
        assert result["flash"] == IMAGE.hex()
    else:
        assert kept_firmware(state_folder) == FIRMWARE
        assert kept(state_folder)["mode"] == "rv"


def test_ctrl_c_before_the_write_starts_stops_without_writing(tmp_path: Path) -> None:
    result = interrupted(
        f"""
        on_call["Lorvex_GetChipInfo"] = interrupt
        probe = lorvex.open()
        try:
            probe.flash({IMAGE!r}, chip=5, progress=progress)
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        names = [c[0] for c in calls]
        after = names[names.index("Lorvex_GetChipInfo") :]
        out([outcome, probe.closed, os.listdir(tempfile.gettempdir()), after])
        """,
        tmp_path,
    )
    assert result == [
        "KeyboardInterrupt",
        True,
        [],
        ["Lorvex_GetChipInfo", "Lorvex_CloseDevice"],
    ]


@pytest.mark.parametrize("sent_from", ["progress callback", "timer without callback"])
def test_ctrl_c_stops_a_read_between_pieces(sent_from: str, tmp_path: Path) -> None:
    by_timer = sent_from.startswith("timer")
    result = interrupted(
        f"""
        if {by_timer}:
            interrupt_after("Lorvex_ReadDevMemory", 0.05)  # a piece takes 0.3 s at least
        probe = lorvex.open()
        try:
            probe.read({FLASH}, 3 << 20, progress=None if {by_timer} else progress)
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        reads = [c[1:3] for c in calls if c[0] == "Lorvex_ReadDevMemory"]
        out([outcome, probe.closed, reads, max(reports, default=0), callbacks_set(), unraisable])
        """,
        tmp_path,
    )
    assert result == [
        "KeyboardInterrupt",
        True,
        [[FLASH, 1 << 20]],  # the first piece only
        0 if by_timer else 1 << 20,
        [] if by_timer else [True, False],
        [],
    ]


def test_a_program_s_own_sigint_handler_gets_the_interruption_after_the_write(
    tmp_path: Path,
) -> None:
    # A handler that does not raise lets the operation go on to its end.
    result = interrupted(
        f"""
        got = []
        def own(signum, frame):
            got.append(signum)
        signal.signal(signal.SIGINT, own)
        with lorvex.open() as probe:
            flashed = probe.flash({IMAGE!r}, chip=5, progress=progress)
            still_open = not probe.closed
        out([got, flashed.verified, still_open, signal.getsignal(signal.SIGINT) is own])
        """,
        tmp_path,
    )
    assert result == [[2], True, True, True]


def test_an_ignored_sigint_stays_ignored(tmp_path: Path) -> None:
    result = interrupted(
        f"""
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        with lorvex.open() as probe:
            flashed = probe.flash({IMAGE!r}, chip=5, progress=progress)
        out([flashed.verified, signal.getsignal(signal.SIGINT) == signal.SIG_IGN])
        """,
        tmp_path,
    )
    assert result == [True, True]
