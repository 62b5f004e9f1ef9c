"""Runs the built filedigest binary in a scratch directory and captures what it did."""

import os
import subprocess
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path

BINARY = os.environ["FILEDIGEST_BINARY"]
FAULT_LIBRARY = os.environ.get("FILEDIGEST_FAULT_LIBRARY", "")


@dataclass
class Outcome:
    code: int
    stdout: bytes
    stderr: bytes


def run_tool(args, cwd, faults=None, env_extra=None):
    """Runs the tool with args (str or bytes each); faults is the FILEDIGEST_FAULTS text, if any."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if faults is not None:
        env["LD_PRELOAD"] = FAULT_LIBRARY
        env["FILEDIGEST_FAULTS"] = faults
    if env_extra:
        env.update(env_extra)
    completed = subprocess.run(
        [BINARY, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return Outcome(completed.returncode, completed.stdout, completed.stderr)


class ScratchTestCase(unittest.TestCase):
    """Each test gets its own empty directory, self.dir, removed afterwards."""

    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory(prefix="filedigest-e2e-")
        self.dir = Path(self._scratch.name)

    def tearDown(self):
        self._scratch.cleanup()

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def leftovers(self, directory=None):
        """Temporary files the tool may have left behind."""
        return sorted(p.name for p in (directory or self.dir).iterdir() if p.name.startswith("sha"))
