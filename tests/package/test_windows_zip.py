# SPDX-License-Identifier: Apache-2.0
"""The Windows ZIP: CPack makes it from the cross build tree, it holds the two programs and their
documents in one folder, each program carries the project's version in its version resource, and
both run from the unpacked folder under Wine.

FILEDIGEST_WINDOWS_BUILD_DIR names the cross build tree (holding CPackConfig.cmake),
FILEDIGEST_CPACK the cpack command, FILEDIGEST_VERSION the project's version; FILEDIGEST_RUNNER and
WINEPREFIX are as for the end-to-end tests (wine_prefix.py)."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import wine_prefix  # noqa: E402
from package_support import make_artifact, sha256_and_crc32_document  # noqa: E402
from pe_version import version_resource  # noqa: E402

BUILD_DIR = Path(os.environ["FILEDIGEST_WINDOWS_BUILD_DIR"])
VERSION = os.environ["FILEDIGEST_VERSION"]
PROGRAMS = ["filedigest.exe", "filedigest-verify.exe", "filedigest-tree.exe"]
DOCUMENTS = ["LICENSE.txt", "NOTICE.txt", "THIRD-PARTY-NOTICES.txt", "filedigest.txt",
             "filedigest-verify.txt", "filedigest-tree.txt", "result.schema.json",
             "manifest.schema.json"]
# README and the guides it links to, which travel with it so that its links still reach them.
GUIDES = ["README.md", *sorted(set(re.findall(r"\]\((docs/[^)#]+\.md)",
                                              (ROOT / "README.md").read_text())))]
# The copyright files of the packages the Windows program is built from, reproduced whole.
COPYRIGHT_FILES = ["mingw-w64-x86-64-dev", "gcc-mingw-w64-base", "libxxhash-dev",
                   "librust-blake3-dev", "nlohmann-json3-dev"]


class WindowsZip(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        scratch = tempfile.TemporaryDirectory(prefix="filedigest-zip-")
        cls.addClassCleanup(scratch.cleanup)
        cls.dir = Path(scratch.name)
        cls.zip = make_artifact("ZIP", BUILD_DIR, cls.dir, ".zip")
        cls.folder = cls.zip.name.removesuffix(".zip")
        with zipfile.ZipFile(cls.zip) as archive:
            # The files; CPack also lists the docs/ folder itself.
            cls.names = sorted(name for name in archive.namelist() if not name.endswith("/"))
            archive.extractall(cls.dir / "unpacked")
        cls.unpacked = cls.dir / "unpacked" / cls.folder

    def test_name_and_contents(self):
        # The name cmake/Packaging.cmake gives it, which scripts/release reads from there too.
        self.assertIn(f'set(CPACK_PACKAGE_FILE_NAME "{self.folder}")\n',
                      (BUILD_DIR / "CPackConfig.cmake").read_text())
        self.assertEqual(self.names,
                         sorted(f"{self.folder}/{name}"
                                for name in [*PROGRAMS, *DOCUMENTS, *GUIDES]))

    def test_documents(self):
        self.assertEqual((self.unpacked / "LICENSE.txt").read_bytes(),
                         (ROOT / "LICENSE").read_bytes())
        self.assertEqual((self.unpacked / "NOTICE.txt").read_bytes(),
                         (ROOT / "NOTICE").read_bytes())
        for name, source in (*((guide, guide) for guide in GUIDES),
                             ("result.schema.json", "docs/result.schema.json"),
                             ("manifest.schema.json", "docs/manifest.schema.json")):
            self.assertEqual((self.unpacked / name).read_bytes(), (ROOT / source).read_bytes())
        for name in ("filedigest.txt", "filedigest-verify.txt", "filedigest-tree.txt"):
            with self.subTest(manual=name):
                manual = (self.unpacked / name).read_text(encoding="ascii")
                for section in ("SYNOPSIS", "OPTIONS", "EXIT STATUS"):
                    self.assertIn(f"\n{section}\n", manual)
                self.assertNotIn("\b", manual)
                # The footer: the source with the project's version, the date, the title.
                self.assertRegex(manual.rstrip("\n").splitlines()[-1],
                                 rf"^filedigest {re.escape(VERSION)} +\d{{4}}-\d\d-\d\d +[A-Z-]+\(1\)$")
        self.assertRegex((self.unpacked / "filedigest.txt").read_text(encoding="ascii"),
                         r"\n +sha3-256 +SHA-3-256 +64 +SHA3-256\n")
        notices = (self.unpacked / "THIRD-PARTY-NOTICES.txt").read_text()
        for package in COPYRIGHT_FILES:
            with self.subTest(package=package):
                copyright_file = Path("/usr/share/doc") / package / "copyright"
                self.assertIn(copyright_file.read_text(errors="replace").rstrip("\n"), notices)
        # SHA-2 comes from Windows itself there: no OpenSSL, and no C library of Linux.
        self.assertNotIn("OpenSSL", notices.split("=" * 78)[0])
        self.assertNotIn("glibc", notices.split("=" * 78)[0])

    def test_programs_carry_the_projects_version(self):
        numbers = tuple(int(part) for part in VERSION.split(".")) + (0,)
        for program in PROGRAMS:
            with self.subTest(program):
                resource = version_resource((self.unpacked / program).read_bytes())
                self.assertEqual(resource.file_version, numbers)
                self.assertEqual(resource.product_version, numbers)
                strings = resource.strings
                self.assertEqual(strings["FileVersion"], VERSION)
                self.assertEqual(strings["ProductVersion"], VERSION)
                self.assertEqual(strings["ProductName"], "filedigest")
                self.assertEqual(strings["OriginalFilename"], program)
                self.assertIn("filedigest maintainers", strings["LegalCopyright"])
                self.assertTrue(strings["CompanyName"])
                self.assertTrue(strings["FileDescription"])

    def test_program_runs_from_the_unpacked_folder(self):
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            prefix = str(self.dir / "prefix")
            wine_prefix.create(prefix)
            self.addCleanup(wine_prefix.remove, prefix)
        data = (self.unpacked / "README.md").read_bytes()
        completed = subprocess.run(
            [*wine_prefix.runner(), str(self.unpacked / "filedigest.exe"),
             "--input", "README.md", "--output", "readme", "--algorithms", "crc32,sha256"],
            cwd=self.unpacked, env=wine_prefix.environment(prefix), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=300)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"", b""))
        document = json.loads((self.unpacked / "readme.json").read_bytes())
        self.assertEqual(document, sha256_and_crc32_document(data))
        completed = subprocess.run(
            [*wine_prefix.runner(), str(self.unpacked / "filedigest-verify.exe"),
             "--input", "README.md", "--result", "readme"],
            cwd=self.unpacked, env=wine_prefix.environment(prefix), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=300)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"", b""))
        completed = subprocess.run(
            [*wine_prefix.runner(), str(self.unpacked / "filedigest-tree.exe"),
             "record", "--root", ".", "--manifest", "../tree.manifest"],
            cwd=self.unpacked, env=wine_prefix.environment(prefix), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=300)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"", b""))
        entries = json.loads((self.unpacked.parent / "tree.manifest").read_bytes())["entries"]
        readme = next(entry for entry in entries if entry["path"] == "README.md")
        self.assertEqual(readme["data"], {"SHA-256": sha256_and_crc32_document(data)["data"]
                                          ["Hashes"]["value"][0]["SHA-256"]})


if __name__ == "__main__":
    unittest.main()
