# SPDX-License-Identifier: MIT OR Apache-2.0
"""Every sentence a failure carries, from the table the package shares with
the command-line tool: sentences.json, beside this module, which the tool's
build reads too, so that a script and a shell user read the same advice.

An entry is one text that both say, or the forms each audience reads: "cli"
for the tool, "python" for this package, where the tool's advice names its
own commands. The package reads an entry's text or its "python" form;
`{…}` fields are filled by `sentence()`.
"""

from __future__ import annotations

import json
from importlib import resources
from typing import Final


def _load() -> dict[str, str]:
    table = json.loads(resources.files("lorvex").joinpath("sentences.json").read_text("utf-8"))
    texts: dict[str, str] = {}
    for key, entry in table.items():
        if isinstance(entry, str):
            texts[key] = entry
        elif "python" in entry:
            texts[key] = entry["python"]
    return texts


SENTENCES: Final[dict[str, str]] = _load()


def sentence(key: str, **fields: object) -> str:
    """The sentence `key` with its fields filled in."""
    return SENTENCES[key].format(**fields)
