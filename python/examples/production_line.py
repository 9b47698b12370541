#!/usr/bin/env python3
# SPDX-License-Identifier: MIT OR Apache-2.0
"""Flashes one image into the target of every probe present, verifies it,
and writes one CSV line per probe: probe, chip ID, result, time, and the
reason of a failure.

    production_line.py --chip 5 firmware.hex >> flashed.csv

Exits with 0 when every probe was flashed, 1 when one failed, 2 when there
was no probe at all.
"""

from __future__ import annotations

import argparse
import csv
import os
import sys
import time
from typing import TextIO

import lorvex

FIELDS = ["probe", "chip_id", "result", "seconds", "error"]


def flash_one(index: int, image: str, chip: int) -> dict[str, str]:
    started = time.monotonic()
    row = {"probe": str(index), "chip_id": "", "result": "ok", "error": ""}
    try:
        with lorvex.open(index) as probe:
            row["chip_id"] = probe.select_chip(chip).chip_id
            probe.flash(image, chip=chip, verify=True)
    except lorvex.LorvexError as error:
        row["result"] = "failed"
        row["error"] = str(error)
    row["seconds"] = f"{time.monotonic() - started:.2f}"
    return row


def run(image_path: str, chip: int, output: TextIO, header: bool) -> int:
    if not os.access(image_path, os.R_OK):
        print(f"Cannot read {image_path}.", file=sys.stderr)
        return 2
    try:
        found = lorvex.probes()
    except lorvex.LorvexError as error:
        print(error, file=sys.stderr)
        return 2
    if not found:
        print("No probe found.", file=sys.stderr)
        return 2
    writer = csv.DictWriter(output, fieldnames=FIELDS, lineterminator="\n")
    if header:
        writer.writeheader()
    failed = 0
    for info in found:
        row = flash_one(info.index, image_path, chip)
        writer.writerow(row)
        output.flush()
        failed += row["result"] != "ok"
    print(f"{len(found) - failed} of {len(found)} probes flashed.", file=sys.stderr)
    return 1 if failed else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("image", help="ELF, Intel HEX or raw image (.bin) to program")
    parser.add_argument(
        "--chip", type=int, required=True, choices=range(1, 11), help="the target's chip type"
    )
    parser.add_argument("--no-header", action="store_true", help="leave out the CSV header line")
    arguments = parser.parse_args()
    return run(arguments.image, arguments.chip, sys.stdout, not arguments.no_header)


if __name__ == "__main__":
    sys.exit(main())
