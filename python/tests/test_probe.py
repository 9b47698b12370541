# SPDX-License-Identifier: MIT OR Apache-2.0
"""The package against the simulated probe: listing, opening and closing,
flashing, progress and the failures a user meets."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path
from typing import Any

import pytest
from conftest import build_dir, run_script, sim_env
from images import elf32, intel_hex, pattern

FLASH = 0x08000000  # where chip type 5's flash starts


def test_probes_lists_every_simulated_probe() -> None:
    listed = run_script(
        "out([[p.index, p.link, p.mode, p.firmware, p.model] for p in lorvex.probes()])",
        LORVEX_SIM_PROBES="3",
    )
    assert listed == [[i, "native", "rv", "2.7", 2] for i in range(3)]
    assert run_script("out(lorvex.probes())", LORVEX_SIM_PROBES="0") == []


# Each way out of a `with` block leaves the native link closed: the library
# then answers a protection query with 2, "native link not open", and the
# next open succeeds.
@pytest.mark.parametrize(
    "body",
    [
        "pass",
        "raise KeyError('inside')",
        "probe.flash(b':00000001FE\\n:bad', chip=5)",  # an ImageError from the package
        "probe.flash(bytes(3000), chip=5, keep=False)",  # a TransferError from the library
        "probe.close()",
    ],
)
def test_the_link_is_closed_on_every_way_out_of_with(body: str) -> None:
    result = run_script(
        f"""
        try:
            with lorvex.open(0) as probe:
                {body}
        except (KeyError, lorvex.LorvexError):
            pass
        from lorvex._library import call
        closed_result = call("Lorvex_CheckReadPro")
        with lorvex.open(0) as again:
            again_open = again.is_protected() is False
        out([probe.closed, closed_result, again_open])
        """,
        LORVEX_SIM_FAIL_TRANSFER="40",
    )
    assert result == [True, 2, True]


def test_a_second_open_while_one_is_open_is_refused() -> None:
    result = run_script(
        """
        with lorvex.open(0):
            try:
                lorvex.open(1)
            except lorvex.ProbeBusyError as error:
                out(str(error))
        """,
        LORVEX_SIM_PROBES="2",
    )
    assert result.startswith("Probe 0 is open in this process")


# The flash read back after the download holds the image where it gives
# bytes and what the flash held before everywhere else, whatever form the
# image comes in; the result names the image's own first address and span.
@pytest.mark.parametrize(
    "form",
    ["bin path", "hex path CR LF", "hex bytes", "elf path", "bytes", "bytearray", "memoryview"],
)
def test_flash_keeps_the_flash_around_the_image(form: str, tmp_path: Path) -> None:
    data = pattern(5000)
    first, second = pattern(700, seed=1), pattern(300, seed=2)
    old = pattern(0x3000, seed=9)
    segments = [(FLASH, data)]
    if form == "bin path":
        image = f"{str(tmp_path / 'app.bin')!r}"
        (tmp_path / "app.bin").write_bytes(data)
    elif form == "hex path CR LF":
        (tmp_path / "app.hex").write_bytes(intel_hex(FLASH, data, "\r\n"))
        image = f"{str(tmp_path / 'app.hex')!r}"
    elif form == "hex bytes":
        image = repr(intel_hex(FLASH + 0x100, data))
        segments = [(FLASH + 0x100, data)]
    elif form == "elf path":
        (tmp_path / "app.elf").write_bytes(elf32([(FLASH + 0x1000, second), (FLASH, first)]))
        image = f"{str(tmp_path / 'app.elf')!r}"
        segments = [(FLASH, first), (FLASH + 0x1000, second)]
    else:
        image = f"{form}({data!r})"
    result = run_script(
        f"""
        with lorvex.open() as probe:
            probe.flash({old!r}, chip=5, keep=False)
            flashed = probe.flash({image}, chip=5)
            back = probe.read({FLASH}, {len(old)})
        out([flashed.kind, flashed.address, flashed.size, flashed.verified, back.hex()])
        """,
        XDG_STATE_HOME=str(tmp_path / "state"),
    )
    kind = {"bin": "bin", "hex": "hex", "elf": "elf"}.get(form.split()[0], "bin")
    expected = bytearray(old)
    for address, bytes_ in segments:
        expected[address - FLASH : address - FLASH + len(bytes_)] = bytes_
    start, end = segments[0][0], segments[-1][0] + len(segments[-1][1])
    assert result == [kind, start, end - start, True, expected.hex()]
    # Verified: the kept flash's file is gone.
    assert list((tmp_path / "state" / "lorvex").iterdir()) == []


# A download that fails after the flash around the image was read: the
# kept flash is written back and stays in its file, which the error names
# with the call that puts it back.
def test_a_failed_flash_names_the_file_that_keeps_the_flash(tmp_path: Path) -> None:
    result = run_script(
        """
        import os
        with lorvex.open() as probe:
            try:
                probe.flash(bytes(3000), chip=5)
                outcome = ""
            except lorvex.TransferError as error:
                outcome = str(error)
            kept = [os.path.join(lorvex.keep_folder(), n) for n in os.listdir(lorvex.keep_folder())]
            back = probe.read(0x08000000, 4096)
        out([outcome, kept, back.hex()])
        """,
        LORVEX_SIM_FAIL_TRANSFER="60",  # in the download's image packets
        XDG_STATE_HOME=str(tmp_path),
    )
    outcome, kept, back = result
    assert len(kept) == 1 and kept[0].startswith(str(tmp_path / "lorvex"))
    assert "during the download" in outcome
    assert f"saved in {kept[0]} and was written back" in outcome
    assert f"probe.flash({kept[0]!r}, chip=5, keep=False)" in outcome
    # The flash as it was (erased) where it was read, and erased where the
    # image was going.
    assert back == "ff" * 4096


FAULTS: list[tuple[str, dict[str, str], str, str, str]] = [
    # name, simulator settings, script, exception, part of its sentence
    (
        "no library",
        {"LORVEX_LIBRARY": "/nonexistent/libLorvexDll.so.0"},
        "lorvex.probes()",
        "LibraryNotFoundError",
        "/nonexistent/libLorvexDll.so.0 could not be loaded",
    ),
    ("no probe", {"LORVEX_SIM_PROBES": "0"}, "lorvex.open()", "ProbeNotFoundError", "No probe found"),
    ("no such probe", {}, "lorvex.open(3)", "ProbeNotFoundError", "There is no probe 3: 1 probe found"),
    ("no permission", {"LORVEX_SIM_OPEN_ERRNO": "13"}, "lorvex.open()", "ProbePermissionError", "udev rules"),
    ("busy", {"LORVEX_SIM_OPEN_ERRNO": "16"}, "lorvex.open()", "ProbeBusyError", "did not open"),
    (
        "transfer failure",
        {"LORVEX_SIM_FAIL_TRANSFER": "30"},
        "lorvex.open().flash(bytes(2048), chip=5)",
        "TransferError",
        "A transfer to the probe failed during the read of the flash to keep",
    ),
    (
        "read-protected flash",
        {},
        "p = lorvex.open(); p.protect(); p.flash(bytes(2048), chip=5)",
        "RefusedError",
        "The target's flash is read-protected",
    ),
    (
        "unknown chip",
        {"LORVEX_SIM_CHIP_ID": "DEADBEEF"},
        "lorvex.open().select_chip(5)",
        "RefusedError",
        "not one chip type 5 knows",
    ),
    (
        "wrong mode",
        {},
        "lorvex.open().flash(bytes(2048), chip=4)",
        "WrongModeError",
        "`lorvex --probe 0 mode dap`",
    ),
    (
        "bad image",
        {},
        "lorvex.open().flash(b':0400000001020304F0\\n', chip=5)",
        "ImageError",
        "line 1: wrong checksum",
    ),
    (
        "image too large",
        {"LORVEX_SIM_CHIP_ID": "2034050C"},
        "lorvex.open().flash(bytes(491521), chip=5)",
        "ImageError",
        "491521 bytes, larger than the 491520 bytes",
    ),
    (
        "image outside flash",
        {},
        f"lorvex.open().flash({intel_hex(0x20000000, bytes(16))!r}, chip=5)",
        "ImageError",
        "0x20000000..0x2000000F, outside the flash",
    ),
    ("missing file", {}, "lorvex.open().flash('/nonexistent/app.bin', chip=5)", "ImageError", "Cannot read"),
    (
        "bad firmware",
        {},
        "lorvex.open().update(b':0400000001020304F0\\n:00000001FF\\n')",
        "ImageError",
        "the image is not valid Intel HEX: line 1: wrong checksum",
    ),
    (
        "probe used from its own progress report",
        {},
        "p = lorvex.open(); p.read(0x08000000, 64, progress=lambda d, t: p.reset())",
        "LorvexError",
        "A progress callback may not use the probe",
    ),
]


@pytest.mark.parametrize("name,settings,script,exception,text", FAULTS, ids=[f[0] for f in FAULTS])
def test_each_fault_raises_its_exception_with_the_tool_sentence(
    name: str, settings: dict[str, str], script: str, exception: str, text: str
) -> None:
    result = run_script(f"{script}\nout(None)", **settings)
    assert result is not None, f"{name}: no exception"
    assert result["error"] == exception
    assert text in result["message"]


# Faults the package and the command-line tool meet alike: both take the
# sentence from the one table, so a script and a shell user read the same.
SHARED_FAULTS: list[tuple[str, dict[str, str], list[str], str]] = [
    # name, simulator settings, the tool's arguments, the package's script
    ("no such probe", {}, ["--probe", "3", "info"], "lorvex.open(3)"),
    ("no permission", {"LORVEX_SIM_OPEN_ERRNO": "13"}, ["info"], "lorvex.open()"),
    (
        "unknown chip",
        {"LORVEX_SIM_CHIP_ID": "DEADBEEF"},
        ["info", "--chip", "5"],
        "lorvex.open().select_chip(5)",
    ),
    (
        "image outside the flash",
        {},
        ["flash", "--chip", "5", "IMAGE"],
        "lorvex.open().flash(IMAGE, chip=5)",
    ),
]


@pytest.mark.parametrize(
    "settings,arguments,script", [f[1:] for f in SHARED_FAULTS], ids=[f[0] for f in SHARED_FAULTS]
)
def test_the_package_and_the_tool_say_the_same_sentence(
    settings: dict[str, str], arguments: list[str], script: str, tmp_path: Path
) -> None:
    image = tmp_path / "app.hex"
    image.write_bytes(intel_hex(0x20000000, bytes(16)))
    arguments = [str(image) if a == "IMAGE" else a for a in arguments]
    tool = subprocess.run(
        [str(build_dir() / "bin" / "lorvex"), "--json", *arguments],
        env=sim_env(**settings),
        capture_output=True,
        text=True,
        timeout=60,
    )
    said = json.loads(tool.stdout)["error"]
    package = run_script(f"{script.replace('IMAGE', repr(str(image)))}\nout(None)", **settings)
    assert package is not None
    assert package["message"] == said


def test_progress_reaches_the_total_and_never_goes_back() -> None:
    reports: Any = run_script(
        """
        seen = {"flash": [], "read": [], "update": []}
        with lorvex.open() as probe:
            probe.flash(bytes(20000), chip=5, verify=False,
                        progress=lambda d, t: seen["flash"].append([d, t]))
            probe.read(0x08000000, 5000, progress=lambda d, t: seen["read"].append([d, t]))
            probe.update(bytes(range(256)) * 12, progress=lambda d, t: seen["update"].append([d, t]))
        out(seen)
        """
    )
    # A flash counts the read of the flash it keeps (to the end of the image's
    # 4 KiB block: 480 bytes) and the download (20480 bytes).
    for operation, total in (("flash", 20960), ("read", 5000), ("update", 2 * 3072)):
        done = [d for d, _ in reports[operation]]
        assert len(done) > 1, operation
        assert done == sorted(done), operation
        assert reports[operation][-1] == [total, total], operation


# The firmware goes to the boot loader whole, in its write and its verify
# pass, from BIN and from HEX with either line end.
@pytest.mark.parametrize("form", ["bin bytes", "hex bytes LF", "hex path LF", "hex path CR LF"])
def test_update_takes_firmware_as_bin_or_hex(form: str, tmp_path: Path) -> None:
    data = pattern(3000)
    contents = data if form == "bin bytes" else intel_hex(0, data, "\r\n" if "CR" in form else "\n")
    firmware = repr(contents)
    if "path" in form:
        (tmp_path / "fw.hex").write_bytes(contents)
        firmware = repr(str(tmp_path / "fw.hex"))
    result = run_script(
        f"""
        seen = []
        with lorvex.open() as probe:
            probe.update({firmware}, progress=lambda d, t: seen.append([d, t]))
        out(seen[-1])
        """
    )
    assert result == [6000, 6000]


def test_an_exception_in_the_progress_callback_comes_out_after_the_operation() -> None:
    result = run_script(
        """
        def stop(done, total):
            raise RuntimeError("stop")
        with lorvex.open() as probe:
            try:
                probe.read(0x08000000, 5000, progress=stop)
            except RuntimeError as error:
                raised = str(error)
            again = len(probe.read(0x08000000, 16))
        out([raised, again])
        """
    )
    assert result == ["stop", 16]


def test_a_mode_switch_closes_the_probe_and_it_is_found_in_its_new_mode() -> None:
    result = run_script(
        """
        with lorvex.open() as probe:
            probe.switch_mode("iap")
            closed = probe.closed
        out([closed, [p.mode for p in lorvex.probes()]])
        """
    )
    assert result == [True, ["iap"]]


def test_target_settings_read_back_as_changed() -> None:
    result = run_script(
        f"""
        seen = []
        with lorvex.open() as probe:
            probe.flash(bytes(range(1, 200)), chip=5)
            probe.erase()
            seen.append(probe.read({FLASH}, 4).hex())
            probe.enable_qe()
            seen.append(probe.qe())
            probe.set_romram(2)
            seen.append(probe.romram())
            probe.protect()
            seen.append(probe.is_protected())
            probe.unprotect()
            seen.append(probe.is_protected())
            probe.power("5v", True)
            probe.reset()
        out(seen)
        """
    )
    assert result == ["ffffffff", 1, 2, True, False]
