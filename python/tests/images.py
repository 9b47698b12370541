# SPDX-License-Identifier: MIT OR Apache-2.0
"""Image files of each kind, made by the tests themselves."""

from __future__ import annotations

import struct


def pattern(size: int, seed: int = 7) -> bytes:
    """Bytes that differ from their neighbours and from erased flash."""
    return bytes((i * 31 + seed + (i >> 8)) & 0xFF for i in range(size))


def intel_hex(address: int, data: bytes, line_end: str = "\n") -> bytes:
    """Intel HEX with extended linear address records, 16 bytes a record."""
    lines = []

    def record(kind: int, offset: int, payload: bytes) -> None:
        body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + payload
        lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())

    upper = None
    for i in range(0, len(data), 16):
        at = address + i
        if at >> 16 != upper:
            upper = at >> 16
            record(0x04, 0, struct.pack(">H", upper))
        record(0x00, at & 0xFFFF, data[i : i + 16])
    record(0x01, 0, b"")
    return (line_end.join(lines) + line_end).encode()


def elf32(segments: list[tuple[int, bytes]]) -> bytes:
    """A 32-bit little-endian executable whose loadable segments hold
    `segments` (physical address, contents), after the headers."""
    header_size, entry_size = 52, 32
    offset = header_size + entry_size * len(segments)
    program_headers = b""
    contents = b""
    for address, data in segments:
        program_headers += struct.pack(
            "<8I", 1, offset + len(contents), address, address, len(data), len(data), 5, 4
        )
        contents += data
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header = ident + struct.pack(
        "<HHIIIIIHHHHHH", 2, 0xF3, 1, segments[0][0], header_size, 0, 0, header_size,
        entry_size, len(segments), 40, 0, 0,
    )
    return header + program_headers + contents
