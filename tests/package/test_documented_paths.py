# SPDX-License-Identifier: Apache-2.0
"""What README, the guides and the man pages say is installed, against what `cmake --install` of
this build tree puts in a scratch prefix, as its install manifest lists it (the package, made of
the same install, is checked the same way by install_test.sh)."""

import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import documented_paths

BUILD_DIR = Path(os.environ["FILEDIGEST_BUILD_DIR"])
CMAKE = os.environ.get("FILEDIGEST_CMAKE", "cmake")


class DocumentedPaths(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="filedigest-install-")
        prefix = Path(cls.scratch.name) / "prefix"
        subprocess.run([CMAKE, "--install", str(BUILD_DIR), "--prefix", str(prefix)],
                       check=True, capture_output=True, timeout=300)
        manifest = (BUILD_DIR / "install_manifest.txt").read_text().splitlines()
        cls.installed = documented_paths.under(prefix, manifest)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_install_holds_the_programs_and_the_schema(self):
        # A manifest of another prefix, or an empty one, would leave the comparison below
        # nothing to compare.
        for path in ("bin/filedigest", "bin/filedigest-verify",
                     "share/filedigest/result.schema.json"):
            self.assertIn(path, self.installed)

    def test_the_documents_agree_with_the_install(self):
        self.assertEqual(documented_paths.disagreements(self.installed), [])

    def test_a_path_the_install_lacks_is_a_disagreement(self):
        without_schema = self.installed - {"share/filedigest/result.schema.json"}
        problems = documented_paths.disagreements(without_schema)
        self.assertIn("docs/releases.md lists share/filedigest/result.schema.json, "
                      "which is not installed", problems)
        self.assertTrue(any(re.fullmatch(r"share/filedigest/result\.schema\.json, named in "
                                         r".*\bfiledigest\.1\b.*, is not installed", problem)
                            for problem in problems), problems)
        extra = documented_paths.disagreements(self.installed | {"share/filedigest/extra"})
        self.assertEqual(extra, ["share/filedigest/extra is installed, and docs/releases.md "
                                 "does not list it"])


if __name__ == "__main__":
    unittest.main()
