"""Which command lines filedigest accepts, and what it does with the ones it refuses."""

import hashlib
import json
import unittest
import zlib
from pathlib import Path

from harness import WINDOWS, ScratchTestCase, run_tool
from known_answers import DISPLAY_NAMES, display_name

CONTENT = b"command line test input\n"
SHA256 = display_name("sha256")
CRC32 = display_name("crc32")


def document(*pairs):
    """The expected one-line result for (key, hex value) pairs, in the given order."""
    if len(pairs) == 1:
        data = dict(pairs)
    else:
        data = {"Hashes": {"value": [{key: value} for key, value in pairs]}}
    text = json.dumps({"result_schema": 1, "data": data}, separators=(",", ":"))
    return text.encode("ascii") + b"\n"


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def crc32_hex(data):
    return "%08x" % zlib.crc32(data)


def tree(directory):
    """Every file and directory below directory, with the bytes of each file."""
    return {str(p.relative_to(directory)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(directory.rglob("*"))}


# Every one of these ends with exit code 2 and silence, whether or not in.bin exists; the option
# parser's unit tests read the same file.
REJECTED = json.loads(
    (Path(__file__).resolve().parent.parent / "data" / "rejected_command_lines.json").read_text()
)["rejected"]


class RejectedCommandLines(ScratchTestCase):

    def test_rejected_silently_and_nothing_created(self):
        for input_present in (True, False):
            for label, args in REJECTED.items():
                with self.subTest(label, input_present=input_present):
                    cwd = self.dir / label.replace(" ", "-") / str(input_present)
                    cwd.mkdir(parents=True)
                    if input_present:
                        (cwd / "in.bin").write_bytes(CONTENT)
                    before = tree(cwd)
                    outcome = run_tool(args, cwd)
                    self.assertEqual(outcome.code, 2)
                    self.assertEqual(outcome.stdout, b"")
                    self.assertEqual(outcome.stderr, b"")
                    self.assertEqual(tree(cwd), before)


class AcceptedCommandLines(ScratchTestCase):

    def test_accepted_forms(self):
        cases = {
            "the two required pairs":
                (["--input", "in.bin", "--output", "out"],
                 document((SHA256, sha256_hex(CONTENT)))),
            "output, case, input":
                (["--output", "out", "--case", "upper", "--input", "in.bin"],
                 document((SHA256, sha256_hex(CONTENT).upper()))),
            "algorithms first, all four pairs":
                (["--algorithms", "crc32", "--case", "lower",
                  "--output", "out", "--input", "in.bin"],
                 document((CRC32, crc32_hex(CONTENT)))),
            "name in capitals":
                (["--input", "in.bin", "--output", "out", "--algorithms", "CRC32"],
                 document((CRC32, crc32_hex(CONTENT)))),
            "name in mixed case with blank and tab around":
                (["--input", "in.bin", "--output", "out", "--algorithms", " Crc32\t"],
                 document((CRC32, crc32_hex(CONTENT)))),
            "same name twice":
                (["--input", "in.bin", "--output", "out", "--algorithms", "crc32,CRC32"],
                 document((CRC32, crc32_hex(CONTENT)))),
            "names out of order":
                (["--input", "in.bin", "--output", "out", "--algorithms", "sha384,crc32"],
                 document((CRC32, crc32_hex(CONTENT)),
                          (display_name("sha384"), hashlib.sha384(CONTENT).hexdigest()))),
            "SHA3-256 in capitals":
                (["--input", "in.bin", "--output", "out", "--algorithms", "SHA3-256"],
                 document((display_name("sha3-256"), hashlib.sha3_256(CONTENT).hexdigest()))),
        }
        for label, (args, expected) in cases.items():
            with self.subTest(label):
                cwd = self.dir / label.replace(" ", "-")
                cwd.mkdir()
                (cwd / "in.bin").write_bytes(CONTENT)
                outcome = run_tool(args, cwd)
                self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
                self.assertEqual(tree(cwd), {"in.bin": CONTENT, "out.json": expected})

    def test_all_in_any_letter_case(self):
        self.write("in.bin", CONTENT)
        for value in ("all", "ALL", " All\t"):
            with self.subTest(value=value):
                outcome = run_tool(["--input", "in.bin", "--output", "out",
                                    "--algorithms", value], self.dir)
                self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
                text = (self.dir / "out.json").read_bytes()
                keys = [next(iter(element))
                        for element in json.loads(text)["data"]["Hashes"]["value"]]
                self.assertEqual(keys, DISPLAY_NAMES)

    def test_value_that_looks_like_an_option_is_taken_as_a_value(self):
        self.write("--output", CONTENT)
        outcome = run_tool(["--input", "--output", "--output", "c"], self.dir)
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
        self.assertEqual(tree(self.dir), {
            "--output": CONTENT,
            "c.json": document((SHA256, sha256_hex(CONTENT))),
        })


class MissingInput(ScratchTestCase):

    def test_missing_input_leaves_existing_results_alone(self):
        self.write("res.json", b"earlier result, with the ending\n")
        self.write("res", b"earlier result, without the ending\n")
        before = tree(self.dir)
        for output in ("res", "res.json"):
            for algorithms in ([], ["--algorithms", "all"]):
                with self.subTest(output=output, algorithms=algorithms):
                    outcome = run_tool(["--input", "absent.bin", "--output", output, *algorithms],
                                       self.dir)
                    self.assertEqual(outcome.code, 3)
                    self.assertEqual(outcome.stdout, b"")
                    self.assert_system_failure(outcome.stderr, "CreateFileW",
                                               "No such file or directory")
                    self.assertEqual(tree(self.dir), before)

    def test_directory_as_input(self):
        # Linux opens a directory for reading and fails at the first read; Windows refuses to open
        # it without the flag for directories.
        (self.dir / "folder").mkdir()
        outcome = run_tool(["--input", "folder", "--output", "res"], self.dir)
        self.assertEqual((outcome.code, outcome.stdout), (3, b""))
        self.assert_system_failure(outcome.stderr, "CreateFileW" if WINDOWS else "ReadFile",
                                   "Is a directory")
        self.assertEqual(tree(self.dir), {"folder": None})

    def test_names_are_checked_before_the_input_is_opened(self):
        outcome = run_tool(["--input", "absent.bin", "--output", "res",
                            "--algorithms", "crc32,whirlpool"], self.dir)
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (2, b"", b""))
        self.assertEqual(tree(self.dir), {})


if __name__ == "__main__":
    unittest.main()
