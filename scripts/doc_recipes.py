# SPDX-License-Identifier: Apache-2.0
"""The recipes and tables of the guides under docs/, read from the Markdown as a reader sees
them, so that the tests and benchmarks run what the page says rather than a copy of it. A recipe
is the ```sh (or ```python) block right after a line `<!-- recipe: NAME -->`; a table is the one
right after `<!-- NAME -->`."""

import re
from pathlib import Path

DOCS = Path(__file__).resolve().parents[1] / "docs"


def recipe(page, name):
    """The text of recipe name on docs/page: shell, or Python."""
    text = (DOCS / page).read_text()
    found = re.findall(rf"^<!-- recipe: {re.escape(name)} -->\n```(?:sh|python)\n(.*?)\n```$",
                       text, re.MULTILINE | re.DOTALL)
    if len(found) != 1:
        raise LookupError(f"docs/{page} has {len(found)} recipes named {name!r}, not one")
    return found[0]


def table(page, name):
    """The body rows of the table after the marker name on docs/page, each a list of cells."""
    text = (DOCS / page).read_text()
    match = re.search(rf"^<!-- {re.escape(name)} -->\n((?:\|.*\n)+)", text, re.MULTILINE)
    if not match:
        raise LookupError(f"docs/{page} has no table marked {name!r}")
    rows = match[1].splitlines()[2:]
    return [[cell.strip() for cell in row.strip("|").split(" | ")] for row in rows]
