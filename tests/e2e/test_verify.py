"""filedigest-verify, as shipped: a file checked against the result filedigest wrote for it, and
every way that check ends."""

import hashlib
import json
import os
import subprocess
import unittest

from harness import VERIFY_BINARY, WINDOWS, ScratchTestCase, error_line, run_tool, run_verify
from known_answers import DISPLAY_NAMES, display_name

CONTENT = b"the file whose digests are recorded\n" * 1000
VERSION = os.environ.get("FILEDIGEST_VERSION")


def stdout_text(text):
    """text as the program's standard output carries it to a pipe: its UTF-8 bytes as they are,
    line feeds alone, on every system."""
    return text.encode()


class VerifyTestCase(ScratchTestCase):

    def record(self, *options, content=CONTENT):
        """Writes content to in.bin and has filedigest record it in out.json with options."""
        self.write("in.bin", content)
        outcome = run_tool(["--input", "in.bin", "--output", "out", *options], self.dir)
        self.assertEqual(outcome.code, 0, outcome.stderr)
        return self.dir / "out.json"

    def digests(self, result):
        """The (display name, hex) pairs of a result document, in its order."""
        data = json.loads(result.read_text())["data"]
        members = data["Hashes"]["value"] if "Hashes" in data else [data]
        return [next(iter(member.items())) for member in members]


class Verifies(VerifyTestCase):

    def test_a_recorded_file_verifies_silently(self):
        cases = {
            "the default, one digest": [],
            "one named algorithm, upper case": ["--algorithms", "xxhash", "--case", "upper"],
            "two algorithms": ["--algorithms", "crc32,sha256"],
            "all eight, upper case": ["--algorithms", "all", "--case", "upper"],
        }
        for label, options in cases.items():
            for result_argument in ("out.json", "out"):
                with self.subTest(label, result=result_argument):
                    self.record(*options)
                    outcome = run_verify(["--input", "in.bin", "--result", result_argument],
                                         self.dir)
                    self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))

    def test_the_result_may_come_first(self):
        self.record("--algorithms", "sha3-256,crc64")
        outcome = run_verify(["--result", "out", "--input", "in.bin"], self.dir)
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))


class Differs(VerifyTestCase):

    def assert_differs(self, outcome, expected_pairs, file="in.bin"):
        """Exit 1, nothing on standard output, one line per (name, recorded, computed), each
        starting with the file's name."""
        self.assertEqual(outcome.code, 1, outcome.stderr)
        self.assertEqual(outcome.stdout, b"")
        lines = b"".join(
            error_line(f"{file}: {name} differs: recorded {recorded}, computed {computed}")
            for name, recorded, computed in expected_pairs)
        self.assertEqual(outcome.stderr, lines)

    def test_a_changed_byte_in_the_file_is_named_for_every_digest(self):
        for case in ("lower", "upper"):
            with self.subTest(case=case):
                result = self.record("--algorithms", "all", "--case", case)
                recorded = self.digests(result)
                changed = bytearray(CONTENT)
                changed[len(changed) // 2] ^= 1
                self.write("in.bin", bytes(changed))
                outcome = run_verify(["--input", "in.bin", "--result", "out"], self.dir)
                # What filedigest records for the changed file is what the check computed.
                self.record("--algorithms", "all", "--case", case, content=bytes(changed))
                now = self.digests(result)
                self.assertEqual([name for name, _ in recorded], DISPLAY_NAMES)
                self.assert_differs(outcome, [(name, old, new) for (name, old), (_, new)
                                              in zip(recorded, now)])
                sha256 = hashlib.sha256(bytes(changed)).hexdigest()
                self.assertEqual(now[0][1], sha256.upper() if case == "upper" else sha256)

    def test_a_tampered_digest_is_the_one_line(self):
        result = self.record("--algorithms", "crc32,sha256,crc64")
        digests = self.digests(result)
        sha256 = digests[0][1]
        tampered = ("0" if sha256[7] != "0" else "1").join((sha256[:7], sha256[8:]))
        result.write_bytes(result.read_bytes().replace(sha256.encode(), tampered.encode()))
        outcome = run_verify(["--input", "in.bin", "--result", "out.json"], self.dir)
        self.assert_differs(outcome, [(display_name("sha256"), tampered, sha256)])

    def test_a_result_for_another_file(self):
        other = hashlib.sha256(b"another file\n").hexdigest()
        self.record(content=b"another file\n")
        self.write("this.bin", CONTENT)
        outcome = run_verify(["--input", "this.bin", "--result", "out"], self.dir)
        self.assert_differs(outcome, [(display_name("sha256"), other,
                                       hashlib.sha256(CONTENT).hexdigest())], file="this.bin")

    def test_a_file_name_reaches_the_terminal_escaped(self):
        self.record("--algorithms", "crc32")
        names = {"a right-to-left override": ("in\u202efdp.bin", "in\\u{202E}fdp.bin")}
        if not WINDOWS:  # Windows names hold no control characters
            names["a title and a line feed"] = ("in\x1b]0;pwned\x07\nsecond line.bin",
                                                "in\\x1B]0;pwned\\x07\\nsecond line.bin")
        for label, (name, shown) in names.items():
            with self.subTest(label):
                self.write(name, b"other content\n")
                outcome = run_verify(["--input", name, "--result", "out"], self.dir)
                self.assertEqual(outcome.code, 1)
                self.assertTrue(outcome.stderr.startswith(f"{shown}: CRC32 differs: ".encode()),
                                outcome.stderr)
                self.assertEqual(outcome.stderr.count(b"\n"), 1, outcome.stderr)


class NotAResult(VerifyTestCase):

    def test_a_document_filedigest_would_not_write_ends_with_4_and_its_reason(self):
        good = {"result_schema": 1, "data": {"SHA-256": hashlib.sha256(CONTENT).hexdigest()}}
        compact = json.dumps(good, separators=(",", ":")) + "\n"
        cases = {
            "truncated": (compact[:40].encode(), "it is not JSON"),
            "foreign JSON": (json.dumps({"sha256": good["data"]["SHA-256"]}).encode(),
                             'the document has the unexpected key "sha256"'),
            "a checksum list": (f"{good['data']['SHA-256']}  in.bin\n".encode(),
                                "it is not JSON"),
            "a missing key": (b'{"result_schema":1}\n', 'the document has no key "data"'),
            "an extra key": (compact.replace("}}", '},"x":1}').encode(),
                             'the document has the unexpected key "x"'),
            "a short digest": (compact.replace(good["data"]["SHA-256"],
                                               good["data"]["SHA-256"][1:]).encode(),
                               'the value of "SHA-256" has 63 hex digits, not 64'),
            # What a text-mode transfer or an editor leaves, and where, counted from 1 as cmp does.
            "a blank": (compact.replace(":1,", ": 1,").encode(), "a blank at byte 18"),
            "CR LF": (compact.replace("\n", "\r\n").encode(), "a carriage return at byte 106"),
            "a byte order mark": (b"\xef\xbb\xbf" + compact.encode(),
                                  "a byte order mark at byte 1"),
            "two line feeds": (compact.encode() + b"\n", "a second line feed at byte 107"),
            "text after it": (compact.encode() + b"more\n", "text after the document at byte 107"),
            "empty": (b"", "the file is empty"),
        }
        self.write("in.bin", CONTENT)
        for label, (text, reason) in cases.items():
            with self.subTest(label):
                (self.dir / "bad.json").write_bytes(text)
                outcome = run_verify(["--input", "in.bin", "--result", "bad"], self.dir)
                self.assertEqual(outcome.code, 4)
                self.assertEqual(outcome.stdout, b"")
                self.assertTrue(outcome.stderr.startswith(b"bad.json: not a result document: "),
                                outcome.stderr)
                self.assertIn(reason.encode(), outcome.stderr)
                self.assertEqual(outcome.stderr.count(b"\n"), 1, outcome.stderr)

    def test_names_from_the_document_reach_the_terminal_escaped(self):
        self.write("in.bin", CONTENT)
        cases = {
            "a title and a clear screen": ("\\u001b]0;pwned\\u0007\\u001b[2J",
                                           "\\x1B]0;pwned\\x07\\x1B[2J"),
            "a line feed": ("SHA-256\\nCRC32", "SHA-256\\nCRC32"),
            "a NUL": ("a\\u0000b", "a\\x00b"),
            "a C1 control and a bidirectional override": ("\\u009b\\u202e", "\\u{009B}\\u{202E}"),
        }
        for label, (key, shown) in cases.items():
            with self.subTest(label):
                self.write("esc.json",
                           b'{"result_schema":1,"data":{"%s":"00"}}\n' % key.encode())
                outcome = run_verify(["--input", "in.bin", "--result", "esc"], self.dir)
                self.assertEqual((outcome.code, outcome.stdout), (4, b""))
                self.assertEqual(outcome.stderr, error_line(
                    f'esc.json: not a result document: "{shown}" is not an algorithm\'s name'))

    def test_a_missing_result(self):
        self.write("in.bin", CONTENT)
        outcome = run_verify(["--input", "in.bin", "--result", "missing"], self.dir)
        self.assertEqual((outcome.code, outcome.stdout), (4, b""))
        self.assert_system_failure(outcome.stderr, "Read result missing.json",
                                   "No such file or directory")


class InputNotHashed(VerifyTestCase):

    def test_a_missing_input_gets_filedigests_own_message(self):
        self.record("--algorithms", "crc32,sha512")
        (self.dir / "in.bin").unlink()
        expected = run_tool(["--input", "in.bin", "--output", "again"], self.dir)
        self.assertEqual(expected.code, 3)
        outcome = run_verify(["--input", "in.bin", "--result", "out"], self.dir)
        self.assertEqual((outcome.code, outcome.stdout), (3, b""))
        self.assertEqual(outcome.stderr, b"in.bin: " + expected.stderr)
        self.assert_system_failure(outcome.stderr, "in.bin: CreateFileW",
                                   "No such file or directory")


class CommandLine(ScratchTestCase):

    def test_a_wrong_command_line_ends_with_2_and_the_usage(self):
        usage = error_line("usage: filedigest-verify --input FILE --result RESULT")
        for args in ([], ["--input", "in.bin"], ["--input", "in.bin", "--output", "out"],
                     ["--input=in.bin", "--result=out"], ["--input", "a", "--input", "b"],
                     ["--input", "in.bin", "--result", "out", "--case", "upper"], ["-h"],
                     ["--version", "--help"]):
            with self.subTest(args=args):
                outcome = run_verify(args, self.dir)
                self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (2, b"", usage))

    def test_help_answers_on_standard_output(self):
        outcome = run_verify(["--help"], self.dir)
        self.assertEqual((outcome.code, outcome.stderr), (0, b""))
        self.assertTrue(outcome.stdout.startswith(
            stdout_text("usage: filedigest-verify --input FILE --result RESULT\n")))

    @unittest.skipUnless(VERSION, "FILEDIGEST_VERSION, the project's version, is not set")
    def test_version_is_the_projects(self):
        outcome = run_verify(["--version"], self.dir)
        self.assertEqual((outcome.code, outcome.stderr), (0, b""))
        self.assertEqual(outcome.stdout, stdout_text(f"filedigest-verify {VERSION}\n"))

    def test_an_answer_that_cannot_be_written_ends_with_5(self):
        cases = {
            "a full disk": (lambda: open("/dev/full", "wb"), None, "No space left on device"),
            "a closed standard output": (lambda: None, lambda: os.close(1), "Bad file descriptor"),
        }
        for question in ("--help", "--version"):
            for label, (standard_output, preexec_fn, reason) in cases.items():
                with self.subTest(question=question, standard_output=label):
                    stdout = standard_output()
                    try:
                        completed = subprocess.run(
                            [VERIFY_BINARY, question], cwd=self.dir, stdin=subprocess.DEVNULL,
                            stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")}, timeout=300)
                    finally:
                        if stdout:
                            stdout.close()
                    self.assertEqual(completed.returncode, 5, completed.stderr)
                    self.assert_system_failure(completed.stderr, "Write standard output", reason)


if __name__ == "__main__":
    unittest.main()
