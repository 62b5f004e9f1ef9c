# SPDX-License-Identifier: Apache-2.0
"""The installed paths the documents name, against a list of what an install put under its prefix.

Two kinds of naming are read:
- every path of ours written from a prefix, anywhere in README, the guides under docs/ and the man
  pages: `/usr/share/filedigest/…` (the package), `/usr/local/…` (a source install's default
  prefix) or `PREFIX/…`; each must be there, as a file or a folder;
- the table of installed files in docs/releases.md, which must list every file installed, and no
  other.

README and the guides travel with the release tarballs and the Windows ZIP, installed beside the
notices (FILEDIGEST_GUIDES in cmake/Packaging.cmake): a path naming them stands for those.

As a program, it reads the installed files' absolute paths from standard input, one a line, and
checks them under the prefix given as its argument; it prints each disagreement and exits 1 when
there is one."""

import re
import sys
from pathlib import Path, PurePosixPath

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import doc_recipes  # noqa: E402

DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md")),
             *sorted((ROOT / "docs").glob("*.1"))]
# A path from a prefix: the part after the prefix is what the install holds.
PREFIXED = re.compile(r"(?<![\w./-])(?:/usr/local|/usr|PREFIX|prefix)/((?:bin|share)/[\w./+-]*)")
BACKTICKED = re.compile(r"`([^`]+)`")
DOCUMENTS_FOLDER = PurePosixPath("share/doc/filedigest")


def readable(text):
    """Text as a reader sees it: roff's font changes, escaped hyphens and hyphenation marks read as
    what they print."""
    return re.sub(r"\\f[BIRP]|\\%|\\&", "", text.replace("\\-", "-"))


def named_paths():
    """{path under the prefix: the documents naming it} for every path of ours the documents
    name from a prefix."""
    named = {}
    for document in DOCUMENTS:
        for match in PREFIXED.finditer(readable(document.read_text())):
            path = match.group(1).rstrip("./")
            if "filedigest" in path:
                named.setdefault(path, set()).add(document.name)
    return named


def table_files():
    """The files the table of installed files lists, under the prefix."""
    return {path for row in doc_recipes.table("releases.md", "installed-files")
            for path in BACKTICKED.findall(row[0])}


def travelling_guides():
    """Where README and the guides go when they travel with the program."""
    packaging = (ROOT / "cmake" / "Packaging.cmake").read_text()
    guides = re.search(r"set\(FILEDIGEST_GUIDES ([^)]*)\)", packaging).group(1).split()
    return {str(DOCUMENTS_FOLDER / guide) for guide in guides}


def with_folders(files):
    """The files and every folder above them."""
    return set(files) | {str(folder) for file in files
                         for folder in PurePosixPath(file).parents if str(folder) != "."}


def disagreements(installed_files):
    """What the documents say and the install does not hold, or the other way round, given the
    installed files' paths under the prefix."""
    installed_files = set(installed_files)
    present = with_folders(installed_files | travelling_guides())
    problems = [f"{path}, named in {', '.join(sorted(documents))}, is not installed"
                for path, documents in sorted(named_paths().items()) if path not in present]
    listed = table_files()
    problems += [f"docs/releases.md lists {path}, which is not installed"
                 for path in sorted(listed - installed_files)]
    problems += [f"{path} is installed, and docs/releases.md does not list it"
                 for path in sorted(installed_files - listed)]
    return problems


def under(prefix, paths):
    """The paths below prefix, made relative to it."""
    prefix = PurePosixPath(prefix)
    return {str(PurePosixPath(path).relative_to(prefix)) for path in paths
            if PurePosixPath(path).is_relative_to(prefix)}


def main(prefix):
    problems = disagreements(under(prefix, sys.stdin.read().splitlines()))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
