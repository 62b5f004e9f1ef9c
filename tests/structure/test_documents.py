"""The pass's sizes as the documents state them, checked against the code's values: the block the
pass reads at a time, the depth of its ring and the size from which it uses threads. The build
writes the values from src/hashing/pass_parameters.h into pass_parameters.json, named by
FILEDIGEST_PASS_PARAMETERS. Every sentence of the forms below is checked wherever it stands, so a
copy that drifts from the code fails here."""

import json
import os
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCUMENTS = ["README.md", "ARCHITECTURE.md", "docs/filedigest.1", "bench/RESULTS.md",
             *sorted(str(path.relative_to(ROOT)) for path in (ROOT / "docs").rglob("*.md"))]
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
        (re.compile(rf"\bring of {COUNT}\b"), 1),
        (re.compile(rf"\bup to the {COUNT} (?:in the ring|blocks of the ring)"), 1),
        (re.compile(rf"\bat most {COUNT} (?:\d+ MiB )?blocks\b"), 1),
    ],
    "min_parallel_size": [
        (re.compile(r"\bfile of (\d+) MiB or more\b"), MIB),
    ],
}


def parameters():
    return json.loads(pathlib.Path(os.environ["FILEDIGEST_PASS_PARAMETERS"]).read_text())


def number(text):
    return int(text) if text.isdigit() else WORDS[text]


def flowing(text):
    """The text with its line breaks (Markdown's or roff's) read as spaces."""
    return re.sub(r"\s+", " ", text)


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


if __name__ == "__main__":
    unittest.main()
