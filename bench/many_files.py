#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times the recipes of docs/many-files.md, read from the page as written, on a tree of small
files, next to sha256sum once per file and given all of the files at once; and one run after
another on one small file, to tell the process's start and the two durable flushes from the rest.
Both on the disk and on tmpfs; the medians go to the page's generated blocks.

    bench/many_files.py --binary build/release/filedigest [--files 10000] [--size 4096]
                        [--rounds 3] [--runs 200] [--disk DIR]

Each round runs every command once, in turn, on the same tree (in the page cache after its first
reading); the results are removed between rounds, untimed. Other work on the machine moves the
figures: its load average before and after goes into the block with them."""

import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import doc_recipes  # noqa: E402
import generated_blocks  # noqa: E402

PROGRAM = "bench/many_files.py"
PAGE = ROOT / "docs" / "many-files.md"
TMPFS = "/dev/shm"
FOLDERS = 100


def make_tree(root, files, size):
    for index in range(files):
        folder = root / f"d{index % FOLDERS:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"file {index:05d}.bin").write_bytes(os.urandom(size))


def commands(jobs):
    """What is timed on the tree in data/: the page's recipes, and sha256sum beside them."""
    folders = doc_recipes.recipe("many-files.md", "results-folders")
    listing = "find data -type f -print0"
    return {
        f"`filedigest`, the `xargs` recipe (`-P {jobs}`)":
            f"{folders}\n{doc_recipes.recipe('many-files.md', 'results-xargs')}",
        f"`filedigest`, the GNU `parallel` recipe (`-j {jobs}`)":
            f"{folders}\n{doc_recipes.recipe('many-files.md', 'results-parallel')}",
        f"`sha256sum`, `xargs -P {jobs} -n 1`, one run per file":
            f"{listing} | xargs -0 -P {jobs} -n 1 sha256sum >/dev/null",
        "`sha256sum` given all the files at once (`xargs` batches)":
            f"{listing} | xargs -0 sha256sum >/dev/null",
    }


def time_recipes(place, environment, files, size, rounds, jobs):
    """{command: [seconds of each round]} for a tree made under place."""
    with tempfile.TemporaryDirectory(prefix="filedigest-many-", dir=place) as scratch:
        root = Path(scratch)
        make_tree(root / "data", files, size)
        timings = {name: [] for name in commands(jobs)}
        for _ in range(rounds):
            for name, command in commands(jobs).items():
                started = time.perf_counter()
                subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=root,
                               env=environment, check=True, stdout=subprocess.DEVNULL)
                timings[name].append(time.perf_counter() - started)
                shutil.rmtree(root / "results", ignore_errors=True)
                (root / "jobs.log").unlink(missing_ok=True)
    return timings


def time_runs(place, binary, size, runs):
    """Seconds per run, one run after another on one file of size bytes, in alternation:
    {"start": a rejected command line (the process's start and exit alone), "whole": a run that
    hashes the file and publishes its result}."""
    with tempfile.TemporaryDirectory(prefix="filedigest-runs-", dir=place) as scratch:
        root = Path(scratch)
        (root / "input").write_bytes(os.urandom(size))
        arguments = {"start": [str(binary), "--input", "input"],
                     "whole": [str(binary), "--input", "input", "--output", "result"]}
        timings = {kind: [] for kind in arguments}
        for _ in range(runs):
            for kind, argv in arguments.items():
                started = time.perf_counter()
                subprocess.run(argv, cwd=root)
                timings[kind].append(time.perf_counter() - started)
    return {kind: statistics.median(values) for kind, values in timings.items()}


def file_system(place):
    return subprocess.run(["findmnt", "--noheadings", "--output", "FSTYPE", "--target", place],
                          capture_output=True, text=True, check=True).stdout.split()[0]


def processor():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "an unknown processor"


def load():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def seconds(values):
    median = statistics.median(values)
    return f"{median:.2f} ({min(values):.2f}–{max(values):.2f})", median


def cost_block(timings, places, files, size, rounds, circumstances):
    names = list(next(iter(timings.values())))
    header = " | ".join(f"{places[p]}, s | files/s" for p in timings)
    rows = [f"| command | {header} |", "|---" * (1 + 2 * len(timings)) + "|"]
    for name in names:
        cells = []
        for place in timings:
            text, median = seconds(timings[place][name])
            cells += [text, f"{files / median:,.0f}"]
        rows.append(f"| {name} | {' | '.join(cells)} |")
    ratios = " and ".join(
        f"{statistics.median(timings[p][names[0]]) / statistics.median(timings[p][names[-1]]):.0f}"
        f" times as fast as the `xargs` recipe on {places[p]}" for p in timings)
    return (f"{circumstances}. {files:,} files of {size:,} bytes in {FOLDERS} folders; median and "
            f"range of {rounds} rounds, in seconds, and files per second at the median.\n\n"
            + "\n".join(rows)
            + f"\n\n`sha256sum` given all the files at once was {ratios}.")


def per_run_block(medians, places, size, runs, circumstances):
    disk_place, tmpfs_place = medians
    disk, tmpfs = medians[disk_place], medians[tmpfs_place]

    def row(label, on_disk, on_tmpfs):
        return f"| {label} | {on_disk * 1e3:.2f} ms | {on_tmpfs * 1e3:.2f} ms |"

    rows = [f"| per run | {places[disk_place]} | {places[tmpfs_place]} |", "|---|---|---|",
            row("the process's start and exit (a rejected command line)", disk["start"],
                tmpfs["start"]),
            row("a whole run: start, read and hash, publish", disk["whole"], tmpfs["whole"]),
            row("reading, hashing and publishing: the whole run less the start",
                disk["whole"] - disk["start"], tmpfs["whole"] - tmpfs["start"]),
            f"| the two durable flushes: the whole run on the disk less on tmpfs | "
            f"{(disk['whole'] - tmpfs['whole']) * 1e3:.2f} ms | — |"]
    return (f"{circumstances}. One file of {size:,} bytes, {runs} runs of each kind in "
            f"alternation, started from Python as a caller starts them; medians.\n\n"
            + "\n".join(rows))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, type=Path)
    parser.add_argument("--files", type=int, default=10_000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--disk", default=tempfile.gettempdir(),
                        help="a folder on the disk, where the disk's trees are made")
    arguments = parser.parse_args()
    if not shutil.which("parallel"):
        parser.error("GNU parallel is not installed (scripts/install-deps --test installs it)")
    binary = arguments.binary.resolve()
    jobs = len(os.sched_getaffinity(0))

    with tempfile.TemporaryDirectory(prefix="filedigest-bin-") as bin_dir:
        # The recipes call the program by name, as a user's PATH finds it.
        (Path(bin_dir) / "filedigest").symlink_to(binary)
        environment = {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}"}
        places = {arguments.disk: f"{file_system(arguments.disk)} (disk)",
                  TMPFS: file_system(TMPFS)}
        before = load()
        medians = {place: time_runs(place, binary, arguments.size, arguments.runs)
                   for place in places}
        timings = {place: time_recipes(place, environment, arguments.files, arguments.size,
                                       arguments.rounds, jobs) for place in places}
        circumstances = (f"Measured {datetime.date.today().isoformat()} on {processor()}, "
                         f"{jobs} processors, load average {before} before and {load()} after")

    contents = {
        "many-files-per-run": per_run_block(medians, places, arguments.size, arguments.runs,
                                            circumstances),
        "many-files-cost": cost_block(timings, places, arguments.files, arguments.size,
                                      arguments.rounds, circumstances),
    }
    generated_blocks.rewrite(PAGE, contents, PROGRAM, "Many files")
    for content in contents.values():
        print(content, end="\n\n")
    print(f"rewrote the generated blocks of {PAGE.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
