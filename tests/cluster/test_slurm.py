# SPDX-License-Identifier: Apache-2.0
"""filedigest-tree on a real scheduler: a one-node Slurm cluster started for the test runs the
batch scripts of docs/many-files.md as written. A tree recorded as a job array and merged gives
the manifest one process writes; a task cancelled mid-run and run again changes nothing; a check
as a job array names exactly the files changed, removed and added, each once."""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from slurm_cluster import SlurmCluster

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import doc_recipes  # noqa: E402

PAGE = "many-files.md"
SHARDS = 4
TREE_BINARY = os.path.abspath(os.environ["FILEDIGEST_TREE_BINARY"])


def fnv1a_64(data):
    value = 0xcbf29ce484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) % 2**64
    return value


def name_in_shard(stem, index):
    """A name of the form stem-N that falls in shard index of SHARDS."""
    return next(f"{stem}-{number}" for number in range(1000)
                if fnv1a_64(f"{stem}-{number}".encode()) % SHARDS == index)


class Cluster(unittest.TestCase):

    def test_a_job_array_runs_every_task(self):
        with SlurmCluster() as cluster:
            script = cluster.folder / "task.sh"
            script.write_text("#!/bin/sh\necho \"task $SLURM_ARRAY_TASK_ID\"\n")
            submitted = cluster.run(["sbatch", "--array=0-3", "--wait",
                                     f"--output={cluster.folder}/task-%a.out", str(script)],
                                    timeout=300)
            self.assertEqual(submitted.returncode, 0, submitted.stderr + cluster.logs())
            outputs = [(cluster.folder / f"task-{task}.out").read_text() for task in range(4)]
            self.assertEqual(outputs, [f"task {task}\n" for task in range(4)])


class TreeOnSlurm(unittest.TestCase):

    def setUp(self):
        # The jobs run in this folder as root on this machine, as a shared file system's would.
        self.dir = Path(tempfile.mkdtemp(prefix="tree-on-slurm-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.dir)], check=True)
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        (bin_dir / "filedigest-tree").symlink_to(TREE_BINARY)
        self.path = f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"
        for number in range(200):
            self.write(f"data/part {number % 7}/file {number} é.bin", os.urandom(number * 61))
        (self.dir / "record-shard.sh").write_text(
            doc_recipes.recipe(PAGE, "slurm-record-script") + "\n")
        (self.dir / "check-shard.sh").write_text(
            doc_recipes.recipe(PAGE, "slurm-check-script") + "\n")

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)

    def shell(self, cluster, text):
        return subprocess.run(["bash", "-e", "-c", text], cwd=self.dir,
                              env={**cluster.environment(), "PATH": self.path},
                              capture_output=True, timeout=600)

    def client(self, cluster, *command):
        return subprocess.run(command, cwd=self.dir, env={**cluster.environment(),
                                                          "PATH": self.path},
                              capture_output=True, text=True, timeout=120)

    def say(self, line):
        print(line, flush=True)

    def test_record_cancel_rerun_and_check_as_job_arrays(self):
        with SlurmCluster() as cluster:
            self.record_as_an_array(cluster)
            self.cancel_one_task_and_run_it_again(cluster)
            self.check_as_an_array(cluster)

    def record_as_an_array(self, cluster):
        # The scheduler's own part of an array's time: the same array of tasks that do nothing.
        started = time.monotonic()
        idle = self.client(cluster, "sbatch", f"--array=0-{SHARDS - 1}", "--wait",
                           f"--output={self.dir}/idle-%a.out", "--wrap=true")
        idle_seconds = time.monotonic() - started
        self.assertEqual(idle.returncode, 0, idle.stderr + cluster.logs())
        started = time.monotonic()
        done = self.shell(cluster, doc_recipes.recipe(PAGE, "slurm-record"))
        array_seconds = time.monotonic() - started
        self.assertEqual(done.returncode, 0, done.stderr.decode() + cluster.logs())
        started = time.monotonic()
        one = self.shell(cluster, "filedigest-tree record --root data --algorithms sha256,blake3"
                                  " --manifest whole.manifest")
        one_seconds = time.monotonic() - started
        self.assertEqual(one.returncode, 0, one.stderr)
        merged = (self.dir / "data.manifest").read_bytes()
        self.assertEqual(merged, (self.dir / "whole.manifest").read_bytes())
        entries = merged.count(b"\n") - 2
        self.say(f"the cluster started in {cluster.start_seconds:.2f} s; an array of {SHARDS} "
                 f"tasks that do nothing ran in {idle_seconds:.2f} s")
        self.say(f"recorded {entries} files as a {SHARDS}-task array and merged in "
                 f"{array_seconds:.2f} s (one process: {one_seconds:.2f} s); the merged manifest "
                 "is byte for byte the one-process record")

    def cancel_one_task_and_run_it_again(self, cluster):
        shard = self.dir / "shards" / "2.manifest"
        previous = shard.read_bytes()
        # A large sparse file in shard 2 keeps its task hashing long enough to be cancelled.
        large = self.dir / "data" / name_in_shard("large", 2)
        with open(large, "wb") as sparse:
            sparse.truncate(1 << 30)
        submitted = self.client(cluster, "sbatch", "--parsable", "--array=2", "record-shard.sh")
        self.assertEqual(submitted.returncode, 0, submitted.stderr + cluster.logs())
        job = submitted.stdout.strip().split(";")[0]
        self.wait_until_hashing(cluster, job)
        cancelled = self.client(cluster, "scancel", f"{job}_2")
        self.assertEqual(cancelled.returncode, 0, cancelled.stderr)
        self.wait_until_gone(cluster, job)
        self.assertEqual(shard.read_bytes(), previous)
        self.assertEqual(sorted(path.name for path in shard.parent.iterdir()),
                         [f"{index}.manifest" for index in range(SHARDS)])
        self.say(f"task {job}_2 cancelled while hashing: its shard's previous manifest kept, no "
                 "temporary file left")
        large.unlink()
        again = self.shell(cluster, "sbatch --wait --array=2 record-shard.sh\n"
                                    "filedigest-tree merge --manifest data.manifest "
                                    "shards/*.manifest")
        self.assertEqual(again.returncode, 0, again.stderr.decode() + cluster.logs())
        self.assertEqual((self.dir / "data.manifest").read_bytes(),
                         (self.dir / "whole.manifest").read_bytes())
        self.say("task 2 run again and merged: the same manifest as the one-process record")

    def wait_until_hashing(self, cluster, job):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            listed = self.client(cluster, "squeue", "--noheader", "--jobs", job, "--format=%T")
            running = listed.stdout.split() == ["RUNNING"]
            hashing = subprocess.run(["pgrep", "-f", f"[-]-shard 2/{SHARDS} --manifest"],
                                     capture_output=True).returncode == 0
            if running and hashing:
                return
            time.sleep(0.2)
        self.fail(f"task {job}_2 never ran\n{cluster.logs()}")

    def wait_until_gone(self, cluster, job):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            listed = self.client(cluster, "squeue", "--noheader", "--jobs", job, "--format=%T")
            if not listed.stdout.strip():
                return
            time.sleep(0.2)
        self.fail(f"task {job}_2 still listed after scancel\n{cluster.logs()}")

    def check_as_an_array(self, cluster):
        names = sorted(str(path.relative_to(self.dir / "data"))
                       for path in (self.dir / "data").rglob("*") if path.is_file())
        changed, removed = names[3], names[150]
        self.write(f"data/{changed}", b"changed bytes")
        (self.dir / "data" / removed).unlink()
        added = "part 3/added é.bin"
        self.write(f"data/{added}", b"new")
        started = time.monotonic()
        done = self.shell(cluster, doc_recipes.recipe(PAGE, "slurm-check"))
        seconds = time.monotonic() - started
        self.assertEqual(done.returncode, 0, done.stderr.decode() + cluster.logs())
        # sbatch --wait exits with the array's highest exit code: 1, differences.
        self.assertIn(b"the highest exit code of the check's tasks: 1\n", done.stderr)
        lines = [line for line in done.stdout.decode().splitlines() if "\t" in line]
        named = sorted((line.split("\t")[0], line.split("\t")[1]) for line in lines)
        self.assertEqual(named, sorted([("changed", changed), ("missing", removed),
                                        ("added", added)]))
        per_shard = [len((self.dir / "changes" / f"{index}.txt").read_text().splitlines())
                     for index in range(SHARDS)]
        self.say(f"checked as a {SHARDS}-task array in {seconds:.2f} s: lines per shard "
                 f"{per_shard}, together {named}")


if __name__ == "__main__":
    unittest.main()
