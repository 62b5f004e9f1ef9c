#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times the recipes of docs/many-files.md on a tree of small files, next to sha256sum given all of
the files at once, and prints a Markdown table of the medians.

    bench/many_files.py --binary build/release/filedigest [--files 10000] [--size 4096]
                        [--rounds 5] [--jobs N] [--scratch DIR]

Each round runs every command once, in turn, on the same tree (made in --scratch, and in the page
cache after its first reading); the results of the filedigest recipes are removed between rounds,
untimed. The machine's load average is printed before and after, since other work on it moves the
figures."""

import argparse
import os
import random
import shlex
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path


def make_tree(root, files, size):
    rng = random.Random(files)
    for index in range(files):
        folder = root / f"d{index % 100:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"file {index:05d}.bin").write_bytes(rng.randbytes(size))


def remove_results(root):
    for result in root.rglob("*.digest.json"):
        result.unlink()


def commands(binary, jobs):
    tool = shlex.quote(str(binary))
    listing = "find tree -type f ! -name '*.digest.json' -print0"
    return {
        f"filedigest, xargs -P {jobs}, one run per file":
            f"{listing} | xargs -0 -P {jobs} -I{{}} {tool} --input {{}} --output {{}}.digest",
        f"filedigest, GNU parallel -j {jobs}, one run per file":
            f"{listing} | parallel -0 --will-cite -j {jobs} "
            f"{tool} --input {{}} --output {{}}.digest",
        f"sha256sum, xargs -P {jobs}, one run per file":
            f"{listing} | xargs -0 -P {jobs} -n 1 sha256sum > /dev/null",
        "sha256sum, all files at once (xargs batches)":
            f"{listing} | xargs -0 sha256sum > /dev/null",
    }


def load():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, type=Path)
    parser.add_argument("--files", type=int, default=10_000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--scratch", help="where the tree is made (its file system's flushes are "
                        "part of every publication); the system's temporary folder by default")
    arguments = parser.parse_args()
    if not shutil.which("parallel"):
        parser.error("GNU parallel is not installed (scripts/install-deps --test installs it)")

    with tempfile.TemporaryDirectory(prefix="filedigest-many-", dir=arguments.scratch) as scratch:
        root = Path(scratch)
        make_tree(root / "tree", arguments.files, arguments.size)
        timings = {name: [] for name in commands(arguments.binary.resolve(), arguments.jobs)}
        print(f"load average before: {load()}")
        for _ in range(arguments.rounds):
            for name, command in commands(arguments.binary.resolve(), arguments.jobs).items():
                started = time.perf_counter()
                subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=root, check=True)
                timings[name].append(time.perf_counter() - started)
                remove_results(root / "tree")
        print(f"load average after: {load()}")

    where = arguments.scratch or tempfile.gettempdir()
    print(f"\n{arguments.files} files of {arguments.size} bytes in {where}, {arguments.rounds} "
          f"rounds, {os.cpu_count()} CPUs\n")
    print("| command | median s | min s | max s | files/s | µs per file |")
    print("|---|---|---|---|---|---|")
    for name, values in timings.items():
        median = statistics.median(values)
        print(f"| {name} | {median:.2f} | {min(values):.2f} | {max(values):.2f} | "
              f"{arguments.files / median:,.0f} | {median / arguments.files * 1e6:.0f} |")


if __name__ == "__main__":
    main()
