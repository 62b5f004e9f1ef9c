"""How many threads a run starts: none for a small file or on one processor, otherwise, the main
thread one of them, as many threads as the processors allow, no more than the tasks can keep busy:
the read, one per digest, but BLAKE3 one per block the ring holds, and its ring holds a block per
processor and one more. No thread only reads. The threads are counted by tracing the clone calls of
the whole process tree."""

import os
import re
import shutil
import unittest

from harness import (BLAKE3_PREPARES, EMULATED, ONE_PROCESSOR, PARALLEL_FROM, PROCESSORS,
                     ScratchTestCase, linux_only, run_tool, several_processors)


@linux_only("threads are counted with strace")
@unittest.skipIf(EMULATED, "the emulator's own threads would be counted with the tool's")
@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class ThreadsStarted(ScratchTestCase):

    def threads_started(self, size, algorithms, launcher=()):
        """Runs the tool on a file of size bytes and returns how many threads it started."""
        self.write("input.bin", os.urandom(size))
        trace = self.dir / "clone.trace"
        outcome = run_tool(["--input", "input.bin", "--output", "result",
                            "--algorithms", algorithms], self.dir,
                           launcher=[*launcher, "strace", "-f", "-qq", "-o", str(trace),
                                     "-e", "trace=clone,clone3"],
                           # LeakSanitizer cannot stop a process that strace already traces;
                           # the other suites look for leaks.
                           env_extra={"ASAN_OPTIONS": "detect_leaks=0"})
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
        # A thread shares the process's thread group; a sanitizer's helper (LeakSanitizer's tracer
        # at exit) is a clone without it.
        calls = [line for line in trace.read_text().splitlines()
                 if re.search(r"\bclone3?\(", line) and "CLONE_THREAD" in line]
        return len(calls)

    def test_no_thread_for_a_small_file_or_one_processor(self):
        cases = [
            ("4 KiB", 4096, ()),
            ("just under the size for threads", PARALLEL_FROM - 1, ()),
            ("one processor", PARALLEL_FROM, ONE_PROCESSOR),
        ]
        for name, size, launcher in cases:
            with self.subTest(name):
                self.assertEqual(self.threads_started(size, "all", launcher), 0)

    @several_processors
    def test_a_thread_per_processor_up_to_what_the_read_and_the_digests_use(self):
        # Where the build's BLAKE3 sink prepares its blocks, BLAKE3 alone keeps a thread per
        # processor busy (up to 36: the deepest ring and four reads at once), and so do all eight
        # digests; where the sink is the library's public API, BLAKE3 is one task beside the read,
        # and the eight digests eight.
        blake3 = PROCESSORS if BLAKE3_PREPARES else min(PROCESSORS, 2)
        cases = [
            # algorithms, processors allowed, threads of the pass (the main thread one of them)
            ("all", PROCESSORS, PROCESSORS if BLAKE3_PREPARES else min(PROCESSORS, 9)),
            ("sha256", PROCESSORS, min(PROCESSORS, 2)),
            ("crc32,sha3-256", PROCESSORS, min(PROCESSORS, 3)),
            ("all", 2, 2),
            ("blake3", 2, min(2, blake3)),
            ("blake3", PROCESSORS, blake3),
        ]
        for algorithms, processors, threads in cases:
            with self.subTest(algorithms=algorithms, processors=processors):
                cpus = ",".join(str(cpu) for cpu in sorted(os.sched_getaffinity(0))[:processors])
                started = self.threads_started(PARALLEL_FROM, algorithms,
                                               ["taskset", "--cpu-list", cpus])
                # Every thread of the pass but the main one.
                self.assertEqual(started, threads - 1)


if __name__ == "__main__":
    unittest.main()
