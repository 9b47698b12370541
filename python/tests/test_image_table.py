# SPDX-License-Identifier: MIT OR Apache-2.0
"""The package's image reader against the image table (tests/images/ at the
top of the tree), which the tool's reader runs against too: both must make
of each file what the table's "expected" says."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

from lorvex.errors import ImageError
from lorvex.images import firmware_copy, load_flash_image

TABLE = Path(__file__).resolve().parents[2] / "tests" / "images"
ROWS: list[dict[str, Any]] = json.loads((TABLE / "manifest.json").read_text())["rows"]


def runs(row: dict[str, Any]) -> list[tuple[int, bytes, bool]]:
    contents = (TABLE / row["file"]).read_bytes()
    out = []
    for run in row["expected"]["runs"]:
        if "file" in run:
            offset, size = run["file"]
            data = contents[offset : offset + size]
        else:
            data = bytes.fromhex(run["data"])
        out.append((int(run["at"], 16), data, run.get("elf_header", False)))
    return out


def flat(expected: list[tuple[int, bytes, bool]]) -> bytes:
    """The runs from the first to the end of the last, 0xFF between them."""
    first = expected[0][0]
    image = bytearray(b"\xff" * (expected[-1][0] + len(expected[-1][1]) - first))
    for at, data, _ in expected:
        image[at - first : at - first + len(data)] = data
    return bytes(image)


@pytest.mark.parametrize("row", ROWS, ids=[row["file"] for row in ROWS])
def test_the_reader_makes_of_each_file_what_the_table_says(row: dict[str, Any]) -> None:
    path = str(TABLE / row["file"])
    expected = row["expected"]
    if "refused" in expected:
        sentence = f"{path} {expected['refused']}"
        with pytest.raises(ImageError) as refused:
            load_flash_image(path)
        assert sentence in str(refused.value)
        # The probe's firmware goes through the same HEX parser.
        if expected["refused"].startswith("is not valid Intel HEX"):
            with pytest.raises(ImageError) as refused:
                firmware_copy(path)
            assert sentence in str(refused.value)
        return
    image = load_flash_image(path)
    assert image.kind == expected["kind"]
    assert [(s.address, bytes(s.data), s.holds_elf_header) for s in image.segments] == runs(row)
    assert image.flatten(image.segments[0].address) == flat(runs(row))


def test_the_files_are_what_their_script_writes(tmp_path: Path) -> None:
    subprocess.run([sys.executable, "-B", str(TABLE / "make_images.py"), str(tmp_path)], check=True)
    written = sorted(p.name for p in tmp_path.iterdir())
    assert written == sorted(row["file"] for row in ROWS)
    kept = sorted(p.name for p in TABLE.iterdir() if p.name not in ("manifest.json", "make_images.py"))
    assert kept == written
    for name in written:
        assert (tmp_path / name).read_bytes() == (TABLE / name).read_bytes(), name
