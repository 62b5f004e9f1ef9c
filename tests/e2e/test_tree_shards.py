# SPDX-License-Identifier: Apache-2.0
"""filedigest-tree's shards, through the shipped program: N shards cover the tree once, the same
paths fall in the same shard on every platform, merge gives the whole tree's manifest or refuses
with one line and writes nothing, and a shard run again or stopped mid-run loses nothing."""

import json
import re
import signal

import manifest_schema
from harness import WINDOWS, ScratchTestCase, linux_only, run_tree, start_tree, temporary_files
from syscall_hold import terminate_at_first_flush


def fnv1a_64(data):
    """FNV-1a, 64 bits: the reference the program's shard function must agree with."""
    value = 0xcbf29ce484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) % 2**64
    return value


def expected_shard(stored_path, count):
    return fnv1a_64(stored_path.encode()) % count


def name_bytes(stored_path):
    """The bytes of the name a stored path stands for (the table's escaped paths hold only
    \\xHH escapes)."""
    if "\\x" not in stored_path:
        return stored_path.encode()
    return re.sub(rb"\\x([0-9A-F]{2})", lambda match: bytes([int(match[1], 16)]),
                  stored_path.encode())


def text_lines(output):
    return (output.replace(b"\r\n", b"\n") if WINDOWS else output).decode().splitlines()


def header_of(manifest):
    return json.loads(manifest.read_bytes().split(b"\n", 1)[0] + b"]}")


HEAD = '{"manifest_schema":1,"algorithms":["SHA-256"],"case":"lower"'

# Names of files, each stored as it is, and the shard of 7 each falls in, from the reference above:
# the program must agree on every platform.
MEMBER_NAMES = ["a", "b", "foobar", "dir/été.txt", "日本/語", "Ωmega", "deep/er/and/deeper/file.bin",
                "UPPER", "lower", "x" * 200]
# Names Windows does not allow: a backslash, a line feed.
if not WINDOWS:
    MEMBER_NAMES += ["back\\slash", "line\nfeed"]
# Stored paths of names that are not UTF-8, in their escaped form: a byte Linux allows (0xFF) and
# an unpaired surrogate Windows allows (U+D800, in generalized UTF-8).
ESCAPED_PATHS = ["\\xFF", "bad\\xED\\xA0\\x80", "dir/\\xC3(\\xFF)"]
if WINDOWS:
    ESCAPED_PATHS.remove("\\xFF")
    ESCAPED_PATHS.remove("dir/\\xC3(\\xFF)")


class ShardCase(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.root = self.dir / "data"
        self.root.mkdir()

    def tree(self, *args):
        return run_tree(list(args), self.dir)

    def record_shards(self, count, prefix="s"):
        for index in range(count):
            outcome = self.tree("record", "--root", "data", "--manifest", f"{prefix}{index}.json",
                                "--shard", f"{index}/{count}")
            self.assertEqual((outcome.code, outcome.stderr), (0, b""))
        return [f"{prefix}{index}.json" for index in range(count)]

    def fill(self):
        names = ["a", "b", "été", "sub/c", "sub/deeper/d", "back\\slash" if not WINDOWS else "e",
                 *[f"many/{number}" for number in range(40)]]
        for name in names:
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            (self.root / name).write_bytes(name.encode() * 3)
        return names


class ShardsCoverTheTree(ShardCase):

    def test_shards_cover_the_tree_once_and_merge_into_the_whole_record(self):
        self.fill()
        self.assertEqual(self.tree("record", "--root", "data", "--manifest", "whole.json").code, 0)
        shards = self.record_shards(3)
        seen = []
        for index, shard in enumerate(shards):
            self.assertEqual(header_of(self.dir / shard)["shard"], [index, 3])
            paths = [entry["path"] for entry in json.loads((self.dir / shard).read_bytes())[
                "entries"]]
            self.assertTrue(all(expected_shard(path, 3) == index for path in paths), paths)
            seen += paths
        whole = json.loads((self.dir / "whole.json").read_bytes())
        self.assertEqual(sorted(seen), [entry["path"] for entry in whole["entries"]])
        # In any order of the shards, byte for byte the whole tree's record.
        for order in (shards, shards[::-1]):
            outcome = self.tree("merge", "--manifest", "merged.json", *order)
            self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
            self.assertEqual((self.dir / "merged.json").read_bytes(),
                             (self.dir / "whole.json").read_bytes())
        documents = [(self.dir / name).read_bytes() for name in (*shards, "merged.json")]
        self.assertEqual(manifest_schema.verdicts(documents), [("valid", "valid")] * 4)

    def test_a_shard_manifest_is_checked_and_updated_only_with_its_own_shard(self):
        self.fill()
        self.record_shards(2)
        for args in (["check", "--root", "data", "--manifest", "s1.json"],
                     ["check", "--root", "data", "--manifest", "s1.json", "--shard", "0/2"],
                     ["check", "--root", "data", "--manifest", "s1.json", "--shard", "1/3"],
                     ["record", "--root", "data", "--manifest", "n.json", "--update", "s1.json"],
                     ["record", "--root", "data", "--manifest", "n.json", "--update", "s1.json",
                      "--shard", "0/2"]):
            with self.subTest(args=args):
                outcome = self.tree(*args)
                self.assertEqual((outcome.code, outcome.stdout), (4, b""))
                self.assertEqual(text_lines(outcome.stderr), [
                    "s1.json is the manifest of shard 1/2: it is taken only with --shard 1/2"])
        self.assertFalse((self.dir / "n.json").exists())
        outcome = self.tree("check", "--root", "data", "--manifest", "s1.json", "--shard", "1/2")
        self.assertEqual((outcome.code, outcome.stdout), (0, b""))
        outcome = self.tree("record", "--root", "data", "--manifest", "n.json", "--update",
                            "s1.json", "--shard", "1/2")
        self.assertEqual(outcome.code, 0)


class ShardMembership(ShardCase):

    def test_every_platform_puts_each_name_in_the_same_shard(self):
        for name in MEMBER_NAMES:
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            (self.root / name).write_bytes(b"x")
        found = {}
        for index in range(7):
            outcome = self.tree("record", "--root", "data", "--manifest", "s.json", "--shard",
                                f"{index}/7")
            self.assertEqual((outcome.code, outcome.stderr), (0, b""))
            for entry in json.loads((self.dir / "s.json").read_bytes())["entries"]:
                self.assertNotIn(entry["path"], found)
                found[entry["path"]] = index
        self.assertEqual(found, {name: expected_shard(name, 7) for name in MEMBER_NAMES})

    def test_every_platform_puts_each_escaped_path_in_the_same_shard(self):
        # Each path recorded as a link in a whole manifest, checked shard by shard against an
        # empty tree: a shard names as missing exactly the paths that fall in it (shown escaped,
        # as they are stored).
        entries = [json.dumps({"escaped_path": path, "type": "link"}, separators=(",", ":"))
                   for path in sorted(ESCAPED_PATHS, key=name_bytes)]
        (self.dir / "whole.json").write_text(
            HEAD + ',"entries":[\n' + ",\n".join(entries) + "\n]}\n", encoding="utf-8")
        found = {}
        for index in range(7):
            outcome = self.tree("check", "--root", "data", "--manifest", "whole.json", "--shard",
                                f"{index}/7")
            self.assertIn(outcome.code, (0, 1), outcome.stderr)
            for line in text_lines(outcome.stdout):
                kind, path = line.split("\t")
                self.assertEqual(kind, "missing")
                self.assertNotIn(path, found)
                found[path] = index
        self.assertEqual(found, {path: expected_shard(path, 7) for path in ESCAPED_PATHS})

    @linux_only("a name that is not UTF-8 is made here from Linux bytes")
    def test_a_name_that_is_not_utf8_falls_by_its_escaped_form(self):
        (self.root / b"bad\xff".decode(errors="surrogateescape")).write_bytes(b"abc")
        index = expected_shard("bad\\xFF", 5)
        outcome = self.tree("record", "--root", "data", "--manifest", "s.json", "--shard",
                            f"{index}/5")
        self.assertEqual(outcome.code, 0)
        self.assertEqual([entry.get("escaped_path") for entry in
                          json.loads((self.dir / "s.json").read_bytes())["entries"]],
                         ["bad\\xFF"])


class MergeRefusals(ShardCase):

    def setUp(self):
        super().setUp()
        self.fill()
        self.record_shards(2)
        self.assertEqual(self.tree("record", "--root", "data", "--manifest", "t0.json",
                                   "--shard", "0/3").code, 0)
        self.assertEqual(self.tree("record", "--root", "data", "--manifest", "c1.json",
                                   "--shard", "1/2", "--algorithms", "crc32").code, 0)
        self.assertEqual(self.tree("record", "--root", "data", "--manifest", "u1.json",
                                   "--shard", "1/2", "--case", "upper").code, 0)
        self.assertEqual(self.tree("record", "--root", "data", "--manifest", "whole.json").code, 0)
        shard0 = (self.dir / "s0.json").read_bytes()
        shard1 = (self.dir / "s1.json").read_bytes()
        # A line of shard 0 moved into shard 1, and one copied there.
        moved = [line for line in shard0.split(b"\n")[1:-2]][0].rstrip(b",")
        self.moved_path = json.loads(moved)["path"]
        lines = shard1.split(b"\n")
        entries = sorted([line.rstrip(b",") for line in lines[1:-2]] + [moved],
                         key=lambda line: json.loads(line)["path"].encode())
        line = 2 + entries.index(moved)
        self.moved_line = line
        (self.dir / "wrong1.json").write_bytes(b"\n".join([lines[0], b",\n".join(entries),
                                                           b"]}", b""]))
        (self.dir / "v2.json").write_bytes(shard0.replace(b'"manifest_schema":1',
                                                          b'"manifest_schema":2', 1))

    def test_each_refusal_is_one_line_and_writes_nothing(self):
        wrong = (f'line {self.moved_line}: the path "{self.moved_path}" is not in shard 1/2')
        cases = [
            ("a shard missing", ["s0.json"], "Cannot merge: shard 1/2 is missing"),
            ("a shard given twice", ["s0.json", "s1.json", "s1.json"],
             'Cannot merge: shard 1/2 is given twice: "s1.json" and "s1.json"'),
            ("shards of different counts", ["s0.json", "t0.json"],
             'Cannot merge: "s0.json" and "t0.json" are shards of different counts (2 and 3)'),
            ("different algorithms", ["s0.json", "c1.json"],
             'Cannot merge: "s0.json" and "c1.json" record different algorithms'),
            ("different case", ["s0.json", "u1.json"],
             'Cannot merge: "s0.json" and "u1.json" record their digests in different case'),
            ("a whole manifest", ["s0.json", "whole.json"],
             'Cannot merge: "whole.json" is not a shard manifest (it has no "shard")'),
            ("another format", ["v2.json", "s1.json"],
             "v2.json: not a manifest: line 1 is not the header of a manifest of format 1"),
            ("an entry in the wrong shard", ["s0.json", "wrong1.json"],
             f"wrong1.json: not a manifest: {wrong}"),
            # The same line is then in two shards: the shard it does not belong to refuses it.
            ("an entry in two shards", ["s0.json", "wrong1.json"],
             f"wrong1.json: not a manifest: {wrong}"),
            ("a shard that cannot be read", ["s0.json", "absent.json"], "Read manifest absent.json"),
        ]
        for label, shards, message in cases:
            with self.subTest(label):
                outcome = self.tree("merge", "--manifest", "merged.json", *shards)
                self.assertEqual((outcome.code, outcome.stdout), (4, b""))
                # A system's own text may end with its own line break (Windows' do).
                lines = text_lines(outcome.stderr.rstrip(b"\r\n"))
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(message), lines[0])
                self.assertFalse((self.dir / "merged.json").exists())
                self.assertEqual(temporary_files(self.dir), [])

    def test_a_bad_command_line_is_exit_2(self):
        for args in (["merge", "s0.json", "s1.json"], ["merge", "--manifest", "merged.json"],
                     ["merge", "--manifest", "merged.json", "--shard", "0/2", "s0.json"]):
            with self.subTest(args=args):
                outcome = self.tree(*args)
                self.assertEqual((outcome.code, outcome.stdout), (2, b""))
                self.assertTrue(text_lines(outcome.stderr)[0].startswith("usage:"))
        self.assertFalse((self.dir / "merged.json").exists())


class ReRuns(ShardCase):

    def test_a_shard_run_again_writes_the_same_entries(self):
        self.fill()
        self.record_shards(2)
        first = (self.dir / "s1.json").read_bytes()
        self.record_shards(2)
        self.assertEqual((self.dir / "s1.json").read_bytes(), first)

    @linux_only("a process is held at a system call through ptrace")
    def test_sigterm_mid_run_leaves_the_previous_shard_and_no_temporary_file(self):
        self.fill()
        self.record_shards(2)
        previous = (self.dir / "s1.json").read_bytes()
        # A temporary file a killed run left behind: never read, never in the way.
        (self.dir / "sha-left-by-a-killed-run").write_bytes(b"partial")
        (self.root / "a").write_bytes(b"changed")
        status = terminate_at_first_flush(
            lambda preexec_fn: start_tree(["record", "--root", "data", "--manifest", "s1.json",
                                           "--shard", "1/2"], self.dir, preexec_fn=preexec_fn),
            lambda: self.assertEqual(len(temporary_files(self.dir)), 2))
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual((self.dir / "s1.json").read_bytes(), previous)
        self.assertEqual([path.name for path in temporary_files(self.dir)],
                         ["sha-left-by-a-killed-run"])
        self.record_shards(2)
        outcome = self.tree("merge", "--manifest", "merged.json", "s0.json", "s1.json")
        self.assertEqual(outcome.code, 0)
        self.assertEqual(self.tree("check", "--root", "data", "--manifest", "merged.json").code, 0)

    @linux_only("a process is held at a system call through ptrace")
    def test_sigterm_mid_merge_leaves_the_previous_manifest_and_no_temporary_file(self):
        self.fill()
        shards = self.record_shards(2)
        self.assertEqual(self.tree("merge", "--manifest", "merged.json", *shards).code, 0)
        previous = (self.dir / "merged.json").read_bytes()
        (self.root / "a").write_bytes(b"changed")
        self.record_shards(2)
        # Held at the flush: the merged text is in the temporary file, not yet in place.
        status = terminate_at_first_flush(
            lambda preexec_fn: start_tree(["merge", "--manifest", "merged.json", *shards],
                                          self.dir, preexec_fn=preexec_fn),
            lambda: self.assertEqual(len(temporary_files(self.dir)), 1))
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual((self.dir / "merged.json").read_bytes(), previous)
        self.assertEqual(temporary_files(self.dir), [])
