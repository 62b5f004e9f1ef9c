# SPDX-License-Identifier: Apache-2.0
"""README and the guides under docs/: every relative link reaches a file, and every #anchor a
heading of it, so that text moved between pages takes its links along; and no measured figure
stands outside a generated block, where a copy by hand would go stale when the benchmarks run
again. (docs/RELIABILITY.md is a report of its own program, whose prose names settings such as a
fuzzing time, not measurements.)"""

import re
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GUIDES = [ROOT / "README.md", *sorted(page for page in (ROOT / "docs").glob("*.md")
                                      if page.name != "RELIABILITY.md")]
PAGES = [*GUIDES, ROOT / "ARCHITECTURE.md", ROOT / "docs" / "RELIABILITY.md"]
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
GENERATED = re.compile(r"<!-- generated: (\S+),.*?<!-- end generated: \1 -->", re.DOTALL)
CODE = re.compile(r"^(?: {4}|\t).*$|^```.*?^```$", re.MULTILINE | re.DOTALL)
# A duration, a rate of files, a ratio of two timings, or a table cell holding a decimal figure,
# as the benchmarks print them.
MEASURED = re.compile(r"\b\d[\d,.]*\s?(?:s|ms|µs|ns)\b(?!-)|\b\d[\d,.]*\s?files/s\b|"
                      r"\b\d+(?:\.\d+)?×|\b\d+ times\b|^\|.*\|\s*\d+\.\d+\b", re.MULTILINE)


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, blanks
    as hyphens."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"\s", "-", re.sub(r"[^\w\s-]", "", text))


def anchors(page):
    return {slug(line.lstrip("#")) for line in page.read_text().splitlines()
            if line.startswith("#")}


class Documents(unittest.TestCase):

    def test_every_relative_link_reaches_its_file_and_heading(self):
        for page in PAGES:
            prose = CODE.sub("", page.read_text())
            for target in LINK.findall(prose):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=page.name, link=target):
                    path, _, anchor = target.partition("#")
                    file = (page.parent / path).resolve() if path else page
                    self.assertTrue(file.exists(), f"{file} does not exist")
                    if anchor:
                        self.assertIn(anchor, anchors(file))

    def test_no_measured_figure_outside_a_generated_block(self):
        for page in GUIDES:
            outside = GENERATED.sub("", page.read_text())
            with self.subTest(page=page.name):
                self.assertEqual(MEASURED.findall(outside), [])


if __name__ == "__main__":
    unittest.main()
