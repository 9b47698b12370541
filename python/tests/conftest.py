# SPDX-License-Identifier: MIT OR Apache-2.0
"""Runs the package against the simulated probe.

The simulated probes are configured from the environment when a process
first reaches them, so every case that talks to a probe runs a short script
in a Python process of its own, with the settings of that case.

LORVEX_BUILD_DIR names the build folder (python/run-tests sets it).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def build_dir() -> Path:
    folder = os.environ.get("LORVEX_BUILD_DIR")
    if not folder:
        pytest.fail("LORVEX_BUILD_DIR must name the build folder (see python/run-tests)")
    return Path(folder).resolve()


def library_path() -> Path:
    return build_dir() / "lib" / "libLorvexDll.so.0"


def sim_env(**settings: str) -> dict[str, str]:
    """The environment of a process that meets the simulated probes through
    the simulated driver."""
    return _environment(False, settings)


def bus_env(**settings: str) -> dict[str, str]:
    """The environment of a process that meets the simulated probes on the
    simulated USB bus, in every mode, through libusb, hidapi and our driver
    for real probes."""
    return _environment(True, settings)


def _environment(bus: bool, settings: dict[str, str]) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith("LORVEX_SIM_")}
    if bus:
        env["LD_PRELOAD"] = "libumockdev-preload.so.0:" + str(
            build_dir() / "sim" / "libLorvexSimBus.so"
        )
        env["LD_LIBRARY_PATH"] = str(build_dir() / "driver")
    else:
        env["LD_LIBRARY_PATH"] = str(build_dir() / "sim" / "driver")
    env["LORVEX_LIBRARY"] = str(library_path())
    env.update(settings)
    return env


def run_script(code: str, **settings: str) -> Any:
    """Runs `code` with `import lorvex` done and returns what it hands to
    `out(...)`, as JSON. A LorvexError that escapes comes back as
    {"error": class name, "message": ...}."""
    return _run(_program(code), sim_env(**settings))


def _program(code: str) -> str:
    return (
        "import json, sys, lorvex\n"
        "def out(value):\n"
        "    print('RESULT ' + json.dumps(value))\n"
        "try:\n"
        + textwrap.indent(textwrap.dedent(code), "    ")
        + "\nexcept lorvex.LorvexError as error:\n"
        "    out({'error': type(error).__name__, 'message': str(error), 'result': error.result})\n"
    )


def run_on_bus(code: str, **settings: str) -> Any:
    """As run_script, with the probes on the simulated USB bus."""
    return _run(_program(code), bus_env(**settings))


def _run(program: str, env: dict[str, str]) -> Any:
    run = subprocess.run(
        [sys.executable, "-c", program],
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode == 0, run.stderr
    lines = [l for l in run.stdout.splitlines() if l.startswith("RESULT ")]
    assert len(lines) == 1, run.stdout + run.stderr
    return json.loads(lines[0][len("RESULT ") :])


# A script prelude that records every library call the package makes, as
# [name, arguments...] in `calls` (an argument that is no number as whether
# it is set: false for a null pointer) and the seconds it took in `seconds`,
# and runs `on_call[name]()`, when set, as that call starts.
SPY = """
import time
import lorvex.probe
calls, seconds, on_call = [], [], {}
_real_call = lorvex.probe.call
def _spy(name, *arguments):
    calls.append([name] + [a if isinstance(a, int) else bool(a) for a in arguments])
    if name in on_call:
        on_call[name]()
    started = time.monotonic()
    try:
        return _real_call(name, *arguments)
    finally:
        seconds.append(time.monotonic() - started)
lorvex.probe.call = _spy
"""


def spied(code: str) -> str:
    """`code` after the SPY prelude."""
    return SPY + textwrap.dedent(code)


def kept(folder: str, probe: int = 0) -> dict[str, str]:
    """The text the simulated rig in state folder `folder` keeps of a probe
    (sim/rig/rig_state.h), key by key."""
    lines = (Path(folder) / f"probe-{probe}").read_text().splitlines()
    return dict(line.partition(" ")[::2] for line in lines)


def kept_firmware(folder: str, probe: int = 0) -> bytes:
    """The firmware that the last update gave a probe of the rig in `folder`."""
    generation = kept(folder, probe)["firmware"]
    if generation == "0":
        return b""
    return (Path(folder) / f"probe-{probe}.firmware.{generation}").read_bytes()


@pytest.fixture
def state_folder(tmp_path: Path) -> Iterator[str]:
    """A folder in which every process that names it shares one rig."""
    folder = tmp_path / "rig"
    folder.mkdir()
    yield str(folder)
