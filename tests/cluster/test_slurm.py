# SPDX-License-Identifier: Apache-2.0
"""filedigest-tree on a real scheduler: a one-node Slurm cluster started for the test."""

import unittest

from slurm_cluster import SlurmCluster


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


if __name__ == "__main__":
    unittest.main()
