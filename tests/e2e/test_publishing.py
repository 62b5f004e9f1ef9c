"""Where filedigest puts its result file, and how it replaces what was there."""

import os
import stat
import subprocess
import unittest
import zlib

from harness import (WINDOWS, ScratchTestCase, error_line, linux_only, run_tool,
                     windows_only, wine_root_drive)

CONTENT = b"publishing test input\n"
DOCUMENT = b'{"result_schema":1,"data":{"CRC32":"%08x"}}\n' % zlib.crc32(CONTENT)
CRC32 = ["--algorithms", "crc32"]
SUCCESS = (0, b"", b"")


def tree(directory):
    """Every entry below directory: file bytes, a link's target, or None for a directory."""
    entries = {}
    for path in sorted(directory.rglob("*")):
        name = str(path.relative_to(directory))
        if path.is_symlink():
            entries[name] = ("link", os.readlink(path))
        elif path.is_file():
            entries[name] = path.read_bytes()
        else:
            entries[name] = None
    return entries


class FinalPath(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.input = self.write("in.bin", CONTENT)

    def assert_published(self, outcome, path, leftover_dirs=()):
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), SUCCESS)
        self.assertEqual(path.read_bytes(), DOCUMENT)
        self.assertEqual(path.stat().st_size, len(DOCUMENT))
        for directory in (path.parent, *leftover_dirs):
            self.assertEqual(self.leftovers(directory), [])

    def test_json_ending(self):
        cases = [
            ("out", "out.json"),
            ("out.json", "out.json"),
            ("out.JSON", "out.JSON"),
            ("OUT.Json", "OUT.Json"),
            ("out.json.txt", "out.json.txt.json"),
            ("out.jso", "out.jso.json"),
            ("json", "json.json"),
            (".json", ".json"),
            ("sub/", "sub/.json"),
        ]
        for output, final in cases:
            with self.subTest(output=output):
                cwd = self.dir / ("case-" + output.replace("/", "_"))
                (cwd / final).parent.mkdir(parents=True, exist_ok=True)
                outcome = run_tool(["--input", str(self.input), "--output", output, *CRC32], cwd)
                self.assert_published(outcome, cwd / final, leftover_dirs=[cwd])
                self.assertEqual([str(p.relative_to(cwd)) for p in cwd.rglob("*") if p.is_file()],
                                 [final])

    def test_directories(self):
        absolute = self.dir / "abs" / "dir"
        cases = [
            ("no directory part", "out", "out.json"),
            ("nested relative directory", "results/2024/out", "results/2024/out.json"),
            ("doubled separator", "results//out", "results/out.json"),
            ("dot segments", "./results/../results/out", "results/out.json"),
            ("absolute path", str(absolute / "out"), str(absolute / "out.json")),
        ]
        for label, output, final in cases:
            with self.subTest(label):
                cwd = self.dir / "cwd" / label.replace(" ", "-")
                cwd.mkdir(parents=True)
                final_path = cwd / final
                final_path.parent.mkdir(parents=True, exist_ok=True)
                outcome = run_tool(["--input", str(self.input), "--output", output, *CRC32], cwd)
                self.assert_published(outcome, final_path, leftover_dirs=[cwd])
                final_path.unlink()

    def test_existing_result_replaced(self):
        self.write("out.json", b"an earlier, longer result that must not survive in any part\n")
        outcome = run_tool(["--input", "in.bin", "--output", "out", *CRC32], self.dir)
        self.assert_published(outcome, self.dir / "out.json")
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.bin", "out.json"])

    def test_symlink_at_final_path_is_replaced_not_followed(self):
        target = self.write("target.txt", b"the link's target\n")
        (self.dir / "out.json").symlink_to("target.txt")
        outcome = run_tool(["--input", "in.bin", "--output", "out", *CRC32], self.dir)
        self.assert_published(outcome, self.dir / "out.json")
        self.assertFalse((self.dir / "out.json").is_symlink())
        self.assertTrue(stat.S_ISREG((self.dir / "out.json").lstat().st_mode))
        self.assertEqual(target.read_bytes(), b"the link's target\n")

    @linux_only("a backslash separates directories on Windows (test_windows_paths)")
    def test_backslash_is_an_ordinary_character(self):
        outcome = run_tool(["--input", "in.bin", "--output", "a\\b", *CRC32], self.dir)
        self.assert_published(outcome, self.dir / "a\\b.json")
        self.assertEqual(sorted(os.listdir(self.dir)), ["a\\b.json", "in.bin"])

    def test_names_beyond_ascii(self):
        # Reach the system unchanged: as bytes on Linux, through UTF-16 and back on Windows.
        (self.dir / "in.bin").rename(self.dir / "dätä €😀.bin")
        outcome = run_tool(["--input", "dätä €😀.bin", "--output", "résumé 😀", *CRC32], self.dir)
        self.assert_published(outcome, self.dir / "résumé 😀.json")
        self.assertEqual(sorted(os.listdir(self.dir)), ["dätä €😀.bin", "résumé 😀.json"])

    @windows_only("a backslash is an ordinary character on Linux, and there are no drives")
    def test_windows_paths(self):
        # Both separators, and the roots of Windows: a rooted path takes the current drive, a
        # drive-relative one ("Z:out") the current directory of that drive, which is where Wine
        # starts the tool when the drive shows "/".
        drive = wine_root_drive()
        rooted = str(self.dir / "abs" / "dir").replace("/", "\\")
        cases = [
            ("backslash", "sub\\out", "sub/out.json"),
            ("slash", "sub/out", "sub/out.json"),
            ("both separators", "sub\\deeper/out", "sub/deeper/out.json"),
            ("doubled backslash", "sub\\\\out", "sub/out.json"),
            ("trailing backslash", "sub\\", "sub/.json"),
            ("dot segments", ".\\sub\\..\\sub\\out", "sub/out.json"),
            ("rooted, with backslashes", rooted + "\\out", str(self.dir / "abs/dir/out.json")),
            ("drive-relative", "{drive}:out", "out.json"),
            ("drive-relative with a directory", "{drive}:sub\\out", "sub/out.json"),
            ("drive and root", "{drive}:" + rooted + "\\out", str(self.dir / "abs/dir/out.json")),
        ]
        for label, output, final in cases:
            with self.subTest(label, output=output):
                if "{drive}" in output and drive is None:
                    self.skipTest("no drive of the Wine prefix shows /")
                cwd = self.dir / "cwd" / label.replace(" ", "-")
                final_path = cwd / final
                final_path.parent.mkdir(parents=True, exist_ok=True)
                (cwd / "sub").mkdir(parents=True, exist_ok=True)
                outcome = run_tool(["--input", str(self.input),
                                    "--output", output.format(drive=drive), *CRC32], cwd)
                self.assert_published(outcome, final_path, leftover_dirs=[cwd, cwd / "sub"])
                final_path.unlink()
                self.assertEqual([p for p in self.dir.rglob("*") if p.is_file()], [self.input])

    @linux_only("Windows names are UTF-16, and Wine converts arguments from UTF-8")
    def test_names_that_are_not_utf8(self):
        os.rename(self.dir / "in.bin", os.path.join(os.fsencode(self.dir), b"\xff"))
        outcome = run_tool([b"--input", b"\xff", b"--output", b"\xff", b"--algorithms", b"crc32"],
                           self.dir)
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), SUCCESS)
        self.assertEqual(sorted(os.listdir(os.fsencode(self.dir))), [b"\xff", b"\xff.json"])
        with open(os.path.join(os.fsencode(self.dir), b"\xff.json"), "rb") as result:
            self.assertEqual(result.read(), DOCUMENT)

    @linux_only("no umask on Windows")
    def test_permission_bits_follow_the_umask(self):
        for mask in (0o022, 0o077):
            with self.subTest(umask=oct(mask)):
                outcome = run_tool(["--input", "in.bin", "--output", "out", *CRC32], self.dir,
                                   preexec_fn=lambda mask=mask: os.umask(mask))
                self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), SUCCESS)
                result = self.dir / "out.json"
                self.assertEqual(stat.S_IMODE(result.stat().st_mode), 0o666 & ~mask)
                result.unlink()


class OutputNamesTheInput(ScratchTestCase):
    """An output that reaches the input: refused where the move would take the input's only name,
    and with it the input's content; published as ever where the input keeps a name of its own."""

    REFUSED = (4, b"", error_line("output file is the input file"))

    def symbolic_link_to_the_input(self, link):
        if WINDOWS:
            # Windows opens the link itself (a reparse point). Wine makes none (mklink creates
            # nothing) and shows a host's symbolic link as the file it points to, which the
            # program then refuses as the input's only name: nothing is lost, but it is not the
            # case under test.
            self.skipTest("Wine makes no symbolic link, and shows a host's as its target")
        link.symlink_to("in.json")

    def test_only_the_inputs_only_name_is_refused(self):
        input_content = b'{"important":true}\n'
        document = b'{"result_schema":1,"data":{"CRC32":"%08x"}}\n' % zlib.crc32(input_content)
        cases = [
            # label, --output, a second name made for the input (or None), refused
            ("the same name", "in.json", None, True),
            ("the same name, .json added", "in", None, True),
            # One file on Windows; on Linux another name, published beside the input.
            ("the name in other letter cases", "IN.Json", None, WINDOWS),
            ("a hard link", "hard.json", lambda link: os.link(link.parent / "in.json", link),
             False),
            ("a symbolic link", "soft.json", self.symbolic_link_to_the_input, False),
        ]
        for label, output, make_name, refused in cases:
            with self.subTest(label):
                cwd = self.dir / label.replace(" ", "-").replace(",", "")
                cwd.mkdir()
                (cwd / "in.json").write_bytes(input_content)
                if make_name:
                    make_name(cwd / output)
                before = tree(cwd)
                outcome = run_tool(["--input", "in.json", "--output", output, *CRC32], cwd)
                self.assertEqual((cwd / "in.json").read_bytes(), input_content)
                self.assertEqual(self.leftovers(cwd), [])
                if refused:
                    self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), self.REFUSED)
                    self.assertEqual(tree(cwd), before)
                else:
                    self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), SUCCESS)
                    self.assertFalse((cwd / output).is_symlink())
                    self.assertEqual((cwd / output).read_bytes(), document)


class NotPublished(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.write("in.bin", CONTENT)

    def test_output_directory_missing(self):
        outputs = ["missing/out", "missing/deeper/out.json", str(self.dir / "missing" / "out")]
        if WINDOWS:
            outputs += ["missing\\out", "missing\\deeper/out.json"]
        for output in outputs:
            with self.subTest(output=output):
                outcome = run_tool(["--input", "in.bin", "--output", output, *CRC32], self.dir)
                self.assertEqual(outcome.code, 4)
                self.assertEqual(outcome.stdout, b"")
                self.assertEqual(outcome.stderr,
                                 error_line("failed to create temporary output file"))
                self.assertEqual(tree(self.dir), {"in.bin": CONTENT})

    def test_final_path_is_a_directory(self):
        self.write("out.json/inside.txt", b"kept\n")
        before = tree(self.dir)
        for output in ("out", "out.json"):
            with self.subTest(output=output):
                outcome = run_tool(["--input", "in.bin", "--output", output, *CRC32], self.dir)
                self.assertEqual(outcome.code, 4)
                self.assertEqual(outcome.stdout, b"")
                self.assert_system_failure(outcome.stderr, "Publish output", "Is a directory")
                self.assertEqual(tree(self.dir), before)
                self.assertEqual(self.leftovers(), [])

    @linux_only("mode bits, and running as 'nobody'")
    def test_directory_without_the_needed_rights(self):
        preexec_fn = self.as_nobody_when_root()
        if preexec_fn:
            self.dir.chmod(0o755)
            (self.dir / "in.bin").chmod(0o644)
        # A directory that can be written but not read can take the temporary file, but cannot be
        # flushed after the move: that must stop the publication before the old result is replaced.
        cases = [
            (0o555, b"failed to create temporary output file\n"),
            (0o333, b"Publish output failed: Permission denied\n"),
        ]
        for mode, message in cases:
            with self.subTest(mode=oct(mode)):
                locked = self.dir / "locked"
                locked.mkdir()
                (locked / "out.json").write_bytes(b"earlier result\n")
                locked.chmod(mode)
                try:
                    before = tree(self.dir)
                    try:
                        outcome = run_tool(["--input", "in.bin", "--output", "locked/out", *CRC32],
                                           self.dir, preexec_fn=preexec_fn)
                    except subprocess.SubprocessError as error:
                        self.skipTest(f"could not run the tool without write access: {error}")
                    self.assertEqual((outcome.code, outcome.stdout, outcome.stderr),
                                     (4, b"", message))
                    self.assertEqual(tree(self.dir), before)
                finally:
                    locked.chmod(0o755)
                    (locked / "out.json").unlink()
                    locked.rmdir()

if __name__ == "__main__":
    unittest.main()
