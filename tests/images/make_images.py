#!/usr/bin/env python3
# SPDX-License-Identifier: MIT OR Apache-2.0
"""Writes the image files of the image table (manifest.json beside this
script): Intel HEX, raw BIN and 32-bit ELF files, good and broken, each a few
bytes long. The files are kept in the tree; run this again after changing it
(python3 tests/images/make_images.py) and commit what it writes. Given a
folder, it writes the files there instead.

What each reader makes of each file is written out by hand in manifest.json,
not computed here.
"""

from __future__ import annotations

import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


# Intel HEX


def record(kind: int, offset: int, payload: bytes | list[int], end: str = "\r\n") -> str:
    body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + bytes(payload)
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + end


def data(offset: int, payload: list[int], end: str = "\r\n") -> str:
    return record(0x00, offset, payload, end)


def linear(upper: int, end: str = "\r\n") -> str:
    return record(0x04, 0, struct.pack(">H", upper), end)


def segment(value: int, end: str = "\r\n") -> str:
    return record(0x02, 0, struct.pack(">H", value), end)


def eof(end: str = "\r\n") -> str:
    return record(0x01, 0, b"", end)


def two_runs(end: str) -> str:
    return linear(0x0800, end) + data(0x0000, [1, 2, 3, 4], end) + data(0x0010, [5, 6], end) + eof(end)


def with_checksum_broken(text: str, line: int) -> str:
    lines = text.split("\r\n")
    checksum = int(lines[line - 1][-2:], 16)
    lines[line - 1] = lines[line - 1][:-2] + f"{checksum ^ 0x01:02X}"
    return "\r\n".join(lines)


HEX: dict[str, str] = {
    "hex_two_runs.hex": two_runs("\r\n"),
    "hex_two_runs_lf.hex": two_runs("\n"),
    "hex_no_end_record.hex": linear(0x0800) + data(0x0000, [1, 2, 3, 4]),
    "hex_one_address_two_values.hex": data(0x0010, [1, 2]) + data(0x0011, [3]) + eof(),
    "hex_same_value_twice.hex": data(0x0042, [0x93, 0x94, 0x95, 0x96])
    + data(0x0040, [0x91, 0x92, 0x93, 0x94])
    + data(0x0043, [0x94])
    + eof(),
    "hex_bad_checksum.hex": with_checksum_broken(
        data(0x0000, [1, 2, 3, 4]) + data(0x0004, [5, 6, 7, 8]) + eof(), 2
    ),
    "hex_bad_digit.hex": data(0x0000, [1, 2, 3, 4]).replace("0102", "01G2") + eof(),
    # Two spaces keep the line's length odd, as a record's is.
    "hex_inner_spaces.hex": data(0x0000, [1, 2, 3, 4]).replace("0102", "01  02") + eof(),
    "hex_unknown_type.hex": data(0x0000, [1, 2]) + record(0x06, 0, b"") + eof(),
    "hex_wrong_length.hex": data(0x0000, [1, 2, 3]).replace(":03", ":04", 1) + eof(),
    "hex_only_end_record.hex": eof(),
    "hex_data_after_end.hex": data(0x0020, [1, 2]) + eof() + data(0x0030, [3, 4]),
    "hex_last_line_unended.hex": data(0x0020, [1, 2]) + eof(""),
    "hex_blank_lines.hex": data(0x0020, [1, 2]) + "\r\n  \r\n" + data(0x0022, [3]) + eof(),
    "hex_lower_case.hex": (data(0x00AB, [0xCA, 0xFE]) + eof()).lower(),
    "hex_start_records.hex": record(0x03, 0, [0x12, 0x34, 0x56, 0x78])
    + data(0x0300, [0xA1, 0xA2])
    + record(0x05, 0, [0x00, 0x00, 0x03, 0x00])
    + data(0x0302, [0xA3])
    + eof(),
    "hex_crossing_64k.hex": data(0xFFFC, [0x11, 0x12, 0x13, 0x14, 0x15, 0x16]) + eof(),
    "hex_linear_crossing_64k.hex": linear(0x0001) + data(0xFFFE, [0x21, 0x22, 0x23, 0x24]) + eof(),
    "hex_segment_crossing_64k.hex": segment(0x1000) + data(0xFFFE, [0x31, 0x32, 0x33, 0x34]) + eof(),
    "hex_segment_plus_offset.hex": segment(0x0001) + data(0xFFF8, [0x41, 0x42, 0x43, 0x44]) + eof(),
    "hex_segment_past_768k.hex": segment(0xB000) + data(0xFFFE, [0x51, 0x52, 0x53]) + eof(),
    # Each of the two address records is kept when the other changes; their
    # values add up.
    "hex_segment_and_linear.hex": linear(0x0002)
    + segment(0x0100)
    + data(0x0010, [0x61, 0x62])
    + linear(0x0003)
    + data(0x0000, [0x63, 0x64])
    + segment(0x0000)
    + data(0x0020, [0x65])
    + linear(0x0000)
    + segment(0x0200)
    + data(0x0004, [0x66])
    + eof(),
    "hex_linear_after_segment.hex": segment(0x0800)
    + linear(0x0001)
    + data(0x7FFE, [0x71, 0x72, 0x73, 0x74])
    + eof(),
    "hex_full_record_both_addresses.hex": linear(0x0004)
    + segment(0x0FFF)
    + data(0x0008, [0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA])
    + eof(),
    "hex_out_of_order.hex": data(0x0200, [0x81, 0x82])
    + data(0x0100, [0x83])
    + linear(0x0001)
    + data(0x0000, [0x84, 0x85])
    + linear(0x0000)
    + data(0x0000, [0x86, 0x87])
    + data(0x0202, [0x88])
    + eof(),
    "hex_past_4gib.hex": linear(0xFFFF) + data(0xFFFE, [1, 2, 3]) + eof(),
    # In the 0x08000000 window, the first record is not the lowest.
    "hex_window_out_of_order.hex": linear(0x0800)
    + data(0x0100, [1, 2, 3, 4])
    + data(0x00F0, [5, 6, 7, 8])
    + eof(),
    # HEX text under a BIN name.
    "hex_text_named.bin": data(0x0000, [0x11]) + eof(),
}

OTHER: dict[str, bytes] = {
    "bin_plain.bin": bytes(range(10)),
    "bin_empty.bin": b"",
    "unknown_kind.dat": b"\x01\x02\x03 not an image",
    # Bytes that are not HEX text under a HEX name.
    "binary_named.hex": b"\x00\x01\x02\x03\xff\xfe",
}


# 32-bit ELF

PT_LOAD, PT_NOTE = 1, 4
HEADER, ENTRY, SECTION = 52, 32, 40


def elf(
    segments: list[tuple[int, int, bytes, int, int]],
    *,
    elf_class: int = 1,
    byte_order: int = 1,
    e_type: int = 2,
    entry_size: int = ENTRY,
    count_in_section: bool = False,
    cut: int | None = None,
) -> bytes:
    """An executable whose program headers are `segments` (type, physical
    address, contents, memory size beyond the contents, virtual address), in
    that order, their contents after the headers; with `count_in_section`
    the header's count is 0xFFFF and the count is in the info field of a
    section header between the program headers and the contents."""
    count = len(segments)
    sections = HEADER + entry_size * count if count_in_section else 0
    offset = HEADER + entry_size * count + (SECTION if count_in_section else 0)
    program_headers = b""
    contents = b""
    for p_type, paddr, body, extra, vaddr in segments:
        entry = struct.pack(
            "<8I", p_type, offset + len(contents), vaddr, paddr, len(body), len(body) + extra, 5, 4
        )
        program_headers += entry + bytes(entry_size - ENTRY)
        contents += body
    ident = b"\x7fELF" + bytes([elf_class, byte_order, 1]) + bytes(9)
    header = ident + struct.pack(
        "<HHIIIIIHHHHHH",
        e_type,  # e_type
        0xF3,  # e_machine
        1,  # e_version
        segments[0][4],  # e_entry
        HEADER,  # e_phoff
        sections,  # e_shoff
        0,  # e_flags
        HEADER,  # e_ehsize
        entry_size,  # e_phentsize
        0xFFFF if count_in_section else count,  # e_phnum
        SECTION,  # e_shentsize
        1 if count_in_section else 0,  # e_shnum
        0,  # e_shstrndx
    )
    # sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, ...
    section = struct.pack("<10I", 0, 0, 0, 0, 0, 0, 0, count, 0, 0) if count_in_section else b""
    out = header + program_headers + section + contents
    return out[:cut] if cut is not None else out


TEXT = bytes(range(0x10, 0x20))
DATA = bytes(range(0xA0, 0xA8))
# Code in flash, and initialised data kept in flash after it and copied to
# RAM at 0x20000000, with 8 bytes of zeroed data after it.
TWO = [(PT_LOAD, 0x08000000, TEXT, 0, 0x08000000), (PT_LOAD, 0x08000100, DATA, 8, 0x20000000)]


def loads_its_header() -> bytes:
    """As a linker without a script of its own lays out the first segment:
    from the file's first byte on, the headers and 4 bytes of code."""
    size = HEADER + ENTRY + 4
    header = elf([(PT_LOAD, 0x00010000, b"", 0, 0x00010000)])[:HEADER]
    entry = struct.pack("<8I", PT_LOAD, 0, 0x00010000, 0x00010000, size, size, 5, 4)
    return header + entry + bytes([0xC1, 0xC2, 0xC3, 0xC4])


ELF: dict[str, bytes] = {
    "elf_two_segments.elf": elf(TWO + [(PT_NOTE, 0, b"note", 0, 0)]),
    "elf_adjacent_out_of_order.elf": elf(
        [
            (PT_LOAD, 0x08000010, bytes([0x21, 0x22]), 0, 0x08000010),
            (PT_LOAD, 0x08000000, TEXT, 0, 0x08000000),
        ]
    ),
    "elf_loads_its_header.elf": loads_its_header(),
    "elf_no_loadable_segment.elf": elf(
        [(PT_NOTE, 0x08000000, b"note", 0, 0x08000000), (PT_LOAD, 0x20000000, b"", 64, 0x20000000)]
    ),
    "elf_overlapping_segments.elf": elf(
        [(PT_LOAD, 0x08000000, TEXT, 0, 0x08000000), (PT_LOAD, 0x08000008, DATA, 0, 0x08000008)]
    ),
    "elf_segment_cut.elf": elf(TWO, cut=136),
    "elf_table_cut.elf": elf(TWO, cut=60),
    "elf_header_cut.elf": elf(TWO, cut=40),
    "elf_64bit.elf": elf(TWO, elf_class=2),
    "elf_big_endian.elf": elf(TWO, byte_order=2),
    "elf_object.elf": elf(TWO, e_type=1),
    "elf_entry_size_40.elf": elf(TWO, entry_size=40),
    "elf_count_in_section.elf": elf(TWO, count_in_section=True),
    "elf_past_4gib.elf": elf([(PT_LOAD, 0xFFFFFFF8, TEXT, 0, 0xFFFFFFF8)]),
    "elf_named.bin": elf(TWO),
}


def write_images(folder: Path) -> None:
    for name, text in HEX.items():
        (folder / name).write_bytes(text.encode())
    for name, contents in {**OTHER, **ELF}.items():
        (folder / name).write_bytes(contents)


if __name__ == "__main__":
    write_images(Path(sys.argv[1]) if len(sys.argv) > 1 else HERE)
