# SPDX-License-Identifier: Apache-2.0
"""The recipes of docs/many-files.md, read from the page and run as written on a small tree: one
run of the tool per file, fanned out by xargs or GNU parallel into a results tree of their own,
every result checked, the failures told apart by exit code (3: the input; 4: the result's
location); and a manifest recorded, then checked by filedigest-verify after files were changed,
added and removed."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import result_schema
from harness import BINARY, TREE_BINARY, VERIFY_BINARY, WINDOWS, ScratchTestCase

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import doc_recipes  # noqa: E402

FILES = 16
PAGE = "many-files.md"


def recipe(*names):
    return "\n".join(doc_recipes.recipe(PAGE, name) for name in names)


class ManyFiles(ScratchTestCase):

    def setUp(self):
        super().setUp()
        # The recipes call the programs by name, as a user's PATH finds them.
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        (bin_dir / "filedigest").symlink_to(os.path.abspath(BINARY))
        (bin_dir / "filedigest-verify").symlink_to(os.path.abspath(VERIFY_BINARY))
        (bin_dir / "filedigest-tree").symlink_to(os.path.abspath(TREE_BINARY))
        self.env = {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
        self.inputs = {}
        for index in range(FILES):
            name = f"data/part {index % 3}/file {index} é.bin"
            self.inputs[name] = self.write(name, os.urandom(index * 997))

    def run_recipe(self, text):
        return subprocess.run(["bash", "-o", "pipefail", "-c", text], cwd=self.dir,
                              env=self.env, capture_output=True, timeout=900)

    def assert_results(self, names, tree="results"):
        """Each of names has its result in tree, with the SHA-256 of its bytes (the harness's
        schema check covers only runs it starts itself, so the schema is checked here too)."""
        for name in names:
            with self.subTest(name=name):
                result = self.dir / tree / f"{name}.json"
                result_schema.check(result.read_bytes(), result)
                data = json.loads(result.read_bytes())["data"]
                digest = (data if "SHA-256" in data else data["Hashes"]["value"][0])["SHA-256"]
                self.assertEqual(digest, hashlib.sha256(self.inputs[name].read_bytes()).hexdigest())

    def results(self, tree="results"):
        folder = self.dir / tree
        return sorted(str(path.relative_to(folder)) for path in folder.rglob("*.json"))

    def expected_results(self):
        return sorted(f"{name}.json" for name in self.inputs)

    def test_xargs_into_a_tree_of_its_own(self):
        completed = self.run_recipe(recipe("results-folders", "results-xargs"))
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        self.assert_results(self.inputs)
        self.assertEqual(self.results(), self.expected_results())
        # Run again: the results are replaced; the tree being hashed holds only its own files.
        completed = self.run_recipe(recipe("results-folders", "results-xargs"))
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        self.assertEqual(self.results(), self.expected_results())
        self.assertEqual(sorted(str(p.relative_to(self.dir)) for p in
                                (self.dir / "data").rglob("*") if p.is_file()),
                         sorted(self.inputs))

    def test_failures_told_apart_by_exit_code(self):
        # One input goes away after the listing (exit 3); one result has a directory in its way
        # (exit 4). Every other file still gets its result.
        completed = self.run_recipe(recipe("results-folders"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        names = sorted(self.inputs)
        gone, blocked = names[0], names[1]
        (self.dir / "results" / f"{blocked}.json").mkdir()
        text = recipe("results-failures")
        listing, fan_out = text.split("\n", 1)
        self.assertEqual(self.run_recipe(listing).returncode, 0)
        self.inputs.pop(gone).unlink()
        completed = self.run_recipe(fan_out)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        failures = sorted((self.dir / "failures.txt").read_text().splitlines())
        self.assertEqual(failures, [f"3 {gone}", f"4 {blocked}"])
        self.assert_results(name for name in self.inputs if name != blocked)
        # The plain recipe reports that some run failed, without saying which: xargs exits 123.
        self.assertEqual(self.run_recipe(recipe("results-xargs")).returncode, 123)

    @unittest.skipUnless(shutil.which("parallel"), "GNU parallel is not installed")
    def test_gnu_parallel(self):
        self.assertEqual(self.run_recipe(recipe("results-folders")).returncode, 0)
        blocked = sorted(self.inputs)[0]
        (self.dir / "results" / f"{blocked}.json").mkdir()
        completed = self.run_recipe(recipe("results-parallel"))
        # The job log names the one run that failed, with its exit code.
        self.assertEqual(completed.returncode, 0, completed.stderr)
        code, command = completed.stdout.decode().rstrip("\n").split(" ", 1)
        self.assertEqual(code, "4")
        self.assertIn(blocked, command)
        log = (self.dir / "jobs.log").read_text().splitlines()[1:]
        self.assertEqual(len(log), FILES)
        self.assert_results(name for name in self.inputs if name != blocked)

    def test_manifest_and_its_check(self):
        completed = self.run_recipe(recipe("manifest-record"))
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        self.assert_results(self.inputs, tree="manifest")
        self.assertEqual(self.results("manifest"), self.expected_results())

        completed = self.run_recipe(recipe("manifest-check"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual((self.dir / "added-or-removed.txt").read_text(), "")
        self.assertEqual((self.dir / "changed.txt").read_text(), "")

        names = sorted(self.inputs)
        changed, removed, damaged = names[0], names[1], names[2]
        with open(self.inputs[changed], "r+b") as file:
            file.write(b"\xff" if file.read(1) != b"\xff" else b"\x00")
        self.inputs[removed].unlink()
        (self.dir / "manifest" / f"{damaged}.json").write_text('{"result_schema":1}\n')
        added = "data/part 0/added.bin"
        self.write(added, b"new")
        completed = self.run_recipe(recipe("manifest-check"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(sorted((self.dir / "added-or-removed.txt").read_text().splitlines()),
                         sorted([added, f"\t{removed}"]))
        self.assertEqual(sorted((self.dir / "changed.txt").read_text().splitlines()),
                         sorted([f"1 {changed}", f"3 {removed}", f"4 {damaged}"]))

    def test_a_name_and_the_same_name_with_json_keep_two_results(self):
        # Once, "X" and "X.json" mapped to one result, and the last run won.
        self.write("data/notes", b"original notes\n")
        self.write("data/notes.json", b'{"v":1}\n')
        completed = self.run_recipe(recipe("results-folders", "results-xargs"))
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        self.inputs.update({name: self.dir / name for name in ("data/notes", "data/notes.json")})
        self.assert_results(self.inputs)
        self.assertEqual(self.results(), self.expected_results())

    def test_one_tree_one_manifest(self):
        completed = self.run_recipe(recipe("tree-record"))
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        completed = self.run_recipe(recipe("tree-check"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual((self.dir / "changes.txt").read_bytes(), b"")
        changed = sorted(self.inputs)[3]
        self.inputs[changed].write_bytes(b"changed")
        completed = self.run_recipe(recipe("tree-check"))
        self.assertEqual(completed.returncode, 1, completed.stderr)
        lines = (self.dir / "changes.txt").read_bytes().splitlines()
        self.assertEqual([line.split(b"\t")[0] for line in lines], [b"changed"])
        if not WINDOWS:
            # The Windows runtime writes standard output in the console's code page.
            self.assertEqual(lines[0].split(b"\t")[1], changed.removeprefix("data/").encode())

    def test_one_tree_one_manifest_and_a_result_per_file(self):
        self.write("data/notes", b"original notes\n")
        self.write("data/notes.json", b'{"v":1}\n')
        self.inputs.update({name: self.dir / name for name in ("data/notes", "data/notes.json")})
        completed = self.run_recipe(recipe("tree-results"))
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        self.assert_results(self.inputs)
        self.assertEqual(self.results(), self.expected_results())


if __name__ == "__main__":
    unittest.main()
