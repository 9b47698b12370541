# SPDX-License-Identifier: MIT OR Apache-2.0
"""Probes in DAP and HID mode, on the simulated USB bus."""

from __future__ import annotations

from conftest import run_on_bus
from images import pattern


def test_a_probe_goes_round_its_modes_and_is_found_in_each() -> None:
    seen = run_on_bus(
        """
        seen = []
        for mode in ("dap", "hid", "rv"):
            with lorvex.open() as probe:
                probe.switch_mode(mode)
            seen += [[p.link, p.mode] for p in lorvex.probes()]
        out(seen)
        """,
    )
    # RV mode reaches DAP mode through HID mode, in one call.
    assert seen == [["dap", "dap"], ["hid", "hid"], ["native", "rv"]]


def test_flash_over_the_dap_link_reads_back_the_image() -> None:
    data = pattern(9000)
    result = run_on_bus(
        f"""
        with lorvex.open() as probe:
            chip = probe.select_chip(8)
            flashed = probe.flash({data!r}, chip=8)
            back = probe.read(chip.flash_start, len({data!r}))
        out([probe.info.link, chip.chip_id, flashed.verified, back.hex()])
        """,
        LORVEX_SIM_MODE="dap",
        LORVEX_SIM_CHIP_TYPE="8",
        LORVEX_SIM_CHIP_ID="20700408",
    )
    assert result == ["dap", "20700408", True, data.hex()]
