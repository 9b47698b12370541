# SPDX-License-Identifier: MIT OR Apache-2.0
"""Flash images: raw BIN, Intel HEX (CR LF or LF line ends) and 32-bit
little-endian ELF executables, read into the address ranges they give.

The library itself reads only BIN and CR LF HEX from a file, so a flash is
always handed to it as a BIN of the flash contents from the chip's start, and
probe firmware as the BIN it was or as HEX written anew from the bytes read.
"""

from __future__ import annotations

import os
import string
import struct
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Union

from .errors import ImageError
from .sentences import sentence

# What the package takes as an image: a file's path, or the file's bytes.
ImageSource = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]


@dataclass
class Segment:
    address: int
    data: bytearray
    # An ELF segment that loads the file's own header as well.
    holds_elf_header: bool = False

    @property
    def end(self) -> int:
        return self.address + len(self.data)


@dataclass
class FlashImage:
    kind: str  # "bin", "hex" or "elf"
    # Sorted by address, none overlapping and none adjacent to the next. A
    # BIN image's one segment starts at 0 and belongs at the start of flash.
    segments: list[Segment] = field(default_factory=list)

    def flatten(self, base: int) -> bytes:
        """The flash contents from `base` to the end of the last segment,
        the gaps between segments 0xFF, as erased flash holds."""
        flat = bytearray(b"\xff" * (self.segments[-1].end - base))
        for s in self.segments:
            flat[s.address - base : s.end - base] = s.data
        return bytes(flat)


def source_name(source: ImageSource) -> str:
    """How failures name an image: its path, or "the image" for bytes."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return "the image"
    return os.fsdecode(source)


def read_source(source: ImageSource) -> bytes:
    """The bytes of an image given as a path or as bytes; never empty."""
    name = source_name(source)
    if isinstance(source, (bytes, bytearray, memoryview)):
        contents = bytes(source)
    else:
        try:
            with open(source, "rb") as file:
                contents = file.read()
        except OSError as error:
            raise ImageError(sentence("cannot_read", path=name)) from error
    if not contents:
        raise ImageError(sentence("empty_image", path=name))
    return contents


_HEX_DIGITS = frozenset(string.hexdigits.encode())
_HEX_TEXT = _HEX_DIGITS | frozenset(b":\r\n \t")


def _looks_like_hex(contents: bytes) -> bool:
    text = contents.lstrip(b"\r\n \t")
    return text.startswith(b":") and all(b in _HEX_TEXT for b in contents)


def parse_hex(contents: bytes, name: str) -> dict[int, int]:
    """The bytes of Intel HEX text by address, as the command-line tool reads
    them: a data record places its bytes one after the other from
    upper + segment + its own 16-bit address, where a type 04 record sets
    `upper` (its value * 65536) and a type 02 record `segment` (its value *
    16), each kept when the other changes; a record crossing a 64 KiB
    boundary goes on past it. A malformed record, a record running past
    0xFFFFFFFF, an address given two different values and a file without
    data or without its end record are refused."""
    data: dict[int, int] = {}
    given_on: dict[int, int] = {}  # the line that gave each byte, to name both of a conflict
    upper = 0
    segment = 0
    line_number = 0
    ended = False

    def bad(why: str) -> ImageError:
        return ImageError(sentence("bad_hex", path=name, line=line_number, why=why))

    lines = contents.split(b"\n")
    if contents.endswith(b"\n"):
        lines.pop()  # the text after the last line end is no line
    for raw in lines:
        line_number += 1
        line = raw.rstrip(b"\r ")
        if not line:
            continue
        if line[:1] != b":" or len(line) < 11 or len(line) % 2 == 0:
            raise bad("not a record")
        # bytes.fromhex would pass over spaces between the digits.
        if not all(c in _HEX_DIGITS for c in line[1:]):
            raise bad("not a hex digit")
        record = bytes.fromhex(line[1:].decode("ascii"))
        if len(record) != record[0] + 5:
            raise bad("wrong record length")
        if sum(record) & 0xFF != 0:
            raise bad("wrong checksum")
        count, kind, payload = record[0], record[3], record[4:-1]
        offset = record[1] << 8 | record[2]
        if kind == 0x00:
            start = upper + segment + offset
            if start + count > 1 << 32 or start > 0xFFFFFFFF:
                raise bad(
                    f"its data from 0x{start:X} on ({count} byte{'' if count == 1 else 's'}) "
                    "runs past 0xFFFFFFFF, the end of the address space"
                )
            for i in range(count):
                address = start + i
                held = data.setdefault(address, payload[i])
                if address not in given_on:
                    given_on[address] = line_number
                elif held != payload[i]:
                    raise bad(
                        f"address 0x{address:08X} is given {payload[i]:02X} here and "
                        f"{held:02X} on line {given_on[address]}"
                    )
        elif kind == 0x01:
            ended = True
            break
        elif kind == 0x02:
            if count != 2:
                raise bad("wrong segment record")
            segment = (payload[0] << 8 | payload[1]) << 4
        elif kind == 0x04:
            if count != 2:
                raise bad("wrong address record")
            upper = (payload[0] << 8 | payload[1]) << 16
        elif kind not in (0x03, 0x05):  # start addresses mean nothing to a flash image
            raise bad("unknown record type")
    if not data:
        raise bad("no data records")
    # A file cut short (a copy or a download that stopped) still parses record
    # by record; only the end record tells that it is whole.
    if not ended:
        raise bad("the file ends without an end-of-file record (:00000001FF)")
    return data


_HEX_RECORD_BYTES = 16


def hex_text(data: Mapping[int, int]) -> bytes:
    """Intel HEX for bytes by address, as the library reads it: records in
    the order of their addresses, 16 data bytes a record (fewer where a run of
    addresses ends or reaches a 64 KiB boundary), an extended linear address
    record first and wherever the upper 16 address bits change, CR LF line
    ends and the end record."""
    lines: list[bytes] = []

    def record(kind: int, offset: int, payload: bytes) -> None:
        body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + payload
        lines.append(b":" + (body + bytes([-sum(body) & 0xFF])).hex().upper().encode())

    addresses = sorted(data)
    upper: int | None = None
    i = 0
    while i < len(addresses):
        at = addresses[i]
        n = 1
        while (
            n < _HEX_RECORD_BYTES
            and i + n < len(addresses)
            and addresses[i + n] == at + n
            and (at + n) & 0xFFFF != 0
        ):
            n += 1
        if at >> 16 != upper:
            upper = at >> 16
            record(0x04, 0, upper.to_bytes(2, "big"))
        record(0x00, at & 0xFFFF, bytes(data[a] for a in addresses[i : i + n]))
        i += n
    record(0x01, 0, b"")
    return b"".join(line + b"\r\n" for line in lines)


# The most firmware the library's update takes: the span from the lowest to
# the highest address of the image.
FIRMWARE_CAPACITY = 512 * 1024
# The library places HEX firmware from this address on relative to its lowest
# address, and firmware below it at its own address: that must then lie in the
# first FIRMWARE_CAPACITY bytes. It finds out only after the probe has begun
# its update, which leaves the probe without firmware.
_FLASH_WINDOW = 0x08000000
# What the firmware sentences call the image they refuse.
_FIRMWARE = "the probe's firmware"


def firmware_copy(source: ImageSource) -> tuple[bytes, str]:
    """The private copy of probe firmware that the library is handed, and the
    suffix of its file (".bin" or ".hex"), which tells the library its kind.

    The kind is told by content: HEX text is parsed (refused as the reader
    refuses it) and written anew as the library reads HEX (see hex_text);
    anything else is a BIN, handed on as it is. An empty image, an ELF
    program, an image wider than FIRMWARE_CAPACITY and HEX below 0x08000000
    that ends past FIRMWARE_CAPACITY (the library cannot place it) are
    refused."""
    name = source_name(source)
    contents = read_source(source)
    if contents.startswith(b"\x7fELF"):
        raise ImageError(sentence("elf_firmware", path=name))
    if _looks_like_hex(contents):
        data = parse_hex(contents, name)
        first, last = min(data), max(data)
        if last - first + 1 > FIRMWARE_CAPACITY:
            raise ImageError(
                sentence(
                    "hex_firmware_too_wide",
                    path=name,
                    what=_FIRMWARE,
                    width=last - first + 1,
                    first=f"0x{first:08X}",
                    last=f"0x{last:08X}",
                    capacity=FIRMWARE_CAPACITY,
                )
            )
        if first < _FLASH_WINDOW and last >= FIRMWARE_CAPACITY:
            raise ImageError(
                sentence(
                    "hex_firmware_misplaced",
                    path=name,
                    first=f"0x{first:08X}",
                    last=f"0x{last:08X}",
                    capacity=FIRMWARE_CAPACITY,
                )
            )
        return hex_text(data), ".hex"
    if len(contents) > FIRMWARE_CAPACITY:
        raise ImageError(
            sentence(
                "firmware_too_large",
                path=name,
                size=len(contents),
                what=_FIRMWARE,
                capacity=FIRMWARE_CAPACITY,
            )
        )
    return contents, ".bin"


def _hex_segments(contents: bytes, name: str) -> list[Segment]:
    segments: list[Segment] = []
    for address, byte in sorted(parse_hex(contents, name).items()):
        if not segments or segments[-1].end != address:
            segments.append(Segment(address, bytearray()))
        segments[-1].data.append(byte)
    return segments


_ET_REL, _ET_EXEC, _PT_LOAD = 1, 2, 1
_IDENT_SIZE, _HEADER_SIZE, _PROGRAM_HEADER_SIZE, _SECTION_HEADER_SIZE = 16, 52, 32, 40
# A program header count that does not fit the header's 16 bits is kept in
# the first section header's info field, and the header says this instead.
_COUNT_IN_SECTION = 0xFFFF


def _elf_segments(contents: bytes, name: str) -> list[Segment]:
    """The loadable segments of a 32-bit little-endian executable, by their
    physical addresses, as the command-line tool reads them."""

    def bad(why: str) -> ImageError:
        return ImageError(sentence("bad_elf", path=name, why=why))

    if len(contents) < _IDENT_SIZE:
        raise bad("its header is truncated")
    elf_class, byte_order = contents[4], contents[5]
    if elf_class != 1:
        raise bad(
            "it is built for a 64-bit machine; the targets take 32-bit images"
            if elf_class == 2
            else "its class is neither 32- nor 64-bit"
        )
    if byte_order != 1:
        raise bad(
            "it is built for a big-endian machine; the targets are little-endian"
            if byte_order == 2
            else "its byte order is unknown"
        )
    if len(contents) < _HEADER_SIZE:
        raise bad(f"its header is truncated ({len(contents)} of {_HEADER_SIZE} bytes)")
    (e_type,) = struct.unpack_from("<H", contents, 16)
    if e_type != _ET_EXEC:
        raise bad(
            "it is an object file; link it into an executable"
            if e_type == _ET_REL
            else "it is not an executable"
        )
    (phoff,) = struct.unpack_from("<I", contents, 28)
    phentsize, phnum = struct.unpack_from("<HH", contents, 42)
    if phnum == _COUNT_IN_SECTION:
        (shoff,) = struct.unpack_from("<I", contents, 32)
        if shoff == 0 or shoff + _SECTION_HEADER_SIZE > len(contents):
            raise bad(
                "its program headers are unreadable (their count is in a section header "
                "the file does not hold)"
            )
        (phnum,) = struct.unpack_from("<I", contents, shoff + 28)
    if phnum != 0 and phentsize != _PROGRAM_HEADER_SIZE:
        raise bad(
            f"its program headers are unreadable (entries of {phentsize} bytes, "
            f"not {_PROGRAM_HEADER_SIZE})"
        )
    if phoff + phnum * _PROGRAM_HEADER_SIZE > len(contents):
        raise bad(
            f"its program headers are truncated ({phnum} entries from offset {phoff} in a "
            f"file of {len(contents)} bytes)"
        )
    segments: list[Segment] = []
    for i in range(phnum):
        p_type, p_offset, _, p_paddr, p_filesz = struct.unpack_from(
            "<5I", contents, phoff + i * _PROGRAM_HEADER_SIZE
        )
        if p_type != _PT_LOAD or p_filesz == 0:
            continue
        if p_offset + p_filesz > len(contents):
            raise bad(
                f"the file is truncated: segment {i} needs bytes up to offset "
                f"{p_offset + p_filesz} of a file of {len(contents)}"
            )
        if p_paddr + p_filesz > 1 << 32:
            raise bad(f"segment {i} runs past the end of the address space")
        segments.append(
            Segment(p_paddr, bytearray(contents[p_offset : p_offset + p_filesz]), p_offset == 0)
        )
    if not segments:
        raise bad("it has no loadable segment with contents")
    segments.sort(key=lambda s: s.address)
    for before, after in zip(segments, segments[1:]):
        if after.address < before.end:
            raise bad(f"two loadable segments overlap at 0x{after.address:08X}")
    return segments


def _coalesce(segments: list[Segment]) -> list[Segment]:
    out: list[Segment] = []
    for s in segments:
        if out and out[-1].end == s.address:
            out[-1].data += s.data
        else:
            out.append(s)
    return out


def load_flash_image(source: ImageSource) -> FlashImage:
    """Reads an image, telling its kind by content: ELF magic, HEX text, and
    otherwise raw bytes (for a path, only when it is named *.bin)."""
    name = source_name(source)
    contents = read_source(source)
    if contents.startswith(b"\x7fELF"):
        image = FlashImage("elf", _elf_segments(contents, name))
    elif _looks_like_hex(contents):
        image = FlashImage("hex", _hex_segments(contents, name))
    elif isinstance(source, (bytes, bytearray, memoryview)) or name.lower().endswith(".bin"):
        image = FlashImage("bin", [Segment(0, bytearray(contents))])
    else:
        raise ImageError(sentence("unknown_kind", path=name))
    image.segments = _coalesce(image.segments)
    return image
