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
from harness import ScratchTestCase, linux_only, run_tool
from known_answers import display_name

MIB = 1 << 20
BIG = 2 * MIB + 1  # two whole blocks and a one-byte tail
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
    Case("first read", "read:EIO:1", 3, failed("ReadFile", errno.EIO), size=3 * MIB),
    Case("later read", "read:EIO:3", 3, failed("ReadFile", errno.EIO), size=3 * MIB,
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
         size=3 * MIB, algorithms=("sha256", "sha512"),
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
         size=3 * MIB, algorithms=("xxhash",),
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
    Case("write interrupted once", "write:EINTR", 0),
    # Every write of the run is short, down to a last write of 1 byte.
    Case("short writes", each("write", "short", 9), 0, algorithms=("sha256", "crc32")),
    Case("fsync interrupted once", "fsync:EINTR", 0),
]


@linux_only("faults are injected by preloading a library into a Linux process")
class FaultTest(ScratchTestCase):

    def check(self, case):
        for old in (OLD_RESULT, None):
            with self.subTest(case.name, old_result=old is not None):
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
                    cwd=work, faults=case.faults, env_extra={"FILEDIGEST_FAULT_LOG": str(log)})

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
