# SPDX-License-Identifier: MIT OR Apache-2.0
"""Probe.update(): the library gets a copy of what the package checked, as a
BIN or as HEX written anew, and whatever the package refuses never reaches
the probe."""

from __future__ import annotations

import random
import struct
from pathlib import Path

import pytest
from conftest import kept, kept_firmware, run_script, spied
from images import elf32, intel_hex, pattern

from lorvex.images import FIRMWARE_CAPACITY, firmware_copy


def record(kind: int, offset: int, payload: bytes) -> str:
    body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + payload
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper()


def untidy_hex(address: int, data: bytes) -> bytes:
    """HEX that gives `data` at `address` as a tool other than ours might:
    32-byte records in no order, each after an address record of its own,
    lower-case digits, a blank line, one record given twice and LF line
    ends."""
    pairs = [
        [
            record(0x04, 0, struct.pack(">H", (address + i) >> 16)).lower(),
            record(0x00, (address + i) & 0xFFFF, data[i : i + 32]).lower(),
        ]
        for i in range(0, len(data), 32)
    ]
    random.Random(5).shuffle(pairs)
    lines = [line for pair in pairs[:3] + [[""]] + pairs[2:] for line in pair]
    return hex_lines(*lines, record(0x01, 0, b""))


def hex_lines(*lines: str) -> bytes:
    return ("\n".join(lines) + "\n").encode()


def test_the_copy_is_hex_written_anew_from_the_bytes_read() -> None:
    # Two runs, one across a 64 KiB boundary, given out of order with LF ends.
    first, second = pattern(20), pattern(3, seed=2)
    contents = (
        "\n".join(
            [
                record(0x04, 0, b"\x00\x02"),
                record(0x00, 0x0000, second),
                record(0x04, 0, b"\x00\x00"),
                record(0x00, 0xFFF8, first[:8]),
                record(0x04, 0, b"\x00\x01"),
                record(0x00, 0x0000, first[8:]),
                record(0x01, 0, b""),
            ]
        )
        + "\n"
    ).encode()
    copy, suffix = firmware_copy(contents)
    assert suffix == ".hex"
    assert copy.decode().split("\r\n") == [
        record(0x04, 0, b"\x00\x00"),
        record(0x00, 0xFFF8, first[:8]),  # a record stops at a 64 KiB boundary
        record(0x04, 0, b"\x00\x01"),
        record(0x00, 0x0000, first[8:]),
        record(0x04, 0, b"\x00\x02"),
        record(0x00, 0x0000, second),
        ":00000001FF",
        "",
    ]
    # 16 data bytes a record, whatever the file had.
    long = firmware_copy(intel_hex(0x100, pattern(40)).replace(b"\n", b"\r\n"))[0]
    assert long.decode().split("\r\n")[1:4] == [
        record(0x00, 0x100, pattern(40)[:16]),
        record(0x00, 0x110, pattern(40)[16:32]),
        record(0x00, 0x120, pattern(40)[32:]),
    ]


def test_a_bin_is_handed_on_as_it_is_and_the_kind_is_told_by_content(tmp_path: Path) -> None:
    data = pattern(3000)
    assert firmware_copy(data) == (data, ".bin")
    (tmp_path / "firmware").write_bytes(intel_hex(0, data))
    assert firmware_copy(str(tmp_path / "firmware"))[1] == ".hex"
    # A binary that starts with ':' but holds more than HEX text is a BIN.
    assert firmware_copy(b":" + data)[1] == ".bin"
    assert firmware_copy(bytes(FIRMWARE_CAPACITY)) == (bytes(FIRMWARE_CAPACITY), ".bin")
    wide = intel_hex(0, b"\x01") + intel_hex(FIRMWARE_CAPACITY - 1, b"\x02")
    wide = wide.replace(b":00000001FF\n", b"", 1)
    assert firmware_copy(wide)[1] == ".hex"  # exactly FIRMWARE_CAPACITY wide


# The probe's firmware ends up as the bytes the package read, however the
# file was written and named.
@pytest.mark.parametrize(
    "form",
    [
        "hex LF",
        "hex LF without extension",
        "hex CR LF",
        "untidy hex without extension",
        "hex at the flash window",
        "hex at 0x1000",
        "bin without extension",
        "bin bytes",
    ],
)
def test_update_gives_the_probe_the_checked_bytes(
    form: str, tmp_path: Path, state_folder: str
) -> None:
    data = pattern(3000, seed=11)
    expected = data
    if form.startswith("hex") or form.startswith("untidy"):
        address = {"hex at the flash window": 0x08000000, "hex at 0x1000": 0x1000}.get(form, 0)
        if form == "hex at 0x1000":
            expected = bytes(0x1000) + data
        if form.startswith("untidy"):
            contents = untidy_hex(address, data)
        else:
            contents = intel_hex(address, data, "\r\n" if "CR LF" in form else "\n")
    else:
        contents = data
    firmware = repr(contents)
    if form != "bin bytes":
        path = tmp_path / ("fw" if "without extension" in form else "fw.hex")
        path.write_bytes(contents)
        firmware = repr(str(path))
    result = run_script(
        f"""
        with lorvex.open() as probe:
            probe.update({firmware})
        out(None)
        """,
        LORVEX_SIM_STATE=state_folder,
    )
    assert result is None
    assert kept_firmware(state_folder) == expected
    assert kept(state_folder)["mode"] == "rv"


BAD_FIRMWARE: list[tuple[str, bytes, str]] = [
    # name, contents, part of the sentence
    ("empty", b"", "is empty: there is nothing to write"),
    (
        "no end record",
        intel_hex(0, pattern(64)).replace(b":00000001FF\n", b""),
        "line 5: the file ends without an end-of-file record (:00000001FF)",
    ),
    (
        "an address given two values",
        hex_lines(record(0, 0x10, b"\xab\xcd"), record(0, 0x11, b"\xef"), ":00000001FF"),
        "line 2: address 0x00000011 is given EF here and CD on line 1",
    ),
    ("a malformed record", hex_lines(":10000000", ":00000001FF"), "line 1: not a record"),
    ("a wrong checksum", b":0400000001020304F0\n:00000001FF\n", "line 1: wrong checksum"),
    ("no data", hex_lines(":00000001FF"), "no data records"),
    (
        "bin too large",
        bytes(FIRMWARE_CAPACITY + 1),
        "is 524289 bytes; the probe's firmware is at most 524288",
    ),
    (
        "hex too wide",
        hex_lines(
            record(0x04, 0, b"\x08\x00"),
            record(0x00, 0, b"\x01"),
            record(0x04, 0, b"\x08\x08"),
            record(0x00, 0, b"\x02"),
            ":00000001FF",
        ),
        "spans 524289 bytes, from 0x08000000 to 0x08080000; the probe's firmware is at most 524288",
    ),
    (
        "hex the library cannot place",
        intel_hex(0x100000, pattern(64)),
        "puts its bytes at 0x00100000..0x0010003F",
    ),
    ("elf", elf32([(0x08000000, pattern(64))]), "is an ELF program, not probe firmware"),
]


@pytest.mark.parametrize(
    "contents,text", [b[1:] for b in BAD_FIRMWARE], ids=[b[0] for b in BAD_FIRMWARE]
)
@pytest.mark.parametrize("given_as", ["path", "bytes"])
def test_firmware_the_package_refuses_never_reaches_the_library(
    contents: bytes, text: str, given_as: str, tmp_path: Path
) -> None:
    (tmp_path / "fw").write_bytes(contents)
    firmware = repr(str(tmp_path / "fw"))
    if given_as == "bytes":
        firmware = f"open({firmware}, 'rb').read()"
    result = run_script(
        spied(
            f"""
        probe = lorvex.open()
        before = len(calls)
        try:
            probe.update({firmware})
            out(None)
        except lorvex.LorvexError as error:
            out([type(error).__name__, str(error), calls[before:]])
        """
        )
    )
    assert result is not None, "not refused"
    assert result[0] == "ImageError"
    assert text in result[1]
    assert result[2] == []
