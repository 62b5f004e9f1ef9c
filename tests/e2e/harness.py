"""Runs the built filedigest binary in a scratch directory and captures what it did.

FILEDIGEST_BINARY names the program. When it is the Windows program (a .exe), it runs under Wine:
FILEDIGEST_RUNNER is the Wine command ("wine" by default) and WINEPREFIX the prefix (a temporary
one of this process's own when unset, see wine_prefix.py). BINARY is then a launcher script that
brings both along, so every test starts the tool the same way, whatever environment it passes."""

import atexit
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path

import wine_prefix

BINARY = os.environ["FILEDIGEST_BINARY"]
FAULT_LIBRARY = os.environ.get("FILEDIGEST_FAULT_LIBRARY", "")
WINDOWS = BINARY.lower().endswith(".exe")
WINE_PREFIX = None


def _wine_launcher(program):
    global WINE_PREFIX
    scratch = tempfile.mkdtemp(prefix="filedigest-wine-")
    atexit.register(shutil.rmtree, scratch, True)
    WINE_PREFIX = os.environ.get("WINEPREFIX") or os.path.join(scratch, "prefix")
    if not os.environ.get("WINEPREFIX"):
        wine_prefix.create(WINE_PREFIX)
        atexit.register(wine_prefix.remove, WINE_PREFIX)
    lines = ["#!/bin/sh"]
    lines += [f"export {name}={shlex.quote(value)}"
              for name, value in wine_prefix.settings(WINE_PREFIX).items()]
    lines.append("exec " + shlex.join([*wine_prefix.runner(), os.path.abspath(program)]) + ' "$@"')
    launcher = Path(scratch) / "filedigest"
    launcher.write_text("\n".join(lines) + "\n")
    launcher.chmod(0o755)
    return str(launcher)


if WINDOWS:
    BINARY = _wine_launcher(BINARY)


def linux_only(reason):
    return unittest.skipIf(WINDOWS, f"Linux only: {reason}")


def windows_only(reason):
    return unittest.skipUnless(WINDOWS, f"Windows only: {reason}")


def error_line(message):
    """A failure line as it reaches standard error: the message and a line feed. The Windows
    runtime's stream is in text mode, which writes every line feed as CR LF."""
    line = message.encode() + b"\n"
    return line.replace(b"\n", b"\r\n") if WINDOWS else line


def wine_root_drive():
    """The drive letter under which Wine shows "/" (Z in a new prefix), or None."""
    if WINE_PREFIX is None:
        return None
    devices = Path(WINE_PREFIX) / "dosdevices"
    for letter in "ZYXWVUTSRQPONMLKJIHGFEDCBA":
        link = devices / f"{letter.lower()}:"
        if link.is_symlink() and os.readlink(link) == "/":
            return letter
    return None


@dataclass
class Outcome:
    code: int
    stdout: bytes
    stderr: bytes


# The shipped program is static (C library, OpenSSL and xxHash inside it), where no preloaded
# library can reach its calls; this twin of it, built from the same objects, takes them as shared
# libraries, and is what runs whenever faults are injected.
INTERPOSABLE_BINARY = os.environ.get("FILEDIGEST_INTERPOSABLE_BINARY", BINARY)


# A command that runs the tool on the first processor alone (its hashing pass then starts no
# thread); the program and its arguments follow it.
ONE_PROCESSOR = ["taskset", "--cpu-list", "0"]


def run_tool(args, cwd, faults=None, env_extra=None, binary=None, launcher=()):
    """Runs the tool with args (str or bytes each); faults is the FILEDIGEST_FAULTS text, if any,
    and runs the interposable twin; binary, when given, replaces the program under test; launcher,
    a command that the tool's command line is appended to (ONE_PROCESSOR, strace)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if faults is not None:
        env["LD_PRELOAD"] = FAULT_LIBRARY
        env["FILEDIGEST_FAULTS"] = faults
        binary = binary or INTERPOSABLE_BINARY
    if env_extra:
        env.update(env_extra)
    completed = subprocess.run(
        [*launcher, binary or BINARY, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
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

    def assert_system_failure(self, stderr, context, linux_text):
        """stderr is the one line of a failure that carries the system's text for an error code:
        on Linux strerror's, known exactly. Windows words its texts its own way (and Wine otherwise
        than Windows), so there only the shape is checked: the context, the text, which ends with
        its own CR LF, then the tool's line feed, each line feed written as CR LF by the runtime."""
        prefix = f"{context} failed: ".encode()
        if not WINDOWS:
            self.assertEqual(stderr, prefix + linux_text.encode() + b"\n")
            return
        ending = b"\r\r\n\r\n"
        self.assertTrue(stderr.startswith(prefix), stderr)
        self.assertTrue(stderr.endswith(ending), stderr)
        text = stderr[len(prefix):-len(ending)]
        self.assertTrue(text, stderr)
        self.assertNotIn(b"\n", text, stderr)
