"""What the documents restate of the code, checked against it, so that a copy that drifts fails
here:
- the pass's sizes (the block it reads at a time, the depth of its ring, the size from which it
  uses threads, how many reads it runs at once and from how many processors), which the build writes from src/hashing/pass_parameters.h into
  pass_parameters.json, named by FILEDIGEST_PASS_PARAMETERS; every sentence of the forms below is
  checked wherever it stands;
- every list of the algorithms, in the documents and the shell completions, and the manual's table
  of them, against tests/data/known_answers.json (which a unit test checks against the code's
  table);
- the exit codes the manual and README list, against the enumeration in src/cli/run.h, and those
  the companion's manual lists, against src/cli/verify_run.h."""

import json
import os
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import known_answers  # noqa: E402

DOCUMENTS = ["README.md", "ARCHITECTURE.md", "docs/filedigest.1", "bench/RESULTS.md",
             *sorted(str(path.relative_to(ROOT)) for path in (ROOT / "docs").rglob("*.md"))]
MANUAL = ROOT / "docs" / "filedigest.1"
VERIFY_MANUAL = ROOT / "docs" / "filedigest-verify.1"
TREE_MANUAL = ROOT / "docs" / "filedigest-tree.1"
COMPLETIONS = sorted(str(path.relative_to(ROOT)) for path in (ROOT / "completions").iterdir())
MIB = 1 << 20
WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
         "nine": 9, "ten": 10, "twelve": 12, "sixteen": 16}
COUNT = r"(\d+|" + "|".join(WORDS) + r")"

# How each size is written, with the one number that states it.
STATEMENTS = {
    "hash_block_size": [
        (re.compile(r"(\d+) MiB (?:blocks?|block buffers?|requests)\b"), MIB),
    ],
    "ring_depth": [
        (re.compile(rf"\bring of {COUNT}\b(?! MiB)"), 1),
        (re.compile(rf"\bup to the {COUNT} (?:in the ring|blocks of the ring)"), 1),
        (re.compile(rf"\bat most {COUNT} (?:\d+ MiB )?blocks\b"), 1),
    ],
    "min_parallel_size": [
        (re.compile(r"\bfile of (\d+) MiB or more\b"), MIB),
    ],
    "reads_in_flight": [
        (re.compile(rf"\bup to {COUNT} (?:reads |run )?at once\b"), 1),
    ],
    "min_processors_for_reads_in_flight": [
        (re.compile(rf"\b{COUNT} processors or more\b"), 1),
    ],
}


def parameters():
    return json.loads(pathlib.Path(os.environ["FILEDIGEST_PASS_PARAMETERS"]).read_text())


def number(text):
    return int(text) if text.isdigit() else WORDS[text]


def flowing(text):
    """The text with its line breaks (Markdown's or roff's) read as spaces, and roff's font changes
    and escaped hyphens read as what they print."""
    return re.sub(r"\s+", " ", re.sub(r"\\f[BIRP]", "", text.replace("\\-", "-")))


NAMES = known_answers.OPTION_NAMES + known_answers.DISPLAY_NAMES
_NAME = ("(?<![\\w-])(?:" + "|".join(sorted(map(re.escape, NAMES), key=len, reverse=True))
         + ")(?![\\w-])")
# Four or more names in a row, with nothing between them but separators: a list of the algorithms.
NAME_LIST = re.compile(
    rf"{_NAME}(?:[`\s,]*(?:\(default\)[`\s,]*)?(?:and |or )?[`\s]*{_NAME}){{3,}}")


class DocumentedPassSizes(unittest.TestCase):
    def test_every_statement_of_a_pass_size_agrees_with_the_code(self):
        values = parameters()
        found = {name: 0 for name in STATEMENTS}
        for document in DOCUMENTS:
            text = flowing((ROOT / document).read_text())
            for name, forms in STATEMENTS.items():
                for pattern, unit in forms:
                    for match in pattern.finditer(text):
                        found[name] += 1
                        with self.subTest(document=document, statement=match.group(0)):
                            self.assertEqual(number(match.group(1)) * unit, values[name])
        # A size no document states any more leaves its forms here checking nothing.
        for name, count in found.items():
            self.assertGreater(count, 0, f"no document states {name}")


class DocumentedAlgorithms(unittest.TestCase):
    def test_every_list_of_the_algorithms_is_whole_and_in_the_documents_order(self):
        lists = 0
        for document in DOCUMENTS + COMPLETIONS:
            for match in NAME_LIST.finditer(flowing((ROOT / document).read_text())):
                lists += 1
                listed = re.findall(_NAME, match.group(0))
                with self.subTest(document=document, statement=match.group(0)):
                    self.assertIn(listed, [known_answers.OPTION_NAMES,
                                           known_answers.DISPLAY_NAMES])
        self.assertGreater(lists, 0)

    def test_the_manuals_table_gives_each_name_its_key_and_its_length(self):
        rows = re.findall(r"^\\fB(\S+)\\fP\t(\S+)\t(\d+)\t", MANUAL.read_text(), re.MULTILINE)
        expected = [(answer["option_name"], answer["display_name"], str(len(answer["empty"])))
                    for answer in known_answers.ALGORITHMS]
        self.assertEqual([tuple(flowing(cell) for cell in row) for row in rows], expected)


def exit_codes(header, prefix):
    return sorted(int(code) for code in
                  re.findall(rf"\b{prefix}\w+ = (\d+)", (ROOT / "src/cli" / header).read_text()))


def manual_exit_codes(manual):
    section = manual.read_text().split(".SH EXIT STATUS", 1)[1].split("\n.SH ", 1)[0]
    return [int(code) for code in re.findall(r"^\.B (\d+)$", section, re.MULTILINE)]


class DocumentedExitCodes(unittest.TestCase):
    CODES = exit_codes("run.h", "exit_")

    def test_the_manual_lists_every_exit_code(self):
        self.assertEqual(manual_exit_codes(MANUAL), self.CODES)

    def test_the_companions_manual_lists_every_exit_code(self):
        self.assertEqual(manual_exit_codes(VERIFY_MANUAL), exit_codes("verify_run.h", "verify_"))
        self.assertEqual(manual_exit_codes(TREE_MANUAL), exit_codes("tree_run.h", "tree_"))

    def test_the_readmes_table_lists_every_exit_code(self):
        tables = [re.findall(r"^\| (\d+) \|", table, re.MULTILINE)
                  for document in DOCUMENTS if document.endswith(".md")
                  for table in re.findall(r"^\| code \| meaning \|.*?(?=\n\n|\Z)",
                                          (ROOT / document).read_text(), re.MULTILINE | re.DOTALL)]
        self.assertTrue(tables)
        for codes in tables:
            self.assertEqual([int(code) for code in codes], self.CODES)


if __name__ == "__main__":
    unittest.main()
