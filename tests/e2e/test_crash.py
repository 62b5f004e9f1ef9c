"""The result path under abrupt death and under contention.

A run killed with SIGKILL at any moment leaves the result path holding either the document that was
there before or the complete new one, never a mix or a prefix. What such a run cannot do is clean up
after itself: a temporary "sha*.tmp" file may stay behind in the output directory. It is never at
the final path, and it only ever holds a prefix of the document being published.

Several runs publishing to the same path at once all succeed; the path ends up holding exactly one
of their documents, and no temporary file is left.

The runs carry the labels "kill" and "concurrent <round>" in the harness's run log, from which
scripts/reliability-report counts what happened."""

import json
import random
import signal
import time
import unittest

from harness import (EMULATED, ScratchTestCase, finish_tool, linux_only, run_tool, start_tool,
                     temporary_files)

MIB = 1 << 20
KILL_ROUNDS = 80
CONCURRENT_RUNS = 6
CONCURRENT_ROUNDS = 12
# Every kill round waits for up to a whole run, which emulation makes many times longer: smaller
# inputs there keep the test's length near the native one.
KILL_INPUT_SIZE = MIB // 4 if EMULATED else 3 * MIB
CONCURRENT_INPUT_SIZE = MIB // 8 if EMULATED else MIB


def start_all(input_path, output_path, cwd, label):
    return start_tool(["--input", str(input_path), "--output", str(output_path),
                       "--algorithms", "all"], cwd, label=label)


class CrashTestCase(ScratchTestCase):

    def make_inputs(self, count, size, seed):
        """count distinct inputs and the document the tool publishes for each, from complete runs
        into a directory of their own."""
        rng = random.Random(seed)
        reference = self.dir / "reference"
        reference.mkdir(exist_ok=True)
        inputs, documents = [], []
        for index in range(count):
            path = self.write(f"input-{seed}-{index}.bin", rng.randbytes(size))
            outcome = run_tool(["--input", str(path), "--output", f"doc-{seed}-{index}",
                                "--algorithms", "all"], reference)
            self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
            document = (reference / f"doc-{seed}-{index}.json").read_bytes()
            json.loads(document)
            self.assertNotIn(document, documents)
            inputs.append(path)
            documents.append(document)
        return inputs, documents


@linux_only("under Wine the process killed would be Wine's, not the tool's")
class KilledWhilePublishing(CrashTestCase):

    def test_result_is_old_or_new_after_sigkill(self):
        inputs, documents = self.make_inputs(2, KILL_INPUT_SIZE, seed=1)
        out_dir = self.dir / "out"
        out_dir.mkdir()
        result = out_dir / "result.json"
        result.write_bytes(documents[1])

        # How long a whole run takes here, so that the kill moments cover all of it.
        started = time.monotonic()
        outcome = run_tool(["--input", str(inputs[0]), "--output", str(result),
                            "--algorithms", "all"], out_dir)
        lifetime = time.monotonic() - started
        self.assertEqual(outcome.code, 0)
        self.assertEqual(result.read_bytes(), documents[0])

        rng = random.Random(2024)
        for round_number in range(KILL_ROUNDS):
            before = result.read_bytes()
            # Always the input whose document is not the one in place, so that every round is a
            # real replacement.
            which = 0 if before == documents[1] else 1
            new = documents[which]
            # Half of the kills fall anywhere in the run's life; the other half wait for the
            # temporary file to appear and strike within the next two milliseconds, while the
            # document is being written, flushed and moved.
            aim_at_publishing = round_number % 2 == 1
            run = start_all(inputs[which], result, out_dir, "kill")
            if aim_at_publishing:
                deadline = time.monotonic() + 10 * lifetime + 5
                while run.process.poll() is None and not temporary_files(out_dir):
                    if time.monotonic() > deadline:
                        break
                time.sleep(rng.uniform(0, 0.002))
            else:
                time.sleep(rng.uniform(0, 1.1 * lifetime))
            run.process.send_signal(signal.SIGKILL)
            outcome = finish_tool(run)

            with self.subTest(round=round_number, returncode=outcome.code):
                after = result.read_bytes()
                json.loads(after)
                self.assertIn(after, (before, new))
                self.assertEqual(outcome.stdout, b"")
                leftovers = temporary_files(out_dir)
                if outcome.code == 0:
                    self.assertEqual((after, outcome.stderr, leftovers), (new, b"", []))
                else:
                    self.assertEqual(outcome.code, -signal.SIGKILL)
                for leftover in leftovers:
                    self.assertEqual(leftover.suffix, ".tmp")
                    self.assertTrue(new.startswith(leftover.read_bytes()))
                    leftover.unlink()
                self.assertEqual(sorted(p.name for p in out_dir.iterdir()), ["result.json"])


@linux_only("the runs would share one Wine server, which orders their file operations itself")
class ConcurrentPublishers(CrashTestCase):

    def test_simultaneous_runs_leave_one_complete_document(self):
        inputs, documents = self.make_inputs(CONCURRENT_RUNS, CONCURRENT_INPUT_SIZE, seed=3)
        out_dir = self.dir / "shared"
        out_dir.mkdir()
        result = out_dir / "result.json"
        for round_number in range(CONCURRENT_ROUNDS):
            with self.subTest(round=round_number):
                runs = [start_all(path, "result", out_dir, f"concurrent {round_number}")
                        for path in inputs]
                for outcome in [finish_tool(run) for run in runs]:
                    self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (0, b"", b""))
                self.assertIn(result.read_bytes(), documents)
                self.assertEqual(sorted(p.name for p in out_dir.iterdir()), ["result.json"])


if __name__ == "__main__":
    unittest.main()
