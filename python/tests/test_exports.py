# SPDX-License-Identifier: MIT OR Apache-2.0
"""The package's table of exports against the built library and its header."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path

from conftest import library_path

from lorvex import results
from lorvex._library import C_TYPES, EXPORTS

HEADER = Path(__file__).resolve().parents[2] / "include" / "lorvex" / "lorvex.h"


def test_the_table_names_exactly_the_library_exports() -> None:
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", str(library_path())],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    # Every defined symbol but the version node, without its version.
    exported = {
        fields[2].split("@")[0]
        for fields in map(str.split, listing.splitlines())
        if fields[1] != "A"
    }
    declared = [name for name, _, _ in EXPORTS]
    assert len(declared) == len(set(declared)), "an export is declared twice"
    assert sorted(exported - set(declared)) == [], "exports the table lacks"
    assert sorted(set(declared) - exported) == [], "table entries the library does not export"


def test_the_table_gives_each_export_the_header_types() -> None:
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    prototypes = {}
    for result, name, arguments in re.findall(
        r"LORVEX_API\s+(\w+)\s+LORVEX_CALL\s+(Lorvex_\w+)\s*\(([^)]*)\)", text
    ):
        types = []
        for argument in arguments.split(","):
            words = " ".join(argument.split())
            if words in ("void", ""):
                continue
            # Drop the parameter's name, keep the type with its stars.
            spelled = re.sub(r"\s*\b\w+$", "", words).replace(" *", "*")
            types.append(spelled)
        prototypes[name] = (result, tuple(types))
    assert prototypes, "no prototypes read from the header"
    assert {name: (result, args) for name, result, args in EXPORTS} == prototypes
    for _, result, arguments in EXPORTS:
        assert all(t in C_TYPES for t in (result, *arguments))


def header_constants() -> dict[str, int]:
    """Every named number of the header: the enumerators of its result
    families and its integer macros."""
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    constants: dict[str, int] = {}
    for body in re.findall(r"\benum\s+\w+\s*\{(.*?)\}", text, flags=re.S):
        for item in body.split(","):
            if item.strip():
                name, value = (part.strip() for part in item.split("="))
                constants[name] = int(value, 0)
    for name, value in re.findall(r"^#define\s+(LORVEX_\w+)\s+(\d+)u?\s*$", text, flags=re.M):
        constants[name] = int(value)
    return constants


def test_the_result_names_are_the_header_names_with_their_numbers() -> None:
    in_header = header_constants()
    assert "LORVEX_TRANSFER_FAILED" in in_header and "LORVEX_KEEP_FLASH" in in_header
    in_package = {n: getattr(results, n) for n in dir(results) if n.startswith("LORVEX_")}
    assert in_package == in_header
