# SPDX-License-Identifier: Apache-2.0
"""filedigest-tree, the shipped program: a tree recorded into one manifest and checked against it,
the collision the per-file recipes had, the odd members a tree holds, a hostile manifest, and a
publication that a full disk or a signal interrupts."""

import hashlib
import json
import os
import platform
import pty
import re
import resource
import shutil
import signal
import subprocess
import time
from pathlib import Path

import manifest_schema
from harness import (TREE_BINARY, WINDOWS, ScratchTestCase, linux_only, run_tool, run_tree,
                     run_verify, start_tree, temporary_files, windows_only)
from syscall_hold import (SYNCFS_CALL, hold_at, release, terminate_at_first_call,
                          terminate_at_first_flush, traced_start)

MANIFEST_HEAD = b'{"manifest_schema":1,"algorithms":["SHA-256"],"case":"lower","entries":['
SHA256_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


def text_lines(output):
    """Standard output as lines: its bytes as they are, on every system."""
    return output.decode().splitlines()


def error_lines(output):
    """Standard error as lines; the Windows runtime writes every line feed there as CR LF."""
    return (output.replace(b"\r\n", b"\n") if WINDOWS else output).decode().splitlines()


def temporary_files_below(folder):
    """The tool's temporary files anywhere below folder."""
    return sorted(path for path in Path(folder).rglob("sha*.tmp"))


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
                     ["check", "--root", "data", "--manifest", "m", "--results", "r"],
                     ["record", "--root", "data", "--manifest", "m", "--results", "r",
                      "--results", "s"]):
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

    def test_names_beyond_ascii_reach_standard_output_as_utf8(self):
        # On Windows too, where a pipe used to get them in the console's code page.
        names = ["café", "日本語.txt", "Ελληνικά"]
        for name in names:
            (self.root / name).write_bytes(b"before")
        self.assert_recorded(self.record())
        for name in names:
            (self.root / name).write_bytes(b"after!")
        outcome = self.check()
        self.assertEqual(outcome.code, 1)
        self.assertNotIn(b"\r", outcome.stdout)
        self.assertEqual([line.split("\t")[:2] for line in text_lines(outcome.stdout)],
                         [["changed", name] for name in sorted(names, key=str.encode)])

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

    def test_a_list_too_large_is_refused_unread(self):
        with open(self.dir / "huge", "wb") as huge:
            huge.truncate((1 << 30) + 1)  # sparse: nothing is written
        for action in ("record", "check"):
            with self.subTest(action=action):
                outcome = run_tree([action, "--root", "data", "--manifest", "m.json",
                                    "--list", "huge"], self.dir)
                self.assertEqual((outcome.code, outcome.stdout), (2, b""))
                self.assertEqual(error_lines(outcome.stderr),
                                 ["huge: larger than 1 GiB, more than any list of paths"])
                self.assertFalse((self.dir / "m.json").exists())

    @linux_only("Wine opens no folder as a file")
    def test_a_list_that_is_neither_a_file_nor_a_pipe_is_refused_unread(self):
        (self.dir / "folder").mkdir()
        for listing in ("/dev/zero", "folder"):
            with self.subTest(listing):
                outcome = run_tree(["record", "--root", "data", "--manifest", "m.json",
                                    "--list", listing], self.dir, timeout=60)
                self.assertEqual((outcome.code, outcome.stdout), (2, b""))
                self.assertEqual(error_lines(outcome.stderr),
                                 [f"{listing}: neither a regular file nor a pipe"])
                self.assertFalse((self.dir / "m.json").exists())

    @linux_only("Wine makes no FIFO")
    def test_a_list_from_a_pipe_is_read_to_its_end(self):
        # A FIFO whose writer comes only after the run has opened it, and the run's standard input.
        os.mkfifo(self.dir / "fifo")
        run = start_tree(["record", "--root", "data", "--manifest", "m.json", "--list", "fifo"],
                         self.dir)
        time.sleep(0.5)
        with open(self.dir / "fifo", "wb") as writer:
            writer.write(b"sub/c\0a\0")
        self.assertEqual(run.wait(timeout=60), 0, run.stderr.read())
        run.stdout.close()
        run.stderr.close()
        self.assertEqual(list(entries(self.dir / "m.json")), ["a", "sub/c"])
        piped = subprocess.run(
            [TREE_BINARY, "record", "--root", "data", "--manifest", "m2.json", "--list",
             "/dev/stdin"], cwd=self.dir, input=b"b\0", capture_output=True, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(list(entries(self.dir / "m2.json")), ["b"])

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


def make_chain(folder, depth, visit):
    """Folders "d" inside each other depth deep below folder, made one level at a time from the
    one above, so that no path is ever longer than a name; visit(descriptor, level) runs in each
    new folder with its descriptor."""
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(1, depth + 1):
            os.mkdir("d", dir_fd=descriptor)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
            os.close(descriptor)
            descriptor = inner
            visit(descriptor, level)
    finally:
        os.close(descriptor)


def remove_chain(folder):
    """Removes what make_chain made: rm walks any depth, where Python's removal recurses."""
    subprocess.run(["rm", "-rf", "--", str(folder)], check=True)


def write_at(descriptor, name, data):
    file = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=descriptor)
    try:
        os.write(file, data)
    finally:
        os.close(file)


@linux_only("Wine reaches no path beyond the Linux length limit")
class DeepTree(TreeCase):

    DEPTH = 10_000

    def tearDown(self):
        remove_chain(self.root)
        super().tearDown()

    def test_ten_thousand_folders_deep_with_few_descriptors(self):
        # Folders beside the chain at a few depths: the walk comes back up to them.
        side_levels = (3, 50, 5_000)

        def fill(descriptor, level):
            if level in side_levels:
                os.mkdir("e", dir_fd=descriptor)
                side = os.open("e", os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
                write_at(side, "side", b"abc")
                os.close(side)
            if level == self.DEPTH:
                write_at(descriptor, "bottom", b"abc")

        make_chain(self.root, self.DEPTH, fill)

        def few_descriptors():
            # Far fewer than the levels: no descriptor may stay open per level.
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(
                resource.RLIMIT_NOFILE)[1]))

        process = start_tree(["record", "--root", "data", "--manifest", "m.json"], self.dir,
                             preexec_fn=few_descriptors)
        stdout, stderr = process.communicate(timeout=240)
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        recorded = entries(self.dir / "m.json")
        expected = ["d/" * level + "e/side" for level in side_levels] + ["d/" * self.DEPTH
                                                                         + "bottom"]
        self.assertEqual(sorted(recorded), sorted(expected))
        for path in expected:
            self.assertEqual(recorded[path]["data"], {"SHA-256": SHA256_ABC})
        process = start_tree(["check", "--root", "data", "--manifest", "m.json"], self.dir,
                             preexec_fn=few_descriptors)
        stdout, stderr = process.communicate(timeout=240)
        self.assertEqual((process.returncode, stdout), (0, b""), stderr)


@linux_only("faults injected into the C library's listing of a folder")
class FailedListing(TreeCase):

    def setUp(self):
        super().setUp()
        for name in ("a", "b", "sub/c"):
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            (self.root / name).write_bytes(name.encode())

    def test_the_root_failing_mid_listing_is_the_roots_failure(self):
        # The second entry of the root fails: what was listed before it is not a tree.
        self.assert_recorded(self.record())
        before = (self.dir / "m.json").read_bytes()
        for action in ("record", "check"):
            with self.subTest(action=action):
                outcome = run_tree([action, "--root", "data", "--manifest", "m.json"], self.dir,
                                   faults="readdir:EIO:2")
                self.assertEqual((outcome.code, outcome.stdout), (3, b""))
                self.assertEqual(error_lines(outcome.stderr),
                                 ["List folder data failed: Input/output error"])
                self.assertEqual((self.dir / "m.json").read_bytes(), before)

    def test_a_folder_below_failing_is_that_folders_failure(self):
        # The root's listing takes ".", "..", its three entries and its end: the sixth call.
        outcome = run_tree(["record", "--root", "data", "--manifest", "m.json"], self.dir,
                           faults="readdir:EIO:7")
        self.assertEqual((outcome.code, outcome.stdout), (3, b""))
        self.assertEqual(error_lines(outcome.stderr),
                         ["sub: List folder failed: Input/output error"])
        self.assertEqual(entries(self.dir / "m.json")["sub"],
                         {"path": "sub", "failure": "List folder failed: Input/output error"})
        self.assertEqual(sorted(entries(self.dir / "m.json")), ["a", "b", "sub"])


# openat's system call number, as /proc/<pid>/syscall shows it, on the machines the tests run on.
OPENAT_CALL = {"x86_64": 257, "aarch64": 56}.get(platform.machine())


@linux_only("a pseudo-terminal, and the run held by a tracer")
class Progress(TreeCase):
    """Progress shows only on a run that lasts: each run is held for a while at the opening of one
    of its files, by a tracer, so that it lasts whatever the machine's speed."""

    FILES = 200

    @staticmethod
    def traced_on_one_processor():
        # On one processor the main thread hashes every file: no other thread can have hashed
        # them all before it opens one.
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        traced_start()

    def setUp(self):
        super().setUp()
        if OPENAT_CALL is None:
            self.skipTest("openat's system call number is not listed for this machine")
        for i in range(self.FILES):
            (self.root / f"f{i:03}").write_bytes(bytes(4096))

    def held_run(self, action, *extra, terminal=True):
        """Runs action on the tree, held 1.5 s as its main thread first opens a member of the tree
        (the opening that neither follows a link nor waits on a FIFO; the manifest's own waits on
        no FIFO either, but may follow a link), standard error a pseudo-terminal or a pipe: its
        exit code, standard output and standard error."""
        args = [action, "--root", "data", "--manifest", "m.json", *extra]
        leader, follower = pty.openpty() if terminal else (None, None)
        try:
            process = start_tree(args, self.dir, preexec_fn=self.traced_on_one_processor,
                                 stderr=follower if terminal else subprocess.PIPE)
        except subprocess.SubprocessError:
            self.skipTest("this system lets no process be traced (ptrace)")
        member_flags = os.O_NONBLOCK | os.O_NOFOLLOW
        hold_at(process.pid, OPENAT_CALL,
                arguments=lambda arguments: arguments[2] & member_flags == member_flags)
        time.sleep(1.5)
        release(process.pid)
        if not terminal:
            stdout, stderr = process.communicate(timeout=120)
            return process.returncode, stdout, stderr
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # EIO: the run, the last holder of the terminal, has ended
                break
            if not chunk:
                break
            shown += chunk
        os.close(leader)
        stdout = process.stdout.read()
        process.wait(timeout=120)
        return process.returncode, stdout, shown

    def assert_progress_then_erased(self, shown):
        drawings = re.findall(rb"\r(\d+)/200 files, [^\r]* of 800\.0 KiB, [^\r]*/s, [^\r]*(?= *\r)",
                              shown)
        self.assertTrue(drawings, shown)
        # Erased in the end: blanks over the line, the cursor back at its start.
        erased = re.search(rb"\r( +)\r", shown)
        self.assertTrue(erased, shown)
        return shown[erased.end():]

    def test_record_and_check_show_progress_on_a_terminal(self):
        code, stdout, shown = self.held_run("record")
        self.assertEqual((code, stdout), (0, b""))
        self.assertEqual(self.assert_progress_then_erased(shown), b"")
        self.assertNotIn(b"files,", (self.dir / "m.json").read_bytes())
        code, stdout, shown = self.held_run("check")
        self.assertEqual((code, stdout), (0, b""))
        # The summary comes after the line was erased (the terminal turns its line feed to CR LF).
        self.assertEqual(self.assert_progress_then_erased(shown),
                         b"200 as recorded, 0 changed, 0 missing, 0 added, 0 moved, 0 unreadable, "
                         b"0 unrecorded\r\n")

    def test_nothing_with_quiet_or_on_a_pipe(self):
        self.assertEqual(self.held_run("record", "--quiet"), (0, b"", b""))
        self.assertEqual(self.held_run("record", terminal=False), (0, b"", b""))
        self.assertEqual(self.held_run("check", "--quiet"), (0, b"", b""))
        code, stdout, stderr = self.held_run("check", terminal=False)
        self.assertEqual((code, stdout), (0, b""))
        self.assertEqual(error_lines(stderr), ["200 as recorded, 0 changed, 0 missing, 0 added, "
                                               "0 moved, 0 unreadable, 0 unrecorded"])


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
        if WINDOWS:
            paths = ["NUL"]  # a device, which reads as empty
        else:
            (self.dir / "folder").mkdir()
            os.mkfifo(self.dir / "fifo")  # opened, it would wait for a writer forever
            paths = ["folder", "fifo", "/dev/zero"]  # /dev/zero, read, would never end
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


class Results(TreeCase):
    """--results: each file's own result document, in a folder that mirrors the tree."""

    def make_tree(self, names):
        for name, data in names.items():
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)

    def filedigest_document(self, name, *options):
        """What filedigest itself writes for data/name."""
        outcome = run_tool([b"--input", b"data/" + os.fsencode(name), b"--output", b"one",
                            *(os.fsencode(option) for option in options)], self.dir)
        self.assertEqual(outcome.code, 0, outcome.stderr)
        return (self.dir / "one.json").read_bytes()

    def result(self, name, folder="r"):
        return self.dir / folder / (name + ".json")

    def test_each_result_is_the_one_filedigest_writes(self):
        names = {"abc": b"abc", "empty": b"", "sub/deeper/block": bytes(70000), "notes": b"n",
                 "notes.json": b'{"v":1}'}
        if not WINDOWS:
            # Wine lists such Linux names but cannot open them.
            names[os.fsdecode(b"bad\xff")] = b"abc"
            names["sub/line\nfeed"] = b"abc"
            (self.root / "link").symlink_to("abc")
            os.mkfifo(self.root / "fifo")
        self.make_tree(names)
        for algorithms, case in (("sha256", "lower"), ("all", "upper"), ("crc32,blake3", "lower")):
            with self.subTest(algorithms=algorithms, case=case):
                self.assert_recorded(self.record("--results", "r", "--algorithms", algorithms,
                                                 "--case", case))
                for name in names:
                    options = ("--algorithms", algorithms, "--case", case)
                    self.assertEqual(self.result(name).read_bytes(),
                                     self.filedigest_document(name, *options), name)
                    outcome = run_verify([b"--input", b"data/" + os.fsencode(name), b"--result",
                                          b"r/" + os.fsencode(name) + b".json"], self.dir)
                    self.assertEqual(outcome.code, 0, (name, outcome.stderr))
        # Links, FIFOs and failures get no result; nothing but the results is left.
        published = sorted(os.fsencode(path.relative_to(self.dir / "r"))
                           for path in (self.dir / "r").rglob("*") if path.is_file())
        self.assertEqual(published, sorted(os.fsencode(name + ".json") for name in names))
        self.assertEqual(temporary_files(self.dir), [])

    def test_more_results_than_one_batch_holds(self):
        names = {f"f{i // 500}/{i}": str(i).encode() for i in range(4200)}
        self.make_tree(names)
        self.assert_recorded(self.record("--results", "r"))
        for name, data in names.items():
            digest = hashlib.sha256(data).hexdigest()
            self.assertEqual(self.result(name).read_bytes(),
                             b'{"result_schema":1,"data":{"SHA-256":"%s"}}\n' % digest.encode())
        self.assertEqual(temporary_files_below(self.dir), [])

    def test_a_folder_where_a_result_goes_fails_that_result_alone(self):
        # cfg's result, r/cfg.json, is the mirror's folder for cfg.json/inner.
        self.make_tree({"cfg": b"cfg", "cfg.json/inner": b"inner", "abc": b"abc"})
        # A listed path that names nothing is a failed file (3): the result's failure wins (4).
        (self.dir / "list").write_bytes(b"abc\0cfg\0cfg.json/inner\0absent\0")
        outcome = self.record("--results", "r", "--list", "list")
        self.assertEqual((outcome.code, outcome.stdout), (4, b""))
        lines = error_lines(outcome.stderr)
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("absent: Read file metadata failed: "), lines)
        if WINDOWS:
            self.assertTrue(lines[1].startswith("r/cfg.json: Publish output failed: "), lines)
        else:
            self.assertEqual(lines[1], "r/cfg.json: Publish output failed: Is a directory")
        # The manifest is still published, and every other result.
        self.assertEqual(sorted(entries(self.dir / "m.json")),
                         ["abc", "absent", "cfg", "cfg.json/inner"])
        for name in ("abc", "cfg.json/inner"):
            self.assertEqual(self.result(name).read_bytes(), self.filedigest_document(name))
        self.assertTrue(self.result("cfg").is_dir())
        self.assertEqual(temporary_files_below(self.dir), [])

    def test_a_results_folder_inside_the_tree_is_left_out(self):
        self.make_tree({"abc": b"abc", "sub/def": b"def"})
        for attempt in ("first", "again, with the results there"):
            with self.subTest(attempt):
                outcome = self.record("--results", "data/r/")
                self.assertEqual((outcome.code, outcome.stdout), (0, b""))
                self.assertEqual(error_lines(outcome.stderr),
                                 ["The results folder is inside the tree and left out: r"])
                self.assertEqual(sorted(entries(self.dir / "m.json")), ["abc", "sub/def"])
                self.assertEqual(self.result("sub/def", "data/r").read_bytes(),
                                 self.filedigest_document("sub/def"))

    def test_update_rewrites_a_carried_over_result_only_when_it_is_not_right(self):
        long_ago = time.time_ns() - 3600 * 10**9
        self.make_tree({"kept": b"kept", "damaged": b"damaged", "removed": b"removed",
                        "changed": b"changed"})
        for path in self.root.iterdir():
            os.utime(path, ns=(long_ago, long_ago))
        self.assert_recorded(self.record("--results", "r"))
        untouched = self.result("kept").stat()
        self.result("damaged").write_bytes(b"not the result\n")
        self.result("removed").unlink()
        (self.root / "changed").write_bytes(b"changed again")
        self.assert_recorded(self.record("--results", "r", "--update", "m.json",
                                         manifest="m2.json"))
        for name in ("kept", "damaged", "removed", "changed"):
            self.assertEqual(self.result(name).read_bytes(), self.filedigest_document(name), name)
        # A result that was right is left as it is: the same file, not written again.
        kept = self.result("kept").stat()
        self.assertEqual((kept.st_ino, kept.st_mtime_ns), (untouched.st_ino, untouched.st_mtime_ns))

    def test_a_results_folder_that_cannot_be_made(self):
        self.make_tree({"abc": b"abc"})
        outcome = self.record("--results", "absent/r")
        self.assertEqual(outcome.code, 4)
        lines = error_lines(outcome.stderr)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("absent/r: CreateDirectoryW failed: "), lines)
        self.assertEqual(list(entries(self.dir / "m.json")), ["abc"])

    @linux_only("RLIMIT_FSIZE is a POSIX limit")
    def test_full_disk_keeps_the_previous_results_and_leaves_no_temporary_file(self):
        self.make_tree({"abc": b"abc", "sub/def": b"def", "sub/deeper/ghi": b"ghi"})
        self.assert_recorded(self.record("--results", "r"))
        before = {path: path.read_bytes() for path in (self.dir / "r").rglob("*.json")}
        for name in ("abc", "sub/def", "sub/deeper/ghi"):
            (self.root / name).write_bytes(b"changed")

        def no_file_growth():
            limits = resource.getrlimit(resource.RLIMIT_FSIZE)
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, limits[1]))

        process = start_tree(["record", "--root", "data", "--manifest", "m.json", "--results",
                              "r"], self.dir, preexec_fn=no_file_growth)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout), (4, b""))
        self.assertEqual(error_lines(stderr), [
            "r/abc.json: Publish output failed: File too large",
            "r/sub/deeper/ghi.json: Publish output failed: File too large",
            "r/sub/def.json: Publish output failed: File too large",
            "Publish output failed: File too large"])
        self.assertEqual({path: path.read_bytes() for path in (self.dir / "r").rglob("*.json")},
                         before)
        self.assertEqual(temporary_files_below(self.dir), [])

    @linux_only("held at its flush by a tracer")
    def test_signal_while_publishing_removes_every_temporary_file(self):
        names = {f"folder{i % 3}/file{i}": str(i).encode() for i in range(12)}
        self.make_tree(names)
        self.result("folder0/file0").parent.mkdir(parents=True)
        self.result("folder0/file0").write_bytes(b"earlier result\n")
        status = terminate_at_first_call(
            lambda preexec_fn: start_tree(["record", "--root", "data", "--manifest", "m.json",
                                           "--results", "r"], self.dir, preexec_fn=preexec_fn),
            SYNCFS_CALL, "syncfs",
            # Held at the batch's one flush: every result is written to its temporary file.
            lambda: self.assertEqual(len(temporary_files_below(self.dir / "r")), len(names)))
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual(temporary_files_below(self.dir), [])
        self.assertEqual(self.result("folder0/file0").read_bytes(), b"earlier result\n")
        self.assertFalse(self.result("folder1/file1").exists())
        self.assertFalse((self.dir / "m.json").exists())
