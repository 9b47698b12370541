# SPDX-License-Identifier: MIT OR Apache-2.0
"""Probe.read() with the command-line tool's rules: the range checked before
anything is allocated or asked of the probe, pieces of at most 1 MiB with
one progress over them, and a note on a range past the chip's flash."""

from __future__ import annotations

import pytest
from conftest import run_script, spied
from images import pattern

FLASH = 0x08000000  # chip type 5's flash: 491520 bytes from here
MIB = 1 << 20

REFUSED: list[tuple[str, int, int, str]] = [
    # name, address, length, the sentence
    ("length 0", FLASH, 0, "The length is 0: give the number of bytes to read."),
    ("a negative length", FLASH, -1, "The length is -1: give the number of bytes to read."),
    (
        "4 GiB from 0",
        0,
        1 << 32,
        "The length 4294967296 is past the 4 GiB address space (at most 0xFFFFFFFF, "
        "4294967295).",
    ),
    (
        "past the address space",
        FLASH,
        0xF8000001,
        "The range 0x08000000..0x100000000 runs past the 4 GiB address space. Give a length of "
        "at most 4160749568 bytes from 0x08000000.",
    ),
    (
        "one byte past the address space",
        0xFFFFFFFF,
        2,
        "The range 0xFFFFFFFF..0x100000000 runs past the 4 GiB address space. Give a length of "
        "at most 1 bytes from 0xFFFFFFFF.",
    ),
    (
        "a negative address",
        -1,
        4,
        "The address -1 lies outside the 4 GiB address space (0 to 0xFFFFFFFF, 4294967295).",
    ),
    (
        "an address past 4 GiB",
        1 << 32,
        1,
        "The address 4294967296 lies outside the 4 GiB address space (0 to 0xFFFFFFFF, "
        "4294967295).",
    ),
]


@pytest.mark.parametrize(
    "address,length,text", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED]
)
def test_a_range_the_tool_refuses_is_refused_before_anything_is_allocated(
    address: int, length: int, text: str
) -> None:
    result = run_script(
        spied(
            f"""
            import tracemalloc
            probe = lorvex.open()
            before = len(calls)
            tracemalloc.start()
            try:
                probe.read({address}, {length})
                out(None)
            except ValueError as error:
                peak = tracemalloc.get_traced_memory()[1]
                out([str(error), peak < 64 * 1024, calls[before:], probe.closed])
            """
        )
    )
    assert result == [text, True, [], False]


ACCEPTED: list[tuple[str, int, int, list[list[int]]]] = [
    # name, address, length, the library's reads [address, length]
    ("one byte", FLASH, 1, [[FLASH, 1]]),
    ("one piece", FLASH, MIB, [[FLASH, MIB]]),
    ("one byte more", FLASH, MIB + 1, [[FLASH, MIB], [FLASH + MIB, 1]]),
    (
        "two and a half pieces",
        FLASH,
        5 * MIB // 2,
        [[FLASH, MIB], [FLASH + MIB, MIB], [FLASH + 2 * MIB, MIB // 2]],
    ),
    ("up to the end of the address space", 0xFFFFFFF0, 16, [[0xFFFFFFF0, 16]]),
]


@pytest.mark.parametrize(
    "address,length,reads", [a[1:] for a in ACCEPTED], ids=[a[0] for a in ACCEPTED]
)
def test_a_read_goes_in_pieces_of_at_most_1_mib_with_one_progress(
    address: int, length: int, reads: list[list[int]]
) -> None:
    image = pattern(5000)
    result = run_script(
        spied(
            f"""
            seen = []
            with lorvex.open() as probe:
                probe.flash({image!r}, chip=5)
                before = len(calls)
                data = probe.read({address}, {length}, progress=lambda d, t: seen.append([d, t]))
            asked = [c[1:3] for c in calls[before:] if c[0] == "Lorvex_ReadDevMemory"]
            out([len(data), data[:{len(image)}].hex(), asked, seen])
            """
        )
    )
    size, start, asked, seen = result
    assert size == length
    if address == FLASH:
        assert start == image[:length].hex()
    assert asked == reads
    done = [d for d, _ in seen]
    assert done == sorted(done)
    assert all(total == length for _, total in seen)
    assert seen[-1] == [length, length]
    # One progress over the pieces: the end of each is reported as the bytes
    # of it and of those before it.
    ends = [r[0] - address + r[1] for r in reads]
    assert set(ends) <= set(done)


NOTES: list[tuple[str, int, int, list[str]]] = [
    ("in the flash", FLASH, 64, []),
    ("the whole flash", FLASH, 491520, []),
    ("starting before the flash", FLASH - 16, 32, []),
    (
        "past the end of the flash",
        FLASH + 491520 - 16,
        32,
        [
            "The range 0x08077FF0..0x0807800F runs past the end of the flash of chip type 5 at "
            "0x08077FFF; the bytes after it are whatever the chip has there."
        ],
    ),
    (
        "after the flash",
        0x20000000,
        16,
        [
            "The range 0x20000000..0x2000000F lies outside the flash of chip type 5 "
            "(0x08000000..0x08077FFF)."
        ],
    ),
    (
        "before the flash",
        0,
        16,
        [
            "The range 0x00000000..0x0000000F lies outside the flash of chip type 5 "
            "(0x08000000..0x08077FFF)."
        ],
    ),
]


@pytest.mark.parametrize(
    "address,length,notes", [n[1:] for n in NOTES], ids=[n[0] for n in NOTES]
)
def test_with_a_chip_a_range_past_its_flash_is_noted_and_read(
    address: int, length: int, notes: list[str]
) -> None:
    result = run_script(
        f"""
        import warnings
        with lorvex.open() as probe, warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            data = probe.read({address}, {length}, chip=5)
            without_chip = len(caught)
            probe.read({address}, {length})
        out([len(data), without_chip, [str(w.message) for w in caught],
             [w.category.__name__ for w in caught], [w.filename for w in caught]])
        """
    )
    assert result[:2] == [length, len(notes)]  # a read without chip notes nothing
    assert result[2] == notes
    assert result[3] == ["LorvexWarning"] * len(notes)
    assert result[4] == ["<string>"] * len(notes)  # the caller's line


def test_a_read_with_a_chip_type_out_of_range_is_refused() -> None:
    result = run_script(
        """
        probe = lorvex.open()
        try:
            probe.read(0x08000000, 16, chip=11)
        except ValueError as error:
            out(str(error))
        """
    )
    assert result == "chip type 11 is not 1 to 10"


def test_an_exception_in_the_progress_callback_stops_a_read_at_the_next_piece() -> None:
    result = run_script(
        spied(
            f"""
            def stop(done, total):
                raise RuntimeError("stop")
            with lorvex.open() as probe:
                try:
                    probe.read({FLASH}, {3 * MIB}, progress=stop)
                except RuntimeError as error:
                    raised = str(error)
                reads = len([c for c in calls if c[0] == "Lorvex_ReadDevMemory"])
                again = len(probe.read({FLASH}, 16))
            out([raised, reads, again])
            """
        )
    )
    assert result == ["stop", 1, 16]
