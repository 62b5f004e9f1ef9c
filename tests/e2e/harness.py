"""Runs the built filedigest binary in a scratch directory and captures what it did.

FILEDIGEST_BINARY names the program. When it is the Windows program (a .exe), it runs under Wine:
FILEDIGEST_RUNNER is the Wine command ("wine" by default) and WINEPREFIX the prefix (a temporary
one of this process's own when unset, see wine_prefix.py). When it is built for another
architecture (aarch64), it runs under user-mode QEMU: FILEDIGEST_EMULATOR is the command line that
starts it, as the cross build's CMAKE_CROSSCOMPILING_EMULATOR. BINARY is then a launcher script
that brings all of that along, so every test starts the tool the same way, whatever environment it
passes.

FILEDIGEST_VERIFY_BINARY names the companion program filedigest-verify (by default the one beside
FILEDIGEST_BINARY); it runs the same way, under Wine or QEMU when the tool does.

FILEDIGEST_TREE_BINARY names the companion program filedigest-tree (by default the one beside
FILEDIGEST_BINARY); it runs the same way. FILEDIGEST_TREE_INTERPOSABLE_BINARY names its twin that
takes the fault injector, as FILEDIGEST_INTERPOSABLE_BINARY does filedigest's.

FILEDIGEST_RUN_LOG, when set, names a file to which every run of the tool appends one JSON line:
what was run, its exit code and standard error, and the result path's state before and after
(read by scripts/reliability-report).

Every document a run publishes is checked against the result's JSON Schema (result_schema.py)."""

import atexit
import hashlib
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import result_schema
import wine_prefix

BINARY = os.environ["FILEDIGEST_BINARY"]
FAULT_LIBRARY = os.environ.get("FILEDIGEST_FAULT_LIBRARY", "")
RUN_LOG = os.environ.get("FILEDIGEST_RUN_LOG")
WINDOWS = BINARY.lower().endswith(".exe")
EMULATOR = shlex.split(os.environ.get("FILEDIGEST_EMULATOR", ""))
# An emulated program starts and computes many times slower: tests whose length grows with their
# inputs' take smaller ones there.
EMULATED = bool(EMULATOR)
WINE_PREFIX = None
# How long one run may take before it is taken for a hang and killed, with the test failing on its
# command line: minutes where a run takes seconds, room for Wine, QEMU and sanitizers on a loaded
# machine, and well under the 600 s after which CTest would end the whole module unnamed.
HANG_SECONDS = 240

# The shipped program is static (C library, OpenSSL and xxHash inside it), where no preloaded
# library can reach its calls; this twin of it, built from the same objects, takes them as shared
# libraries, and is what runs whenever faults are injected.
INTERPOSABLE_BINARY = os.environ.get("FILEDIGEST_INTERPOSABLE_BINARY", BINARY)


def _launcher(scratch, command, exports, program_name="filedigest"):
    lines = ["#!/bin/sh"]
    lines += [f"export {name}={shlex.quote(value)}" for name, value in exports.items()]
    lines.append("exec " + shlex.join(command) + ' "$@"')
    launcher = Path(scratch) / program_name
    launcher.write_text("\n".join(lines) + "\n")
    launcher.chmod(0o755)
    return str(launcher)


def _scratch():
    scratch = tempfile.mkdtemp(prefix="filedigest-launcher-")
    atexit.register(shutil.rmtree, scratch, True)
    # Some tests run the tool as another user, who must reach the launcher.
    os.chmod(scratch, 0o755)
    return scratch


def _wine_launcher(program, name):
    global WINE_PREFIX
    scratch = _scratch()
    if WINE_PREFIX is None:
        WINE_PREFIX = os.environ.get("WINEPREFIX") or os.path.join(scratch, "prefix")
        if not os.environ.get("WINEPREFIX"):
            wine_prefix.create(WINE_PREFIX)
            atexit.register(wine_prefix.remove, WINE_PREFIX)
    return _launcher(scratch, [*wine_prefix.runner(), os.path.abspath(program)],
                     wine_prefix.settings(WINE_PREFIX), name)


def _runnable(program, name):
    """A command that starts program here: itself, or a launcher through Wine or QEMU."""
    if WINDOWS:
        return _wine_launcher(program, name)
    if EMULATOR:
        return _launcher(_scratch(), [*EMULATOR, os.path.abspath(program)], {}, name)
    return program


VERIFY_BINARY = os.environ.get("FILEDIGEST_VERIFY_BINARY") or os.path.join(
    os.path.dirname(BINARY), "filedigest-verify.exe" if WINDOWS else "filedigest-verify")
TREE_BINARY = os.environ.get("FILEDIGEST_TREE_BINARY") or os.path.join(
    os.path.dirname(BINARY), "filedigest-tree.exe" if WINDOWS else "filedigest-tree")
BINARY = _runnable(BINARY, "filedigest")
VERIFY_BINARY = _runnable(VERIFY_BINARY, "filedigest-verify")
TREE_BINARY = _runnable(TREE_BINARY, "filedigest-tree")
if WINDOWS:
    # No twin on Windows: a preloaded library reaches the program's calls through Wine, which
    # the launcher starts.
    INTERPOSABLE_BINARY = BINARY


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


def temporary_files(directory):
    """The tool's temporary files in directory: what a run may leave behind."""
    return sorted(p for p in Path(directory).iterdir() if p.name.startswith("sha"))


@dataclass
class StartedRun:
    process: subprocess.Popen
    result: Optional[Path]  # where a successful run publishes, None without one --output value
    record: Optional[dict]  # the run's line in the run log, completed when it finishes


def _file_state(path):
    """The SHA-256 of the file at path, None when there is none."""
    try:
        return hashlib.sha256(path.read_bytes()).hexdigest()
    except FileNotFoundError:
        return None
    except OSError as error:
        return f"unreadable: {error.strerror}"


def _start_record(program, args, result, faults, label):
    return {"program": program, "args": [os.fsdecode(arg) for arg in args], "faults": faults,
            "label": label, "result": None if result is None else str(result),
            "before": None if result is None else _file_state(result)}


def _temporary_file_count(directory):
    try:
        return len(temporary_files(directory))
    except OSError:
        return None


def _finish_record(record, outcome):
    result = None if record["result"] is None else Path(record["result"])
    record.update(code=outcome.code, stderr=outcome.stderr.decode(errors="replace"),
                  after=None if result is None else _file_state(result),
                  temporary_files=None if result is None else _temporary_file_count(result.parent))
    with open(RUN_LOG, "a", encoding="utf-8") as log:
        log.write(json.dumps(record) + "\n")


# A command that runs the tool on the first processor alone (its hashing pass then starts no
# thread); the program and its arguments follow it.
ONE_PROCESSOR = ["taskset", "--cpu-list", "0"]
MIB = 1 << 20
PROCESSORS = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 1


# The pass reads BLOCK bytes at a time and hashes a file of PARALLEL_FROM bytes or more on several
# threads, reading ahead a ring of RING_BLOCKS blocks, when the tests may use more than one
# processor; BLAKE3_PREPARES says whether the build's BLAKE3 sink prepares its blocks on several
# threads, or (on the library's public API alone) hashes them on one. The build writes them from the
# code into pass_parameters.json (CTest names it in FILEDIGEST_PASS_PARAMETERS; beside the program
# otherwise); they are read when a test first asks.
_PASS_PARAMETERS = {"BLOCK": "hash_block_size", "RING_BLOCKS": "ring_depth",
                    "PARALLEL_FROM": "min_parallel_size", "BLAKE3_PREPARES": "blake3_prepares"}


def _pass_parameters():
    path = os.environ.get("FILEDIGEST_PASS_PARAMETERS") or os.path.join(
        os.path.dirname(os.environ["FILEDIGEST_BINARY"]), "pass_parameters.json")
    try:
        return json.loads(Path(path).read_text())
    except OSError as error:
        raise RuntimeError(f"no pass parameters at {path} (set FILEDIGEST_PASS_PARAMETERS to "
                           f"the pass_parameters.json of a build tree with its tests): "
                           f"{error}") from None


def __getattr__(name):
    if name in _PASS_PARAMETERS:
        return _pass_parameters()[_PASS_PARAMETERS[name]]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def several_processors(test):
    return unittest.skipIf(PROCESSORS < 2,
                           "this machine lets the tests use one processor only")(test)


def start_tool(args, cwd, *, faults=None, env_extra=None, binary=None, label=None,
               preexec_fn=None, launcher=(), stderr=subprocess.PIPE):
    """Starts the tool with args (str or bytes each); faults is the FILEDIGEST_FAULTS text, if any,
    and runs the interposable twin; binary, when given, replaces the program under test; label
    marks the run in the run log; preexec_fn runs in the child before the program starts;
    launcher is a command that the tool's command line is appended to (ONE_PROCESSOR, strace);
    stderr, when given, is the standard error the run gets instead of a pipe read here."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    emulator = []
    if faults is not None:
        env["FILEDIGEST_FAULTS"] = faults
        binary = binary or INTERPOSABLE_BINARY
        if EMULATOR:
            # The twin starts through the emulator, not the launcher, and the library is preloaded
            # into the emulated program alone: a host program on the way (a shell, taskset) would
            # try to preload the other architecture's library into itself.
            emulator = [*EMULATOR, "-E", f"LD_PRELOAD={FAULT_LIBRARY}"]
        else:
            env["LD_PRELOAD"] = FAULT_LIBRARY
    if env_extra:
        env.update(env_extra)
    program = binary or BINARY
    result = result_path(args, cwd)
    record = _start_record(program, args, result, faults, label) if RUN_LOG else None
    process = subprocess.Popen(
        [*launcher, *emulator, program, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=stderr, preexec_fn=preexec_fn,
        # A group of its own, so that a hang kills whatever the run started (strace's tracees,
        # Wine's processes), which would otherwise hold its pipes open.
        start_new_session=True)
    return StartedRun(process, result, record)


def _without_emulator_reports(stderr):
    """Standard error less the line QEMU itself writes when the emulated program dies of a signal
    whose default action dumps core: the emulator's words, not the tool's."""
    if not EMULATOR:
        return stderr
    return re.sub(rb"qemu: uncaught target signal \d+ \([^)\n]*\) - core dumped\n", b"", stderr)


def finish_tool(run, timeout=HANG_SECONDS):
    """Waits for a started run and returns its Outcome; after timeout seconds kills it and its
    group and fails the test, naming the run."""
    try:
        stdout, stderr = run.process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        _kill_group(run.process)
        raise AssertionError(f"{shlex.join(map(os.fsdecode, run.process.args))}: still running "
                             f"after {timeout} s, taken for a hang") from None
    outcome = Outcome(run.process.returncode, stdout, _without_emulator_reports(stderr or b""))
    if outcome.code == 0 and run.result is not None:
        result_schema.check(run.result.read_bytes(), run.result)
    if run.record is not None:
        _finish_record(run.record, outcome)
    return outcome


def _kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.communicate()


def run_tool(args, cwd, **options):
    """Runs the tool to its end: start_tool with the same arguments, then finish_tool."""
    return finish_tool(start_tool(args, cwd, **options))


def run_verify(args, cwd, timeout=HANG_SECONDS):
    """Runs filedigest-verify with args in cwd to its end and returns its Outcome; a hang fails
    the test as in finish_tool."""
    process = subprocess.Popen(
        [VERIFY_BINARY, *args], cwd=cwd, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        _kill_group(process)
        raise AssertionError(f"{shlex.join(map(os.fsdecode, process.args))}: still running "
                             f"after {timeout} s, taken for a hang") from None
    return Outcome(process.returncode, stdout, _without_emulator_reports(stderr))


def start_tree(args, cwd, preexec_fn=None, faults=None, stderr=subprocess.PIPE):
    """Starts filedigest-tree with args in cwd, its output pipes read here; faults, as in
    start_tool, runs its interposable twin with those faults injected; stderr, when given, is the
    standard error the run gets instead of a pipe."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    command = [TREE_BINARY]
    if faults is not None:
        env["FILEDIGEST_FAULTS"] = faults
        command = [os.environ["FILEDIGEST_TREE_INTERPOSABLE_BINARY"]]
        if EMULATOR:
            command = [*EMULATOR, "-E", f"LD_PRELOAD={FAULT_LIBRARY}", *command]
        else:
            env["LD_PRELOAD"] = FAULT_LIBRARY
    return subprocess.Popen(
        [*command, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=stderr, preexec_fn=preexec_fn)


def run_tree(args, cwd, timeout=300, faults=None):
    """Runs filedigest-tree with args in cwd to its end and returns its Outcome; faults as in
    start_tree."""
    process = start_tree(args, cwd, faults=faults)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    return Outcome(process.returncode, stdout, _without_emulator_reports(stderr))


def result_path(args, cwd):
    """Where a run with args publishes: the --output value, with ".json" added unless it ends so in
    any ASCII case, taken from cwd; None without exactly one --output value. For the Windows
    program the value is a Windows path, on the drive under which Wine shows "/"."""
    names = [os.fsdecode(arg) for arg in args]
    if names.count("--output") != 1 or names.index("--output") + 1 == len(names):
        return None
    output = names[names.index("--output") + 1]
    if not re.search(r"\.json$", output, re.IGNORECASE | re.ASCII):
        output += ".json"
    if WINDOWS:
        # The system drops one period that ends a directory's name, except in the "\\?\" form,
        # which it takes as it is.
        if not output.startswith("\\\\?\\"):
            output = re.sub(r"(?<=[^./\\])\.(?=[/\\])", "", output)
        # A device or native prefix before a drive ("\\?\Z:", "\\.\Z:", "//?/Z:", "\??\Z:")
        # names the same file as the drive alone.
        output = re.sub(r"^(?:[\\/]{2}[?.][\\/]|\\\?\?\\)(?=[A-Za-z]:)", "", output)
        drive = re.match(r"([A-Za-z]):", output)
        if drive:
            if drive.group(1).upper() != wine_root_drive():
                return None
            output = output[2:]
        output = output.replace("\\", "/")
    return Path(cwd) / output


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

    def as_nobody_when_root(self):
        """Root reads and writes whatever the mode bits say, so a test of those bits runs the tool
        as "nobody" when it runs as root: the preexec_fn that drops to that user, or None when the
        test is not root. The caller opens its folders to that user."""
        if os.geteuid() != 0:
            return None
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("running as root and there is no user 'nobody' to drop to")

        def drop_to_nobody():
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        return drop_to_nobody

    def leftovers(self, directory=None):
        """Temporary files the tool may have left behind."""
        return [p.name for p in temporary_files(directory or self.dir)]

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
