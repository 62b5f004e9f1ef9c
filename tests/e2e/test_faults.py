"""Failures that no real situation produces on demand, injected into the real binary where it meets
the C library, OpenSSL and xxHash (tests/support/fault_injection.c), and the faults it must ride out."""

import errno
import json
import os
import random
import tempfile
from pathlib import Path
from typing import NamedTuple, Optional

import reference
from harness import (BLOCK, ONE_PROCESSOR, PARALLEL_FROM, PROCESSORS, ScratchTestCase, linux_only,
                     run_tool, several_processors)
from known_answers import display_name

BIG = 2 * BLOCK + 1  # two whole blocks and a one-byte tail
THREADED = 2 * PARALLEL_FROM + 1  # big enough for the pass to use threads
OLD_RESULT = b'{"result_schema":1,"data":{"CRC32":"00000000"}}\n'


def expected_document(data, algorithms):
    entries = [{display_name(name): reference.BY_OPTION_NAME[name](data)} for name in algorithms]
    payload = entries[0] if len(entries) == 1 else {"Hashes": {"value": entries}}
    return (json.dumps({"result_schema": 1, "data": payload}, separators=(",", ":")) + "\n").encode()


def failed(context, code):
    return f"{context} failed: {os.strerror(code)}"


def each(call, action, count):
    """The same fault on the first count calls."""
    return ";".join(f"{call}:{action}:{n}" for n in range(1, count + 1))


class Case(NamedTuple):
    name: str
    faults: str
    code: int
    message: str = ""
    size: int = 4096
    algorithms: tuple = ("crc32",)
    # The log lines of these calls, in order: (call names, lines).
    log: Optional[tuple] = None
    # The new document reached the result path although the run failed.
    published: bool = False


CHANGED = "Input file changed while hashing"

HASHING_FAILURES = [
    Case("size query before reading", "fstat:EIO:1", 3, failed("Read file metadata", errno.EIO)),
    Case("time query before reading", "fstat:EOVERFLOW:2", 3,
         failed("Read file metadata", errno.EOVERFLOW),
         log=(("fstat", "read"), ["fstat -> 0", "fstat -> -1 EOVERFLOW [injected]"])),
    Case("first read", "read:EIO:1", 3, failed("ReadFile", errno.EIO), size=3 * BLOCK),
    Case("later read", "read:EIO:3", 3, failed("ReadFile", errno.EIO), size=3 * BLOCK,
         log=(("read",), ["read 1048576 -> 1048576"] * 2 + ["read 1048576 -> -1 EIO [injected]"])),
    Case("byte appended during the pass", "read:append:2", 3, CHANGED, size=BIG),
    Case("last-write time moved, same size", "read:mtime:2", 3, CHANGED, size=BIG),
    Case("size query after reading", "fstat:EIO:3", 3, CHANGED),
    Case("time query after reading", "fstat:EIO:4", 3, CHANGED),
    Case("SHA-384 set-up after SHA-256's", "SHA_Init:fail:2", 3,
         "Windows CNG initialization failed for SHA-384", algorithms=("sha256", "sha384"),
         log=(("SHA256_Init", "SHA384_Init", "read"),
              ["SHA256_Init -> 1", "SHA384_Init -> 0 [injected]"])),
    # The first sink refuses the second block: the second sink never sees it, nothing more is read.
    Case("SHA-2 block refused", "SHA_Update:fail:3", 3, "Windows CNG hashing failed",
         size=3 * BLOCK, algorithms=("sha256", "sha512"),
         log=(("read", "SHA256_Update", "SHA512_Update"),
              ["read 1048576 -> 1048576", "SHA256_Update 1048576 -> 1",
               "SHA512_Update 1048576 -> 1", "read 1048576 -> 1048576",
               "SHA256_Update 1048576 -> 0 [injected]"])),
    # The second of three sinks fails to finalize: the third is never finalized.
    Case("SHA-2 finalization", "SHA_Final:fail:2", 3, "Windows CNG finalization failed",
         algorithms=("sha256", "sha512", "sha384"),
         log=(("SHA256_Final", "SHA512_Final", "SHA384_Final"),
              ["SHA256_Final -> 1", "SHA512_Final -> 0 [injected]"])),
    Case("xxHash state unavailable", "XXH64_createState:fail", 3, "xxHash initialization failed",
         algorithms=("xxhash",),
         log=(("XXH64_createState", "read"), ["XXH64_createState -> NULL [injected]"])),
    Case("xxHash block refused", "XXH64_update:fail:2", 3, "xxHash streaming failed",
         size=3 * BLOCK, algorithms=("xxhash",),
         log=(("read", "XXH64_update"),
              ["read 1048576 -> 1048576", "XXH64_update 1048576 -> 0",
               "read 1048576 -> 1048576", "XXH64_update 1048576 -> 1 [injected]"])),
]

# The calls of a run, in order: open input, O_EXCL creation of the temporary file (which is then
# written through the descriptor it gave), the writes, fsync of the file, open of the directory,
# rename, fsync of the directory.
PUBLISHING_FAILURES = [
    Case("creation of the temporary file", "open:EACCES:2", 4,
         "failed to create temporary output file"),
    Case("write, device full", "write:ENOSPC", 4, failed("Publish output", errno.ENOSPC)),
    Case("write, I/O error", "write:EIO", 4, failed("Publish output", errno.EIO)),
    # No progress and no error would loop for ever, so it counts as a full device.
    Case("write of nothing", "write:zero", 4, failed("Publish output", errno.ENOSPC)),
    Case("fsync of the file", "fsync:EIO:1", 4, failed("Publish output", errno.EIO)),
    Case("rename across devices", "rename:EXDEV", 4, failed("Publish output", errno.EXDEV)),
    # The rename has already replaced the result; it is in place but not known to be durable, so
    # the run reports failure all the same.
    Case("fsync of the directory", "fsync:EIO:2", 4, failed("Publish output", errno.EIO),
         published=True),
]

RECOVERIES = [
    Case("whole 1 MiB requests", "", 0, size=BIG,
         log=(("read",), ["read 1048576 -> 1048576"] * 2 + ["read 1048576 -> 1", "read 1048576 -> 0"])),
    Case("read interrupted once", "read:EINTR:2", 0, size=BIG,
         log=(("read",), ["read 1048576 -> 1048576", "read 1048576 -> -1 EINTR [injected]",
                          "read 1048576 -> 1048576", "read 1048576 -> 1", "read 1048576 -> 0"])),
    # Every read of the run is short: halves of 1 MiB, then 1 byte, then the end.
    Case("short reads", each("read", "short", 6), 0, size=BIG, algorithms=("sha256", "crc32")),
    Case("last-access time moved", "read:atime:2", 0, size=BIG),
    # Only the change time moves, which the check leaves out on purpose.
    Case("permissions changed (chmod)", "read:chmod:2", 0, size=BIG),
    Case("write interrupted once", "write:EINTR", 0),
    # Every write of the run is short, down to a last write of 1 byte.
    Case("short writes", each("write", "short", 9), 0, algorithms=("sha256", "crc32")),
    Case("fsync interrupted once", "fsync:EINTR", 0),
]


# On a file big enough for threads, the pass reports what the one-thread order meets first: read
# block 0, the sinks on it in the document's order, read block 1, and so on. The sinks here are
# SHA-256, CRC32 and xxHash, in that order; the n-th call of SHA_Update or XXH64_update is that
# digest's update of block n - 1, and so is the n-th read.
SINK_ORDER = ("sha256", "crc32", "xxhash")
CNG_REFUSED = "Windows CNG hashing failed"
XXH_REFUSED = "xxHash streaming failed"


class OrderCase(NamedTuple):
    name: str
    faults: str
    message: str
    reported: str  # the rule whose fault is the one reported


ORDER_CASES = [
    OrderCase("a sink on block 2 before a read of block 5",
              "XXH64_update:fail:3;read:EIO:6", XXH_REFUSED, "XXH64_update:fail:3"),
    OrderCase("the read of block 2 before any sink on it", "read:EIO:3;XXH64_update:fail:3",
              failed("ReadFile", errno.EIO), "read:EIO:3"),
    OrderCase("the read of block 2 before a sink on block 3", "read:EIO:3;XXH64_update:fail:4",
              failed("ReadFile", errno.EIO), "read:EIO:3"),
    OrderCase("the first sink on a block before the last", "XXH64_update:fail:4;SHA_Update:fail:4",
              CNG_REFUSED, "SHA_Update:fail:4"),
    OrderCase("the last sink on a block before the first on the next",
              "SHA_Update:fail:5;XXH64_update:fail:4", XXH_REFUSED, "XXH64_update:fail:4"),
    OrderCase("the last block", "SHA_Update:fail:9", CNG_REFUSED, "SHA_Update:fail:9"),
]

THREADED_RECOVERIES = [
    Case("whole 1 MiB requests, read ahead", "", 0, size=THREADED,
         log=(("read",), ["read 1048576 -> 1048576"] * 8 + ["read 1048576 -> 1", "read 1048576 -> 0"])),
    Case("read interrupted while reading ahead", "read:EINTR:4", 0, size=THREADED),
    Case("every read short, read ahead", each("read", "short", 18), 0, size=THREADED,
         algorithms=("sha256", "crc32", "sha512")),
]

# Threads that the system refuses: the pass makes do with those it got, or with none (on the
# calling thread alone).
NO_THREAD = Case("no thread to be had", "pthread_create:EAGAIN:1", 0, size=THREADED,
                 algorithms=("sha256", "crc32", "sha512"))
# Only where the run would start two threads or more: three processors.
ONE_THREAD_FEWER = Case("one thread fewer", "pthread_create:EAGAIN:2", 0, size=THREADED,
                        algorithms=("sha256", "crc32", "sha512"))

THREADED_CHANGES = [
    Case("byte appended while reading ahead", "read:append:5", 3, CHANGED, size=THREADED),
    Case("last-write time moved while reading ahead", "read:mtime:7", 3, CHANGED, size=THREADED),
]


@linux_only("faults are injected by preloading a library into a Linux process")
class FaultTest(ScratchTestCase):

    def check(self, case, launcher=()):
        for old in (OLD_RESULT, None):
            with self.subTest(case.name, old_result=old is not None, pinned=bool(launcher)):
                # A directory of its own, so that nothing one run leaves behind is blamed on another.
                work = Path(tempfile.mkdtemp(dir=self.dir))
                data = random.Random(case.size).randbytes(case.size)
                (work / "input.bin").write_bytes(data)
                result = work / "result.json"
                if old is not None:
                    result.write_bytes(old)
                log = work / "calls.log"

                outcome = run_tool(
                    ["--input", "input.bin", "--output", "result.json",
                     "--algorithms", ",".join(case.algorithms)],
                    cwd=work, faults=case.faults, env_extra={"FILEDIGEST_FAULT_LOG": str(log)},
                    launcher=launcher, label=f"fault {case.name}")

                self.assertEqual(outcome.code, case.code)
                self.assertEqual(outcome.stderr, (case.message + "\n").encode() if case.message else b"")
                self.assertEqual(outcome.stdout, b"")
                new = case.code == 0 or case.published
                self.assertEqual(result.read_bytes() if result.exists() else None,
                                 expected_document(data, case.algorithms) if new else old)
                self.assertEqual(self.leftovers(work), [])
                calls_made = log.read_text().splitlines()
                # Every rule fired, so a case never passes for want of its fault.
                self.assertEqual(sum(line.endswith("[injected]") for line in calls_made),
                                 len(case.faults.split(";")) if case.faults else 0)
                if case.log is not None:
                    calls, lines = case.log
                    self.assertEqual([line for line in calls_made if line.split(" ", 1)[0] in calls],
                                     lines)

    def test_hashing_failures_leave_the_result_alone(self):
        for case in HASHING_FAILURES:
            self.check(case)

    def test_publishing_failures_remove_the_temporary_file(self):
        for case in PUBLISHING_FAILURES:
            self.check(case)

    def test_recoverable_faults_still_publish_the_right_document(self):
        for case in RECOVERIES:
            self.check(case)

    def test_threaded_pass_rides_out_the_same_faults(self):
        for case in THREADED_RECOVERIES + THREADED_CHANGES:
            self.check(case)

    @several_processors
    def test_refused_threads_are_done_without(self):
        self.check(NO_THREAD)
        with self.subTest(ONE_THREAD_FEWER.name):
            if PROCESSORS < 3:
                self.skipTest("a second thread is started only on three processors or more")
            self.check(ONE_THREAD_FEWER)

    def test_threads_report_the_failure_the_one_thread_order_meets_first(self):
        data = random.Random(THREADED).randbytes(THREADED)
        (self.dir / "input.bin").write_bytes(data)
        for case in ORDER_CASES:
            for launcher in (ONE_PROCESSOR, ()):
                with self.subTest(case.name, pinned=bool(launcher)):
                    log = self.dir / "calls.log"
                    log.unlink(missing_ok=True)
                    outcome = run_tool(
                        ["--input", "input.bin", "--output", "result.json",
                         "--algorithms", ",".join(SINK_ORDER)],
                        cwd=self.dir, faults=case.faults,
                        env_extra={"FILEDIGEST_FAULT_LOG": str(log)}, launcher=launcher,
                        label=f"fault {case.name}")
                    self.assertEqual((outcome.code, outcome.stdout, outcome.stderr),
                                     (3, b"", (case.message + "\n").encode()))
                    self.assertFalse((self.dir / "result.json").exists())
                    self.assertEqual(self.leftovers(), [])
                    self.assert_stopped_after_failures(log.read_text().splitlines(), case)

    def assert_stopped_after_failures(self, calls_made, case):
        """The reported fault was injected; a read or a sink that failed was not called again;
        every read asked for 1 MiB."""
        call, _, nth = case.reported.split(":")
        names = {"read": ("read",), "SHA_Update": ("SHA256_Update",),
                 "XXH64_update": ("XXH64_update",)}[call]
        made = [line for line in calls_made if line.split(" ", 1)[0] in names]
        self.assertTrue(made[int(nth) - 1].endswith("[injected]"), made)
        for name in ("read", "SHA256_Update", "XXH64_update"):
            made = [line for line in calls_made if line.split(" ", 1)[0] == name]
            failures = [i for i, line in enumerate(made) if line.endswith("[injected]")]
            if failures:
                self.assertEqual(failures[0], len(made) - 1, made)
        reads = [line for line in calls_made if line.startswith("read ")]
        self.assertTrue(all(line.startswith("read 1048576 -> ") for line in reads), reads)
