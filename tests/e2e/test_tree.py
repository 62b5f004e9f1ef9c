# SPDX-License-Identifier: Apache-2.0
"""filedigest-tree, the shipped program: a tree recorded into one manifest and checked against it,
the collision the per-file recipes had, the odd members a tree holds, a hostile manifest, and a
publication that a full disk or a signal interrupts."""

import json
import os
import resource
import shutil
import signal
import time

import manifest_schema
from harness import (WINDOWS, ScratchTestCase, linux_only, run_tool, run_tree, start_tree,
                     temporary_files, windows_only)
from syscall_hold import terminate_at_first_flush

MANIFEST_HEAD = b'{"manifest_schema":1,"algorithms":["SHA-256"],"case":"lower","entries":['
SHA256_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


def text_lines(output):
    """Standard output as lines; the Windows runtime writes every line feed as CR LF."""
    return (output.replace(b"\r\n", b"\n") if WINDOWS else output).decode().splitlines()


def error_lines(output):
    return text_lines(output)


def entries(manifest):
    """The manifest's entries by path (escaped paths as they are stored)."""
    document = json.loads(manifest.read_bytes())
    return {entry.get("path", entry.get("escaped_path")): entry for entry in document["entries"]}


class TreeCase(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.root = self.dir / "data"
        self.root.mkdir()

    def record(self, *extra, manifest="m.json", root="data"):
        return run_tree(["record", "--root", root, "--manifest", manifest, *extra], self.dir)

    def check(self, *extra, manifest="m.json", root="data"):
        return run_tree(["check", "--root", root, "--manifest", manifest, *extra], self.dir)

    def assert_recorded(self, outcome):
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))


class CommandLine(TreeCase):

    def test_help_version_and_refusals(self):
        outcome = run_tree(["--help"], self.dir)
        self.assertEqual(outcome.code, 0)
        self.assertIn("filedigest-tree record --root DIR --manifest FILE",
                      text_lines(outcome.stdout)[0])
        outcome = run_tree(["--version"], self.dir)
        self.assertEqual(text_lines(outcome.stdout),
                         [f"filedigest-tree {os.environ['FILEDIGEST_VERSION']}"])
        for args in (["record", "--root", "data"], ["check", "--root", "data", "--manifest", "m",
                                                     "--case", "upper"],
                     ["record", "--root", "data", "--manifest", "m", "--algorithms", "md5"],
                     ["record", "--root", "data", "--manifest", "m", "--results", "r"]):
            with self.subTest(args=args):
                outcome = run_tree(args, self.dir)
                self.assertEqual((outcome.code, outcome.stdout), (2, b""))
                self.assertTrue(error_lines(outcome.stderr)[0].startswith("usage: filedigest-tree"))
        self.assertFalse((self.dir / "m").exists())


class RecordAndCheck(TreeCase):

    def test_notes_and_notes_json_stay_two_files(self):
        # The per-file recipes mapped both to one result; a manifest keeps each under its own path.
        (self.root / "notes").write_bytes(b"original notes\n")
        (self.root / "notes.json").write_bytes(b'{"v":1}\n')
        self.assert_recorded(self.record())
        self.assertEqual(sorted(entries(self.dir / "m.json")), ["notes", "notes.json"])
        outcome = self.check()
        self.assertEqual((outcome.code, outcome.stdout), (0, b""))
        self.assertEqual(error_lines(outcome.stderr),
                         ["2 as recorded, 0 changed, 0 missing, 0 added, 0 moved, 0 unreadable, "
                          "0 unrecorded"])
        shutil.copyfile(self.root / "notes.json", self.root / "notes")
        outcome = self.check()
        self.assertEqual(outcome.code, 1)
        self.assertEqual(text_lines(outcome.stdout), [
            "changed\tnotes\tSHA-256 differs: recorded "
            "a5043fcdf99dda638f5568737abe8e836922c6dd627feb3d7ce6d8d3649dae90, computed "
            "2b4248702881de2f5638efe96b233de1c0dd9be5dd24ec35ad030d6b06aede9a"])
        self.assertEqual(self.check("--quiet"), type(outcome)(1, b"", b""))

    def test_each_file_as_filedigest_records_it(self):
        for name, data in (("abc", b"abc"), ("empty", b""), ("sub/deeper/block", bytes(70000))):
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        for algorithms, case in (("sha256", "lower"), ("all", "upper"), ("crc32,blake3", "lower")):
            with self.subTest(algorithms=algorithms, case=case):
                self.assert_recorded(self.record("--algorithms", algorithms, "--case", case))
                recorded = entries(self.dir / "m.json")
                self.assertEqual(sorted(recorded), ["abc", "empty", "sub/deeper/block"])
                for name, entry in recorded.items():
                    outcome = run_tool(["--input", f"data/{name}", "--output", "one",
                                        "--algorithms", algorithms, "--case", case], self.dir)
                    self.assertEqual(outcome.code, 0, outcome.stderr)
                    document = json.loads((self.dir / "one.json").read_bytes())
                    self.assertEqual(entry["data"], document["data"], name)
                    self.assertEqual(entry["size"], (self.root / name).stat().st_size)
                self.assertEqual(self.check().code, 0)
        self.assertEqual(recorded["abc"]["data"]["Hashes"]["value"][0], {"CRC32": "352441c2"})
        self.assertEqual(temporary_files(self.dir), [])

    def test_moved_file_and_a_copy_under_another_root(self):
        (self.root / "a").mkdir()
        (self.root / "a" / "abc").write_bytes(b"abc")
        (self.root / "other").write_bytes(b"other")
        self.assert_recorded(self.record())
        shutil.copytree(self.root, self.dir / "copy")
        outcome = self.check(root="copy")
        self.assertEqual((outcome.code, outcome.stdout), (0, b""))
        (self.dir / "copy" / "a" / "abc").rename(self.dir / "copy" / "abc-moved")
        (self.dir / "copy" / "other").unlink()
        (self.dir / "copy" / "new").write_bytes(b"new")
        outcome = self.check(root="copy")
        self.assertEqual(outcome.code, 1)
        self.assertEqual(text_lines(outcome.stdout),
                         ["moved\ta/abc\tabc-moved", "added\tnew", "missing\tother"])
        self.assertEqual(error_lines(outcome.stderr),
                         ["0 as recorded, 0 changed, 1 missing, 1 added, 1 moved, 0 unreadable, "
                          "0 unrecorded"])
        # The tree that was recorded is untouched.
        self.assertEqual(self.check().code, 0)

    def test_a_manifest_inside_the_tree_is_left_out(self):
        (self.root / "abc").write_bytes(b"abc")
        outcome = self.record(manifest="data/m.json")
        self.assertEqual((outcome.code, outcome.stdout), (0, b""))
        self.assertEqual(error_lines(outcome.stderr),
                         ["The manifest is inside the tree and left out: m.json"])
        self.assertEqual(list(entries(self.root / "m.json")), ["abc"])
        outcome = self.check(manifest="data/m.json")
        self.assertEqual((outcome.code, outcome.stdout), (0, b""))
        self.assertEqual(error_lines(outcome.stderr)[0],
                         "The manifest is inside the tree and left out: m.json")

    def test_manifests_pass_both_schema_validators(self):
        (self.root / "abc").write_bytes(b"abc")
        if not WINDOWS:
            # Wine lists such a Linux name but cannot open it.
            (self.root / "line\nfeed").write_bytes(b"x")
        written = []
        for algorithms in ("sha256", "sha256,crc32", "all"):
            for case in ("lower", "upper"):
                self.assert_recorded(self.record("--algorithms", algorithms, "--case", case))
                written.append((self.dir / "m.json").read_bytes())
        self.assertEqual(manifest_schema.verdicts(written), [("valid", "valid")] * len(written))


class List(TreeCase):

    def setUp(self):
        super().setUp()
        for name in ("a", "b", "sub/c", "unlisted"):
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            (self.root / name).write_bytes(name.encode())

    def test_only_the_listed_paths_count(self):
        (self.dir / "list").write_bytes(b"sub/c\0a\0b\0")
        self.assert_recorded(self.record("--list", "list"))
        self.assertEqual(list(entries(self.dir / "m.json")), ["a", "b", "sub/c"])
        (self.root / "b").unlink()
        (self.root / "new").write_bytes(b"new")
        (self.root / "unlisted").write_bytes(b"changed")
        outcome = self.check("--list", "list")
        self.assertEqual(outcome.code, 1)
        # Neither the unlisted change nor the unlisted new file counts.
        self.assertEqual(text_lines(outcome.stdout), ["missing\tb"])
        # A listed path recorded as missing is a failure of the record.
        outcome = self.record("--list", "list", manifest="m2.json")
        self.assertEqual(outcome.code, 3)
        self.assertTrue(error_lines(outcome.stderr)[0].startswith(
            "b: Read file metadata failed: "), outcome.stderr)
        self.assertIn("failure", entries(self.dir / "m2.json")["b"])

    def test_refused_lists(self):
        cases = [
            ("outside", b"a\0../x\0", 'list: path 2 ("../x") leaves the root through ".."'),
            ("absolute", b"/etc/passwd", 'list: path 1 ("/etc/passwd") is absolute'),
            ("twice", b"a\0b\0a\0", 'list: path 1 ("a") is given twice'),
            ("empty", b"a\0\0b", 'list: path 2 ("") is empty'),
        ]
        for label, listing, message in cases:
            for action in ("record", "check"):
                with self.subTest(label, action=action):
                    (self.dir / "list").write_bytes(listing)
                    outcome = run_tree([action, "--root", "data", "--manifest", "m.json",
                                        "--list", "list"], self.dir)
                    self.assertEqual((outcome.code, outcome.stdout), (2, b""))
                    self.assertEqual(error_lines(outcome.stderr), [message])
                    self.assertFalse((self.dir / "m.json").exists())

    @linux_only("Wine shows links as what they point to")
    def test_a_listed_path_through_a_link_is_not_followed(self):
        outside = self.dir / "outside"
        outside.mkdir()
        (outside / "secret").write_bytes(b"secret")
        (self.root / "out").symlink_to(outside)
        (self.dir / "list").write_bytes(b"a\0out/secret\0out\0")
        outcome = self.record("--list", "list")
        self.assertEqual(outcome.code, 3)
        self.assertEqual(entries(self.dir / "m.json")["out/secret"], {
            "path": "out/secret",
            "failure": "Read file metadata failed: Too many levels of symbolic links"})
        self.assertEqual(entries(self.dir / "m.json")["out"], {"path": "out", "type": "link"})


class Update(TreeCase):

    def write_at(self, name, data, when):
        path = self.root / name
        path.write_bytes(data)
        os.utime(path, ns=(when, when))

    def test_carries_over_only_what_size_and_time_vouch_for(self):
        long_ago = time.time_ns() - 3600 * 10**9
        for name in ("kept", "rewritten", "grown"):
            self.write_at(name, b"old!", long_ago)
        self.write_at("fresh", b"old!", time.time_ns())  # written as the record starts
        self.assert_recorded(self.record())
        before = entries(self.dir / "m.json")
        # Same size, and the old time put back: the change check cannot see it (its stated limit).
        self.write_at("rewritten", b"new!", long_ago)
        self.write_at("grown", b"old!!", long_ago)
        # Same size and time too, but last written within the margin before the earlier record
        # began: hashed again.
        self.write_at("fresh", b"new!", before["fresh"]["modified"][0] * 10**9
                      + before["fresh"]["modified"][1])
        (self.root / "added").write_bytes(b"added")
        outcome = self.record("--update", "m.json", manifest="m2.json")
        self.assert_recorded(outcome)
        after = entries(self.dir / "m2.json")
        self.assertEqual(sorted(after), ["added", "fresh", "grown", "kept", "rewritten"])
        self.assertEqual(after["kept"], before["kept"])
        self.assertEqual(after["rewritten"], before["rewritten"])
        self.assertNotEqual(after["grown"]["data"], before["grown"]["data"])
        self.assertNotEqual(after["fresh"]["data"], before["fresh"]["data"])
        # A full record sees the rewrite, and so does a check.
        self.assert_recorded(self.record(manifest="m3.json"))
        self.assertNotEqual(entries(self.dir / "m3.json")["rewritten"], before["rewritten"])
        self.assertEqual(text_lines(self.check(manifest="m2.json").stdout),
                         ["changed\trewritten\tSHA-256 differs: recorded "
                          f"{before['rewritten']['data']['SHA-256']}, computed "
                          f"{entries(self.dir / 'm3.json')['rewritten']['data']['SHA-256']}"])

    def test_the_earlier_manifest_files_own_time_stands_for_its_record(self):
        long_ago = time.time_ns() - 3600 * 10**9
        self.write_at("abc", b"abc", long_ago)
        self.assert_recorded(self.record())
        before = entries(self.dir / "m.json")
        # A same-size rewrite that keeps the time: only the margin before the manifest's own
        # modification time decides whether it is hashed again.
        self.write_at("abc", b"xyz", long_ago)
        for seconds_after, hashed_again in ((1, True), (3, False)):
            with self.subTest(seconds_after=seconds_after):
                written = long_ago + seconds_after * 10**9
                os.utime(self.dir / "m.json", ns=(written, written))
                self.assert_recorded(self.record("--update", "m.json", manifest="m2.json"))
                after = entries(self.dir / "m2.json")["abc"]
                self.assertEqual(after != before["abc"], hashed_again)

    def test_other_algorithms_or_a_bad_manifest(self):
        long_ago = time.time_ns() - 3600 * 10**9
        self.write_at("abc", b"abc", long_ago)
        self.assert_recorded(self.record())
        self.write_at("abc", b"xyz", long_ago)
        # Digests of other algorithms cannot be carried over: every file is hashed.
        self.assert_recorded(self.record("--update", "m.json", "--algorithms", "sha256,crc32",
                                         manifest="m2.json"))
        self.assertEqual(entries(self.dir / "m2.json")["abc"]["data"]["Hashes"]["value"][1],
                         {"CRC32": "eb8eba67"})  # zlib.crc32(b"xyz")
        (self.dir / "bad.json").write_bytes(
            MANIFEST_HEAD + b'\n{"path":"../x","type":"link"}\n]}\n')
        outcome = self.record("--update", "bad.json", manifest="m3.json")
        self.assertEqual((outcome.code, outcome.stdout), (4, b""))
        self.assertIn('bad.json: not a manifest: line 2: the path "../x" leaves the root',
                      error_lines(outcome.stderr)[0])
        self.assertFalse((self.dir / "m3.json").exists())


@linux_only("Wine shows links as what they point to and makes no FIFO; names are UTF-16 there")
class OddMembers(TreeCase):

    def test_links_loops_fifos_and_names_of_any_bytes(self):
        outside = self.dir / "outside"
        outside.mkdir()
        (outside / "secret").write_bytes(b"not ours")
        (self.root / "abc").write_bytes(b"abc")
        (self.root / "to-abc").symlink_to("abc")
        (self.root / "loop").symlink_to(".")
        (self.root / "out").symlink_to(outside)
        (self.root / "dangling").symlink_to("nowhere")
        os.mkfifo(self.root / "fifo")
        os.mkfifo(self.root / "sub-fifo", 0o600)
        (self.root / b"bad\xff".decode(errors="surrogateescape")).write_bytes(b"abc")
        (self.root / "line\nfeed").write_bytes(b"abc")
        (self.root / "back\\slash").write_bytes(b"abc")
        # A FIFO opened would block the run: it must end by itself.
        self.assert_recorded(self.record())
        recorded = entries(self.dir / "m.json")
        self.assertEqual(recorded, {
            "abc": recorded["abc"], "back\\slash": recorded["back\\slash"],
            "bad\\xFF": recorded["bad\\xFF"], "line\nfeed": recorded["line\nfeed"],
            "to-abc": {"path": "to-abc", "type": "link"}, "loop": {"path": "loop", "type": "link"},
            "out": {"path": "out", "type": "link"},
            "dangling": {"path": "dangling", "type": "link"},
            "fifo": {"path": "fifo", "type": "special"},
            "sub-fifo": {"path": "sub-fifo", "type": "special"}})
        for name in ("abc", "back\\slash", "bad\\xFF", "line\nfeed"):
            self.assertEqual(recorded[name]["data"], {"SHA-256": SHA256_ABC})
        # Sorted by the bytes of the names, the escaped one by its own bytes.
        self.assertEqual(list(recorded), ["abc", "back\\slash", "bad\\xFF", "dangling", "fifo",
                                          "line\nfeed", "loop", "out", "sub-fifo", "to-abc"])
        self.assertEqual(self.check().code, 0)
        (self.root / b"bad\xff".decode(errors="surrogateescape")).write_bytes(b"changed")
        outcome = self.check()
        self.assertEqual(outcome.code, 1)
        self.assertEqual(text_lines(outcome.stdout)[0].split("\t")[:2], ["changed", "bad\\xFF"])

    def test_an_unreadable_file_is_marked_and_checked_as_unreadable(self):
        (self.root / "abc").write_bytes(b"abc")
        locked = self.root / "locked"
        locked.write_bytes(b"secret")
        locked.chmod(0)
        preexec_fn = self.as_nobody_when_root()
        if preexec_fn:
            self.dir.chmod(0o777)
            self.root.chmod(0o755)
        process = start_tree(["record", "--root", "data", "--manifest", "m.json"], self.dir,
                             preexec_fn=preexec_fn)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout), (3, b""))
        self.assertEqual(stderr, b"locked: CreateFileW failed: Permission denied\n")
        self.assertEqual(entries(self.dir / "m.json")["locked"],
                         {"path": "locked", "failure": "CreateFileW failed: Permission denied"})
        locked.chmod(0o644)
        outcome = self.check()
        self.assertEqual(outcome.code, 1)
        self.assertEqual(text_lines(outcome.stdout),
                         ["unrecorded\tlocked\tCreateFileW failed: Permission denied"])


HOSTILE = [
    ("parent", b'{"path":"../secret","type":"link"}',
     'line 2: the path "../secret" leaves the root'),
    ("absolute", b'{"path":"/etc/passwd","type":"link"}',
     'line 2: the path "/etc/passwd" is absolute'),
    ("inner parent", b'{"path":"a/../../x","type":"link"}', 'line 2: the path "a/../../x" leaves'),
    ("empty component", b'{"path":"a//b","type":"link"}', 'line 2: the path "a//b" has an empty'),
    ("control bytes", b'{"path":"\\u001b]0;owned\\u0007","type":"link"},\n'
                      b'{"path":"\\u001b]0;owned\\u0007","type":"link"}',
     'the path "\\x1B]0;owned\\x07" '),  # given twice; on Windows no name at all
    ("duplicate", b'{"path":"a","type":"link"},\n{"path":"a","type":"link"}',
     'line 3: the path "a" is given twice'),
    ("spacing", b'{"path": "a","type":"link"}',
     'line 2 ("a") is not an entry as filedigest-tree writes it'),
]


class HostileManifest(TreeCase):

    def test_refused_before_any_file_is_opened(self):
        for label, lines, message in HOSTILE:
            with self.subTest(label):
                (self.dir / "m.json").write_bytes(MANIFEST_HEAD + b"\n" + lines + b"\n]}\n")
                # The root does not exist: a run that reached the tree would say so, with 3.
                outcome = self.check(root="absent")
                self.assertEqual((outcome.code, outcome.stdout), (4, b""))
                self.assertEqual(len(error_lines(outcome.stderr)), 1, outcome.stderr)
                self.assertIn(message, error_lines(outcome.stderr)[0])
                self.assertTrue(
                    error_lines(outcome.stderr)[0].startswith("m.json: not a manifest: "))


    def test_a_line_longer_than_any_manifest_holds(self):
        # One line past the limit ends the read there, however much follows.
        long_line = b'{"path":"' + b"x" * (1 << 20) + b'","type":"link"}'
        (self.dir / "m.json").write_bytes(MANIFEST_HEAD + b"\n" + long_line + b"\n]}\n")
        outcome = self.check(root="absent")
        self.assertEqual((outcome.code, outcome.stdout), (4, b""))
        self.assertEqual(error_lines(outcome.stderr), [
            "m.json: not a manifest: line 2 is longer than any line of a manifest "
            "(1048576 bytes)"])

    def test_what_is_not_a_regular_file_is_refused_without_reading_it(self):
        (self.dir / "folder").mkdir()
        paths = ["folder"]
        if not WINDOWS:
            os.mkfifo(self.dir / "fifo")  # opened, it would wait for a writer forever
            paths += ["fifo", "/dev/zero"]  # read, it would never end
        for path in paths:
            for args in (["check", "--root", "data", "--manifest", path],
                         ["record", "--root", "data", "--manifest", "new.json", "--update", path],
                         ["merge", "--manifest", "new.json", path]):
                with self.subTest(args=args):
                    outcome = run_tree(args, self.dir, timeout=60)
                    self.assertEqual((outcome.code, outcome.stdout), (4, b""))
                    self.assertEqual(error_lines(outcome.stderr), [
                        f"{path}: not a manifest: it is not a regular file"])
        self.assertFalse((self.dir / "new.json").exists())


WINDOWS_HOSTILE = [
    ("drive", b'{"path":"C:/Windows/win.ini","type":"link"}',
     'line 2: the path "C:/Windows/win.ini"'),
    ("backslash", b'{"path":"a\\\\..\\\\..\\\\x","type":"link"}', 'line 2: the path "a\\\\..'),
    ("device", b'{"path":"sub/CON.txt","type":"link"}', 'line 2: the path "sub/CON.txt"'),
    ("stream", b'{"path":"a:stream","type":"link"}', 'line 2: the path "a:stream"'),
]


@windows_only("on Linux these are plain names")
class HostileManifestOnWindows(TreeCase):

    def test_names_that_leave_their_folder_there(self):
        for label, lines, message in WINDOWS_HOSTILE:
            with self.subTest(label):
                (self.dir / "m.json").write_bytes(MANIFEST_HEAD + b"\n" + lines + b"\n]}\n")
                outcome = self.check(root="absent")
                self.assertEqual((outcome.code, outcome.stdout), (4, b""))
                line = error_lines(outcome.stderr)[0]
                self.assertIn(message, line)
                self.assertIn("no plain name on this system", line)


class InterruptedPublication(TreeCase):

    def setUp(self):
        super().setUp()
        (self.root / "abc").write_bytes(b"abc")
        (self.dir / "m.json").write_bytes(b"earlier manifest\n")

    @linux_only("RLIMIT_FSIZE is a POSIX limit")
    def test_full_disk_keeps_the_previous_manifest(self):
        def no_file_growth():
            limits = resource.getrlimit(resource.RLIMIT_FSIZE)
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, limits[1]))

        process = start_tree(["record", "--root", "data", "--manifest", "m.json"], self.dir,
                             preexec_fn=no_file_growth)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout, stderr),
                         (4, b"", b"Publish output failed: File too large\n"))
        self.assertEqual((self.dir / "m.json").read_bytes(), b"earlier manifest\n")
        self.assertEqual(temporary_files(self.dir), [])

    def test_missing_folder_for_the_manifest(self):
        outcome = self.record(manifest="absent/m.json")
        self.assertEqual(outcome.code, 4)
        self.assertEqual(len(error_lines(outcome.stderr)), 1)
        self.assertEqual(temporary_files(self.dir), [])

    @linux_only("held at its flush by a tracer")
    def test_signal_while_publishing_removes_the_temporary_file(self):
        status = terminate_at_first_flush(
            lambda preexec_fn: start_tree(["record", "--root", "data", "--manifest", "m.json"],
                                          self.dir, preexec_fn=preexec_fn),
            lambda: self.assertEqual(len(temporary_files(self.dir)), 1))
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual((self.dir / "m.json").read_bytes(), b"earlier manifest\n")
        self.assertEqual(temporary_files(self.dir), [])
