"""Nothing left behind, whatever the environment does to a run: a standard error that is gone or
full, a file-size limit, and the signals that end a process which can be caught.

A broken or blocked standard error never changes the outcome, which the exit code still tells; the
temporary file is removed before the failure line is written. A file-size limit is an ordinary
publishing failure. Every signal that ends a process from outside it (SIGTERM, SIGINT, SIGHUP,
SIGQUIT, the timers', the users', SIGXCPU and the rest, see INTERRUPTS) still ends the run by that
signal, but the temporary file goes first, and once the result has been moved into place nothing
is removed; one ignored at start stays ignored.

The signals are sent while the run holds its temporary file open, at the same moment in every run:
as it enters the flush (fsync). On Linux a tracer holds the shipped program there (syscall_hold).
The Windows program gets the same test under Wine, which turns SIGINT into the console's Ctrl-C
event and whose FlushFileBuffers calls fsync, where the fault library, preloaded into Wine, pauses
it and logs that it did."""

import os
import platform
import random
import resource
import signal
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

from harness import (EMULATED, FAULT_LIBRARY, WINDOWS, ScratchTestCase, finish_tool, linux_only,
                     run_tool, start_tool, temporary_files, windows_only, wine_root_drive)
from syscall_hold import FSYNC_CALL, hold_at, release, traced_start

CONTENT = b"abc"
DOCUMENT = b'{"result_schema":1,"data":{"CRC32":"%08x"}}\n' % zlib.crc32(CONTENT)
OLD_RESULT = b'{"result_schema":1,"data":{"CRC32":"00000000"}}\n'
UNRELATED = b"another program's temporary file\n"
NOT_PUBLISHED = b"Publish output failed: Is a directory\n"
NOT_HASHED = b"CreateFileW failed: No such file or directory\n"
WAIT_SECONDS = 30

# The system call number of write, as /proc/<pid>/syscall shows it.
WRITE_CALL = {"x86_64": "1", "aarch64": "64"}.get(platform.machine())


def wait_for(condition, process, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if process.poll() is not None:
            raise AssertionError(f"the run ended before {what}")
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {WAIT_SECONDS} s")
        time.sleep(0.005)


def no_core_dumps():
    """SIGQUIT's and SIGXCPU's default action dumps core; the test wants the death, not the file."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def ignoring_usr1():
    """As nohup ignores SIGHUP: a signal the run's starter ignored."""
    no_core_dumps()
    signal.signal(signal.SIGUSR1, signal.SIG_IGN)


def no_file_growth():
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, hard))


class Scenario(ScratchTestCase):
    """An input, an old result to replace, and another program's "sha" file beside it."""

    def setUp(self):
        super().setUp()
        self.input = self.write("abc", CONTENT)
        self.result = self.write("r.json", OLD_RESULT)
        self.unrelated = self.write("sha-unrelated.tmp", UNRELATED)

    def args(self, output="r"):
        return ["--input", str(self.input), "--output", output, "--algorithms", "crc32"]

    def assert_nothing_left(self, result=OLD_RESULT):
        self.assertEqual(self.leftovers(), ["sha-unrelated.tmp"])
        self.assertEqual(self.unrelated.read_bytes(), UNRELATED)
        if result is not None:
            self.assertEqual(self.result.read_bytes(), result)


@linux_only("the pipes and limits are Linux's")
class HostileStandardError(Scenario):

    def failing_runs(self):
        """The two failures that write a line: publishing (a directory at the result path) and
        hashing (no input)."""
        self.result.unlink()
        self.result.mkdir()
        return [(self.args(), 4, NOT_PUBLISHED),
                (["--input", "missing", "--output", "r", "--algorithms", "crc32"], 3, NOT_HASHED)]

    def test_reader_gone_keeps_the_exit_code(self):
        for args, code, _ in self.failing_runs():
            with self.subTest(code=code):
                reader, writer = os.pipe()
                os.close(reader)
                run = start_tool(args, self.dir, stderr=writer)
                os.close(writer)
                outcome = finish_tool(run)
                self.assertEqual((outcome.code, outcome.stdout), (code, b""))
                self.assert_nothing_left(result=None)
                self.assertTrue(self.result.is_dir())

    def test_full_pipe_blocks_the_line_not_the_cleanup(self):
        if WRITE_CALL is None:
            self.skipTest(f"write's system call number on {platform.machine()} is not listed")
        args, code, line = self.failing_runs()[0]
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        filler = 0
        try:
            while True:
                filler += os.write(writer, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
        run = start_tool(args, self.dir, stderr=writer)
        os.close(writer)
        syscall = Path(f"/proc/{run.process.pid}/syscall")

        def blocked_on_standard_error():
            fields = syscall.read_text().split()
            return fields[:2] == [WRITE_CALL, "0x2"]

        try:
            wait_for(blocked_on_standard_error, run.process, "write to standard error")
            self.assert_nothing_left(result=None)
        finally:
            with os.fdopen(reader, "rb") as drained:
                written = drained.read()
            outcome = finish_tool(run)
        self.assertEqual((outcome.code, written[filler:]), (code, line))


@linux_only("RLIMIT_FSIZE is a POSIX limit")
class FileSizeLimit(Scenario):

    def test_limit_is_a_publishing_failure(self):
        outcome = run_tool(self.args(), self.dir, preexec_fn=no_file_growth)
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr),
                         (4, b"", b"Publish output failed: File too large\n"))
        self.assert_nothing_left()


# Every signal whose default action ends the process and that comes from outside it. The
# emulator keeps part of the real-time range for itself and maps the rest as it can, so the
# range's ends are sent only to a native program. Wine's own last console handler ends the process
# with status 0, where Windows gives STATUS_CONTROL_C_EXIT; under Wine the files tell the outcome,
# not the status.
INTERRUPT_NAMES = ("SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT", "SIGXCPU", "SIGALRM", "SIGVTALRM",
                   "SIGPROF", "SIGUSR1", "SIGUSR2", "SIGIO", "SIGPWR", "SIGSTKFLT") + (
                   () if EMULATED else ("SIGRTMIN", "SIGRTMAX"))
INTERRUPTS = ((signal.SIGINT,) if WINDOWS else
              tuple(getattr(signal, name) for name in INTERRUPT_NAMES if hasattr(signal, name)))


class InterruptedWhilePublishing(Scenario):

    def interrupt_at_flush(self, number, *sent, output="r", directory=None,
                           preexec_fn=no_core_dumps):
        """Holds a run at its number-th fsync (1: the temporary file's, 2: the directory's, after
        the move), sends the signals in turn and returns the outcome; directory is the output's,
        self.dir unless given."""
        directory = directory or self.dir
        earlier = len(temporary_files(directory))
        hold = self.paused_by_fault_library if WINDOWS else self.held_by_tracer
        run, let_go = hold(number, self.args(output), preexec_fn)
        try:
            self.assertEqual(len(temporary_files(directory)), earlier + (1 if number == 1 else 0))
            for each in sent:
                run.process.send_signal(each)
        finally:
            let_go()
            outcome = finish_tool(run, timeout=WAIT_SECONDS)
        return outcome

    def held_by_tracer(self, number, args, preexec_fn):
        """The shipped program, stopped by a tracer as it enters the flush; the signals sent
        meanwhile come once it is let go."""
        if FSYNC_CALL is None:
            self.skipTest(f"fsync's system call number on {platform.machine()} is not listed")

        def prepare():
            preexec_fn()
            traced_start()

        try:
            run = start_tool(args, self.dir, preexec_fn=prepare)
        except subprocess.SubprocessError:
            self.skipTest("this system lets no process be traced (ptrace)")
        try:
            hold_at(run.process.pid, FSYNC_CALL, number)
        except BaseException:
            run.process.kill()
            finish_tool(run)
            raise
        return run, lambda: release(run.process.pid)

    def paused_by_fault_library(self, number, args, preexec_fn):
        """The program under Wine, whose flush the preloaded fault library pauses until a signal
        comes (or a minute passes); a log of its own tells when."""
        if not FAULT_LIBRARY:
            self.skipTest("no fault library (FILEDIGEST_FAULT_LIBRARY) to pause the flush")
        descriptor, log = tempfile.mkstemp(prefix="fault-", suffix=".log", dir=self.dir)
        os.close(descriptor)
        log = Path(log)
        run = start_tool(args, self.dir, faults=f"fsync:pause:{number}",
                         env_extra={"FILEDIGEST_FAULT_LOG": str(log)}, preexec_fn=preexec_fn)
        try:
            wait_for(lambda: "fsync -> paused" in log.read_text(), run.process,
                     "pause at the flush")
        except BaseException:
            run.process.kill()
            finish_tool(run)
            raise
        return run, lambda: None

    def test_signal_removes_the_temporary_file_and_still_ends_the_run(self):
        for sent in INTERRUPTS:
            with self.subTest(signal=sent.name):
                outcome = self.interrupt_at_flush(1, sent)
                self.assertEqual((outcome.stdout, outcome.stderr), (b"", b""))
                if not WINDOWS:
                    self.assertEqual(outcome.code, -sent)
                self.assert_nothing_left()

    @windows_only("the \\\\?\\ form, which takes a directory longer than MAX_PATH")
    def test_interrupt_removes_a_temporary_file_named_past_max_path(self):
        # The console handler removes the file by its whole name, past MAX_PATH here.
        drive = wine_root_drive()
        if drive is None:
            self.skipTest("no drive of the Wine prefix shows /")
        directory = self.dir.joinpath(*["d" * 100] * 3)
        result = directory / "r.json"
        self.write(result.relative_to(self.dir), OLD_RESULT)
        output = f"\\\\?\\{drive}:" + str(directory / "r").replace("/", "\\")
        outcome = self.interrupt_at_flush(1, signal.SIGINT, output=output, directory=directory)
        self.assertEqual((outcome.stdout, outcome.stderr), (b"", b""))
        self.assertEqual(list(directory.iterdir()), [result])
        self.assertEqual(result.read_bytes(), OLD_RESULT)
        self.assert_nothing_left()

    @linux_only("POSIX signals")
    def test_signal_ignored_at_start_stays_ignored(self):
        # Were the ignored SIGUSR1 caught, the run would die by it, before SIGTERM comes.
        outcome = self.interrupt_at_flush(1, signal.SIGUSR1, signal.SIGTERM,
                                          preexec_fn=ignoring_usr1)
        self.assertEqual(outcome.code, -signal.SIGTERM)
        self.assert_nothing_left()

    @linux_only("only Linux flushes the directory after the move")
    def test_signal_after_the_move_leaves_the_result(self):
        outcome = self.interrupt_at_flush(2, signal.SIGTERM)
        self.assertEqual(outcome.code, -signal.SIGTERM)
        self.assert_nothing_left(result=DOCUMENT)


@linux_only("POSIX signals")
class InterruptedAtRandom(Scenario):
    """The signals in turn at random moments around publishing, untraced: whenever one lands, the
    run either published or died by it, and left no temporary file."""

    ROUNDS = 100

    def test_no_moment_leaves_a_temporary_file(self):
        rng = random.Random(12)
        for round_number in range(self.ROUNDS):
            sent = INTERRUPTS[round_number % len(INTERRUPTS)]
            run = start_tool(self.args(), self.dir, preexec_fn=no_core_dumps)
            while run.process.poll() is None and len(temporary_files(self.dir)) < 2:
                pass
            time.sleep(rng.uniform(0, 0.002))
            run.process.send_signal(sent)
            outcome = finish_tool(run)
            with self.subTest(round=round_number, signal=sent.name, code=outcome.code):
                self.assertIn(outcome.code, (0, -sent))
                self.assertIn(self.result.read_bytes(), (OLD_RESULT, DOCUMENT))
                self.assert_nothing_left(result=None)
                self.result.write_bytes(OLD_RESULT)
