# SPDX-License-Identifier: MIT OR Apache-2.0
"""The production-line example, end to end on several simulated probes that
share one rig through a state folder, as separate processes see one bench."""

from __future__ import annotations

import csv
import subprocess
import sys
from pathlib import Path

from conftest import EXAMPLES, run_script, sim_env
from images import intel_hex, pattern

FLASH = 0x08000000


def test_every_probe_gets_the_image_and_a_csv_line(state_folder: str, tmp_path: Path) -> None:
    rig = {"LORVEX_SIM_PROBES": "4", "LORVEX_SIM_STATE": state_folder}
    data = pattern(6000)
    image = tmp_path / "app.hex"
    image.write_bytes(intel_hex(FLASH, data))
    # Probe 2's flash is read-protected, so it fails and the others go on.
    assert run_script("lorvex.open(2).protect()\nout(None)", **rig) is None

    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "production_line.py"), "--chip", "5", str(image)],
        env=sim_env(**rig),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 1, run.stderr
    rows = list(csv.DictReader(run.stdout.splitlines()))
    assert [(r["probe"], r["chip_id"], r["result"]) for r in rows] == [
        ("0", "2034050C", "ok"),
        ("1", "2034050C", "ok"),
        ("2", "2034050C", "failed"),
        ("3", "2034050C", "ok"),
    ]
    assert "read-protected" in rows[2]["error"]
    assert all(float(r["seconds"]) > 0 for r in rows)
    assert "3 of 4 probes flashed." in run.stderr

    # Another process finds the image in the flash of each probe that passed.
    back = run_script(
        f"""
        contents = []
        for index in (0, 1, 3):
            with lorvex.open(index) as probe:
                contents.append(probe.read({FLASH}, {len(data)}).hex())
        out(contents)
        """,
        **rig,
    )
    assert back == [data.hex()] * 3


def test_no_probe_is_a_failure_without_lines() -> None:
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "production_line.py"), "--chip", "5", __file__],
        env=sim_env(LORVEX_SIM_PROBES="0"),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (run.returncode, run.stdout, run.stderr) == (2, "", "No probe found.\n")
