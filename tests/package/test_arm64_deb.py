# SPDX-License-Identifier: Apache-2.0
"""The arm64 Debian package: CPack makes it from the aarch64 cross build tree; it is for arm64,
depends on no other package, and holds two static position-independent aarch64 programs,
filedigest, filedigest-verify and filedigest-tree, which run here under the emulator.

FILEDIGEST_ARM64_BUILD_DIR names the cross build tree (holding CPackConfig.cmake), FILEDIGEST_CPACK
the cpack command and FILEDIGEST_EMULATOR the command line that runs an aarch64 program here."""

import json
import os
import shlex
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from package_support import make_artifact, sha256_and_crc32_document

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ["FILEDIGEST_ARM64_BUILD_DIR"])
EMULATOR = shlex.split(os.environ["FILEDIGEST_EMULATOR"])

EM_AARCH64 = 183
ET_DYN = 3
PT_INTERP = 3


def elf_facts(path):
    """(64-bit little-endian, machine, type, program header types) of an ELF file."""
    data = path.read_bytes()
    if data[:4] != b"\x7fELF":
        return None
    wide_little = data[4] == 2 and data[5] == 1
    kind, machine = struct.unpack_from("<HH", data, 16)
    header_offset, = struct.unpack_from("<Q", data, 32)
    entry_size, count = struct.unpack_from("<HH", data, 54)
    types = [struct.unpack_from("<I", data, header_offset + i * entry_size)[0]
             for i in range(count)]
    return wide_little, machine, kind, types


def control_field(deb, name):
    completed = subprocess.run(["dpkg-deb", "--field", str(deb), name], check=True,
                               capture_output=True, text=True)
    return completed.stdout.strip()


class Arm64Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        scratch = tempfile.TemporaryDirectory(prefix="filedigest-arm64-deb-")
        cls.addClassCleanup(scratch.cleanup)
        cls.dir = Path(scratch.name)
        cls.deb = make_artifact("DEB", BUILD_DIR, cls.dir, ".deb")
        subprocess.run(["dpkg-deb", "--extract", str(cls.deb), str(cls.dir / "root")], check=True)
        cls.program = cls.dir / "root" / "usr" / "bin" / "filedigest"
        cls.verify = cls.dir / "root" / "usr" / "bin" / "filedigest-verify"
        cls.tree = cls.dir / "root" / "usr" / "bin" / "filedigest-tree"

    def test_names_arm64_and_depends_on_nothing(self):
        self.assertRegex(self.deb.name, r"^filedigest_\d+\.\d+\.\d+_arm64\.deb$")
        self.assertEqual(control_field(self.deb, "Architecture"), "arm64")
        self.assertEqual(control_field(self.deb, "Depends"), "")

    def test_programs_are_static_pies_for_aarch64(self):
        for program in (self.program, self.verify, self.tree):
            with self.subTest(program.name):
                wide_little, machine, kind, types = elf_facts(program)
                self.assertTrue(wide_little)
                self.assertEqual(machine, EM_AARCH64)
                self.assertEqual(kind, ET_DYN, "position-independent")
                self.assertNotIn(PT_INTERP, types, "no dynamic loader")

    def test_program_runs(self):
        data = (ROOT / "README.md").read_bytes()
        completed = subprocess.run(
            [*EMULATOR, str(self.program), "--input", str(ROOT / "README.md"),
             "--output", "readme", "--algorithms", "crc32,sha256"],
            cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"", b""))
        document = json.loads((self.dir / "readme.json").read_bytes())
        self.assertEqual(document, sha256_and_crc32_document(data))
        completed = subprocess.run(
            [*EMULATOR, str(self.verify), "--input", str(ROOT / "README.md"), "--result", "readme"],
            cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"", b""))
        completed = subprocess.run(
            [*EMULATOR, str(self.tree), "record", "--root", str(self.dir / "root" / "usr" / "bin"),
             "--manifest", "tree.manifest"],
            cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"", b""))
        self.assertEqual(len(json.loads((self.dir / "tree.manifest").read_bytes())["entries"]), 3)


if __name__ == "__main__":
    unittest.main()
