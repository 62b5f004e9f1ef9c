# SPDX-License-Identifier: Apache-2.0
"""The recipes of docs/many-files.md, run as written on a small tree: one run of the tool per file,
fanned out by xargs or GNU parallel, every result checked, and the failures told apart by exit code
(3: the input; 4: the result's location)."""

import hashlib
import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path

import result_schema
from harness import BINARY, ScratchTestCase

FILES = 16
# As in docs/many-files.md, with the tree in "data".
XARGS = ("find data -type f ! -name '*.digest.json' -print0 |\n"
         "  xargs -0 -P \"$(nproc)\" -I{} filedigest --input {} --output {}.digest")
XARGS_WITH_FAILURES = (
    "xargs -0 -P \"$(nproc)\" -n 1 sh -c \\\n"
    "  'filedigest --input \"$1\" --output \"$1.digest\" || echo \"$? $1\"' sh"
    " <files.list >failures.txt")
PARALLEL = ("find data -type f ! -name '*.digest.json' -print0 |\n"
            "  parallel -0 --will-cite --joblog jobs.log filedigest --input {} --output {}.digest")


class ManyFiles(ScratchTestCase):

    def setUp(self):
        super().setUp()
        # The recipes call the tool by name, as a user's PATH would find it.
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        (bin_dir / "filedigest").symlink_to(os.path.abspath(BINARY))
        self.env = {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
        self.inputs = {}
        for index in range(FILES):
            name = f"data/part {index % 3}/file {index} é.bin"
            self.inputs[name] = self.write(name, os.urandom(index * 997))

    def run_recipe(self, recipe):
        return subprocess.run(["bash", "-o", "pipefail", "-c", recipe], cwd=self.dir,
                              env=self.env, capture_output=True, timeout=900)

    def assert_results(self, names):
        """Each of names has its result beside it, with the SHA-256 of its bytes (the harness's
        schema check covers only runs it starts itself, so the schema is checked here too)."""
        for name in names:
            with self.subTest(name=name):
                result = self.dir / f"{name}.digest.json"
                result_schema.check(result.read_bytes(), result)
                digest = json.loads(result.read_bytes())["data"]["SHA-256"]
                self.assertEqual(digest, hashlib.sha256(self.inputs[name].read_bytes()).hexdigest())

    def results(self):
        return sorted(str(p.relative_to(self.dir)) for p in self.dir.rglob("*.digest.json"))

    def test_xargs(self):
        completed = self.run_recipe(XARGS)
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        self.assert_results(self.inputs)
        self.assertEqual(self.results(), sorted(f"{name}.digest.json" for name in self.inputs))
        # Run again over the same tree: the results are replaced, not hashed as inputs.
        completed = self.run_recipe(XARGS)
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        self.assertEqual(self.results(), sorted(f"{name}.digest.json" for name in self.inputs))

    def test_failures_told_apart_by_exit_code(self):
        # One input goes away after the listing (exit 3); one result has a directory in its way
        # (exit 4). Every other file still gets its result.
        listing = subprocess.run(["find", "data", "-type", "f", "-print0"], cwd=self.dir,
                                 check=True, capture_output=True).stdout
        (self.dir / "files.list").write_bytes(listing)
        names = sorted(self.inputs)
        gone, blocked = names[0], names[1]
        self.inputs.pop(gone).unlink()
        (self.dir / f"{blocked}.digest.json").mkdir()
        completed = self.run_recipe(XARGS_WITH_FAILURES)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        failures = sorted((self.dir / "failures.txt").read_text().splitlines())
        self.assertEqual(failures, [f"3 {gone}", f"4 {blocked}"])
        self.assert_results(name for name in self.inputs if name != blocked)
        # The plain recipe reports that some run failed, without saying which: xargs exits 123.
        self.assertEqual(self.run_recipe(XARGS).returncode, 123)

    @unittest.skipUnless(shutil.which("parallel"), "GNU parallel is not installed")
    def test_gnu_parallel(self):
        blocked = sorted(self.inputs)[0]
        (self.dir / f"{blocked}.digest.json").mkdir()
        completed = self.run_recipe(PARALLEL)
        # GNU parallel exits with the number of failed jobs, and its job log names them.
        self.assertEqual(completed.returncode, 1, completed.stderr)
        log = [line.split("\t") for line in (self.dir / "jobs.log").read_text().splitlines()[1:]]
        self.assertEqual(len(log), FILES)
        failed = [(fields[6], fields[8]) for fields in log if fields[6] != "0"]
        self.assertEqual(len(failed), 1)
        self.assertEqual(failed[0][0], "4")
        self.assertIn(blocked, failed[0][1])
        self.assert_results(name for name in self.inputs if name != blocked)


if __name__ == "__main__":
    unittest.main()
