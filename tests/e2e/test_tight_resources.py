"""Threads are an optimisation: where the system is too tight for the threaded pass but not for the
one-thread pass, the run still succeeds with the right document. The limits are set as a shell's
ulimit sets them, just before the program starts: address space (ulimit -v, in KiB) and stack
(ulimit -s, which is also the default stack of every thread the program starts)."""

import random
import unittest
from pathlib import Path

from harness import BINARY, EMULATED, MIB, ScratchTestCase, linux_only, run_tool
from known_answers import OPTION_NAMES, display_name
from test_digests import document, reference_digest

# The smallest address space in which the one-thread pass of all eight digests runs: the program,
# its one block and the digests' state. The threaded pass wants a ring of blocks and a stack of
# megabytes per thread on top.
ADDRESS_SPACE_KIB = 5000
# Half of what the system gives by default is more than the one-thread pass needs.
STACK_KIB = 64


def sanitized(program):
    """A sanitizer's runtime reserves terabytes of address space and grows every frame."""
    image = Path(program).read_bytes()
    return b"__asan_init" in image or b"__tsan_init" in image


def limited(option, kib):
    """A launcher that runs the program under one ulimit."""
    return ["bash", "-c", f'ulimit {option} {kib} && exec "$@"', "bash"]


@linux_only("ulimit limits the Linux program")
@unittest.skipIf(EMULATED, "the limits would apply to the emulator")
@unittest.skipIf(not EMULATED and sanitized(BINARY), "the program is built with a sanitizer")
class TightResources(ScratchTestCase):

    def assert_right_document(self, size, algorithms, launcher):
        path = self.write("in.bin", random.Random(size).randbytes(size))
        names = OPTION_NAMES if algorithms == "all" else [algorithms]
        pairs = [(display_name(name), reference_digest(name, path)) for name in names]
        outcome = run_tool(["--input", "in.bin", "--output", "result", "--algorithms", algorithms],
                           self.dir, launcher=launcher)
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
        self.assertEqual((self.dir / "result.json").read_bytes(), document(pairs))
        self.assertEqual(self.leftovers(), [])

    def test_too_little_memory_for_the_ring_and_threads(self):
        self.assert_right_document(64 * MIB, "all", limited("-v", ADDRESS_SPACE_KIB))

    def test_small_stacks(self):
        for algorithms in ("blake3", "all"):
            with self.subTest(algorithms=algorithms):
                self.assert_right_document(20 * MIB, algorithms, limited("-s", STACK_KIB))


if __name__ == "__main__":
    unittest.main()
