#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times filedigest-tree record --results, a durable result document per file, on a tree of small
cached files, against sha256sum given all of the files at once (which writes nothing), the tree
and its results on the disk and on tmpfs beside it.

    bench/tree_results.py --binary build/bench/filedigest-tree [--files 10000] [--size 4096]
                          [--rounds 3] [--disk DIR]

Each round runs every command once, in turn, on the same tree (in the page cache after its
making); the results folder is removed between rounds, untimed, so that every round publishes
every result anew. The rows' targets are in bench/harness.py; the machine's load average before
and after goes into the report with the figures."""

import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import harness

SCRIPT = "tree_results"
TMPFS = "/dev/shm"
FOLDERS = 20


def make_tree(root, files, size):
    for index in range(files):
        folder = root / f"d{index % FOLDERS:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"file {index:05d}.bin").write_bytes(os.urandom(size))


def commands(binary):
    """What is timed in the scratch folder, on the tree in data/."""
    return {
        "record --results": [str(binary), "record", "--root", "data", "--manifest",
                             "data.manifest", "--results", "results"],
        "record, the manifest alone": [str(binary), "record", "--root", "data", "--manifest",
                                       "data.manifest"],
        "sha256sum at once": ["bash", "-o", "pipefail", "-c",
                              "find data -type f -print0 | xargs -0 sha256sum >/dev/null"],
    }


def time_place(place, binary, files, size, rounds):
    """{command: [seconds of each round]} for a tree made under place."""
    with tempfile.TemporaryDirectory(prefix="filedigest-tree-results-", dir=place) as scratch:
        root = Path(scratch)
        make_tree(root / "data", files, size)
        os.sync()
        timings = {name: [] for name in commands(binary)}
        for _ in range(rounds):
            for name, argv in commands(binary).items():
                started = time.perf_counter()
                subprocess.run(argv, cwd=root, check=True, stdout=subprocess.DEVNULL)
                timings[name].append(time.perf_counter() - started)
                shutil.rmtree(root / "results", ignore_errors=True)
                (root / "data.manifest").unlink(missing_ok=True)
                # The removal's own write-back must not land in the next command's flush.
                os.sync()
    return timings


def file_system(place):
    return subprocess.run(["findmnt", "--noheadings", "--output", "FSTYPE", "--target", place],
                          capture_output=True, text=True, check=True).stdout.split()[0]


def load():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def report(timings, places, files, size, rounds, circumstances):
    times = ["| command | " + " | ".join(places[p] for p in timings) + " |",
             "|---" * (1 + len(timings)) + "|"]
    for name in next(iter(timings.values())):
        times.append(f"| {name} | " + " | ".join(
            f"{statistics.median(timings[p][name]):.3f} s ({min(timings[p][name]):.3f}–"
            f"{max(timings[p][name]):.3f})" for p in timings) + " |")
    ratios = ["| row | ratio | target | met |", "|---|---|---|---|"]
    for place, kind in zip(timings, ("disk", "tmpfs")):
        name = f"record --results ÷ sha256sum at once, {kind}"
        ratio = (statistics.median(timings[place]["record --results"])
                 / statistics.median(timings[place]["sha256sum at once"]))
        ratios.append(f"| {name} ({places[place]}) | {ratio:.2f} | "
                      f"{harness.judged(ratio, harness.target(SCRIPT, name))} |")
    return (f"{circumstances}. {files:,} files of {size:,} bytes in {FOLDERS} folders, SHA-256, "
            f"cached; median (range) of {rounds} rounds in alternation.\n\n" + "\n".join(times)
            + "\n\n" + "\n".join(ratios))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, type=Path)
    parser.add_argument("--files", type=harness.positive, default=10_000)
    parser.add_argument("--size", type=harness.parse_size, default=4096)
    parser.add_argument("--rounds", type=harness.positive, default=3)
    parser.add_argument("--disk", default="/var/tmp",
                        help="a folder on the disk, where the disk's tree is made")
    arguments = parser.parse_args()
    binary = arguments.binary.resolve()
    places = {arguments.disk: f"{file_system(arguments.disk)} (disk)", TMPFS: file_system(TMPFS)}
    before = load()
    timings = {place: time_place(place, binary, arguments.files, arguments.size,
                                 arguments.rounds) for place in places}
    circumstances = (f"Measured {datetime.date.today().isoformat()}, "
                     f"{len(os.sched_getaffinity(0))} processors, load average {before} before "
                     f"and {load()} after")
    print(report(timings, places, arguments.files, arguments.size, arguments.rounds,
                 circumstances))


if __name__ == "__main__":
    main()
