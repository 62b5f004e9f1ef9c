#!/usr/bin/env python3
"""filedigest-tree on trees of files, on this machine: against the tools that take many files at
once, and against itself (a full record, one run of filedigest per file, the reader alone).

    bench/tree.py [--files 10000] [--rounds 3] [--rows NAME,...] [--scratch DIR] [--output FILE]

Builds filedigest, filedigest-tree and bench/read_manifests in Release (build/bench,
bench/harness.py), writes trees of random files under the scratch directory (removed afterwards),
their modification times an hour back, and times, in alternating rounds, the commands of each row
chosen; writes the table with the machine's details into the generated block "tree" of
bench/RESULTS.md (--output), leaving the hand-written text around it as it is, and the medians into
bench/results.json. The rows' targets are in bench/harness.py. The scratch directory must be on a
disk, for the evicted row.

Rows, by the names --rows takes (every row when it is not given). --files is the small tree's
number of files, and every other tree scales with it; the sizes below are those of 10,000:
  record        record of 10,000 files of 4 KiB, cached, SHA-256 ÷ sha256sum given every file at
                once (xargs batches)
  hashdeep      the same record ÷ hashdeep -r -c sha256
  all           --algorithms all ÷ SHA-256 alone, on the same tree
  check         check of that tree ÷ sha256sum -c
  update-small  record --update with 1 % of the files rewritten ÷ a full record, on that tree
  update-large  the same on 1,000 files of 1 MiB
  large-files   20 files of 50 MiB, all ÷ 20 runs of filedigest --algorithms all, one after another
  evicted       the small tree's record with every file evicted from the page cache before each run
                (posix_fadvise DONTNEED, file by file, not the machine's cache) ÷ one cat of every
                file, evicted the same way
  memory        peak resident memory of a record of 100,000 files of 4 KiB
  shards        8 shards of those 100,000 files recorded one after another (each lists the whole
                tree), then merged ÷ one record of them
  merge         the merge of those 8 shard manifests ÷ reading them with the project's reader
                (bench/read_manifests), which merge must do first

Run it on an otherwise idle machine: the block records the load average and the processor time
other processes used while it timed, and for every command the processor time the host took from
this (virtual) machine while it ran.
"""

import argparse
import datetime
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import harness  # first: it puts scripts/ and tests/e2e/ on the path
import generated_blocks  # noqa: E402
from harness import MIB, Run, human, judged, log, spread, target  # noqa: E402

PROGRAM = "bench/tree.py"
KIB = 1 << 10
FILES_PER_FOLDER = 100
CHANGED_SHARE = 0.01
SHARDS = 8
# Older than any time stamp granularity an update allows for: no file is re-hashed for being
# recent, only for having changed.
BACKDATED_SECONDS = 3600


@dataclass(frozen=True)
class TreeRow:
    key: str  # as --rows names it
    name: str  # its row in harness.ROWS
    tree: str  # the tree it is measured on


TREE_ROWS = [
    TreeRow("record", "record ÷ sha256sum", "small"),
    TreeRow("hashdeep", "record ÷ hashdeep", "small"),
    TreeRow("all", "all ÷ sha256", "small"),
    TreeRow("check", "check ÷ sha256sum -c", "small"),
    TreeRow("update-small", "update ÷ record, 4 KiB files", "small"),
    TreeRow("update-large", "update ÷ record, 1 MiB files", "medium"),
    TreeRow("large-files", "all ÷ filedigest once per file, 50 MiB files", "large"),
    TreeRow("evicted", "evicted ÷ cat of every file", "small"),
    TreeRow("memory", "peak resident memory", "many"),
    TreeRow("shards", "8 shards and merge ÷ record", "many"),
    TreeRow("merge", "merge ÷ reading the shards", "many"),
]
ROW_KEYS = [row.key for row in TREE_ROWS]

# The commands' labels, each timed once per round when a chosen row needs it.
RECORD = "record sha256, small tree"
RECORD_ALL = "record all, small tree"
SHA256SUM = "sha256sum, every file at once"
HASHDEEP = "hashdeep -r -c sha256"
CHECK = "check, small tree"
SHA256SUM_CHECK = "sha256sum -c"
UPDATE = "record --update, small tree, 1 % changed"
RECORD_EVICTED = "record sha256, small tree evicted"
CAT_EVICTED = "cat of every file, evicted"
RECORD_MEDIUM = "record sha256, 1 MiB files"
UPDATE_MEDIUM = "record --update, 1 MiB files, 1 % changed"
RECORD_LARGE = "record all, 50 MiB files"
ONE_RUN_PER_FILE = "filedigest --algorithms all, once per file"
RECORD_MANY = "record sha256, 10 times the small tree"
SHARDED = f"{SHARDS} shards one after another, then merge"
MERGE = f"merge of the {SHARDS} shard manifests"
READ_SHARDS = f"bench/read_manifests of the {SHARDS} shard manifests"

# Each row: its command and the one it is held against (the peak memory row has none).
COMMANDS = {
    "record ÷ sha256sum": (RECORD, SHA256SUM),
    "record ÷ hashdeep": (RECORD, HASHDEEP),
    "all ÷ sha256": (RECORD_ALL, RECORD),
    "check ÷ sha256sum -c": (CHECK, SHA256SUM_CHECK),
    "update ÷ record, 4 KiB files": (UPDATE, RECORD),
    "update ÷ record, 1 MiB files": (UPDATE_MEDIUM, RECORD_MEDIUM),
    "all ÷ filedigest once per file, 50 MiB files": (RECORD_LARGE, ONE_RUN_PER_FILE),
    "evicted ÷ cat of every file": (RECORD_EVICTED, CAT_EVICTED),
    "peak resident memory": (RECORD_MANY, None),
    "8 shards and merge ÷ record": (SHARDED, RECORD_MANY),
    "merge ÷ reading the shards": (MERGE, READ_SHARDS),
}


def parse_arguments():
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=harness.positive, default=10_000,
                        help="files in the small tree; the other trees scale with it")
    parser.add_argument("--rounds", type=harness.positive, default=3)
    parser.add_argument("--rows", type=rows_named, default=ROW_KEYS,
                        help=f"a comma-separated list of {', '.join(ROW_KEYS)}")
    parser.add_argument("--scratch", default=str(harness.BUILD))
    parser.add_argument("--output", default=str(harness.BENCH / "RESULTS.md"))
    return parser.parse_args()


def rows_named(text):
    keys = [key.strip() for key in text.split(",") if key.strip()]
    unknown = [key for key in keys if key not in ROW_KEYS]
    if unknown or not keys:
        raise argparse.ArgumentTypeError(f"not a row: {', '.join(unknown) or text!r}")
    return [key for key in ROW_KEYS if key in keys]


# --- the trees -------------------------------------------------------------------------------------

@dataclass(frozen=True)
class Shape:
    count: int
    size: int

    def describe(self):
        return f"{self.count:,} × {human(self.size)}"


def shapes(files):
    """The trees' shapes for a small tree of files files."""
    return {"small": Shape(files, 4 * KIB),
            "medium": Shape(max(files // 10, 10), MIB),
            "large": Shape(max(files * 20 // 10_000, 2), 50 * MIB),
            "many": Shape(files * 10, 4 * KIB)}


class Tree:
    """Files of random bytes in folders of FILES_PER_FOLDER, flushed to the disk once, their
    modification times an hour back; the list of their paths, NUL-separated, beside the tree."""

    def __init__(self, place, shape):
        self.root = os.path.join(place, "tree")
        self.listing = os.path.join(place, "files.list")
        self.files = []
        log(f"writing {shape.describe()} under {place}")
        backdated = time.time() - BACKDATED_SECONDS
        for index in range(shape.count):
            folder = os.path.join(self.root, f"d{index // FILES_PER_FOLDER:04d}")
            if index % FILES_PER_FOLDER == 0:
                os.makedirs(folder)
            path = os.path.join(folder, f"f{index:07d}")
            harness.write_random(path, shape.size, durable=False)
            os.utime(path, (backdated, backdated))
            self.files.append(path)
        Path(self.listing).write_bytes(b"".join(os.fsencode(f) + b"\0" for f in self.files))
        flush_file_system(self.root)

    def warm(self):
        subprocess.run(["xargs", "-0", "-a", self.listing, "cat"], stdout=subprocess.DEVNULL,
                       check=True)

    def evict(self):
        for path in self.files:
            harness.evict(path)

    def change(self, share):
        """Rewrites share of the files, spread over the tree, with other bytes of the same size."""
        changed = random.Random(0).sample(self.files, max(round(len(self.files) * share), 1))
        for path in changed:
            harness.write_random(path, os.path.getsize(path), durable=False)
        flush_file_system(self.root)
        return len(changed)




def flush_file_system(path):
    """No write-back of what was just written may overlap a timed run."""
    subprocess.run(["sync", "--file-system", path], check=True)


def file_system(path):
    return subprocess.run(["findmnt", "--noheadings", "--output", "FSTYPE", "--target", path],
                          capture_output=True, text=True, check=True).stdout.split()[0]


# --- the commands ---------------------------------------------------------------------------------

@dataclass
class Programs:
    tree: str  # filedigest-tree
    single: str  # filedigest
    reader: str  # bench/read_manifests

    def record(self, tree, manifest, algorithms="sha256", *more):
        return [self.tree, "record", "--root", tree.root, "--manifest", manifest,
                "--algorithms", algorithms, *more]

    def check(self, tree, manifest):
        return [self.tree, "check", "--root", tree.root, "--manifest", manifest]


def untimed(argv, stdout=subprocess.DEVNULL):
    subprocess.run(argv, stdout=stdout, check=True)


def small_tree_runs(programs, place, shape, chosen):
    tree = Tree(place, shape)
    out = os.path.join(place, "out.manifest")
    runs = []
    if {"record", "hashdeep", "all", "update-small"} & set(chosen):
        runs.append(Run(RECORD, programs.record(tree, out), prepare=tree.warm))
    if "update-small" in chosen:
        earlier = os.path.join(place, "earlier.manifest")
        untimed(programs.record(tree, earlier))
        log(f"rewrote {tree.change(CHANGED_SHARE)} files")
        runs.append(Run(UPDATE, programs.record(tree, out, "sha256", "--update", earlier),
                        prepare=tree.warm))
    if "record" in chosen:
        runs.append(Run(SHA256SUM, ["xargs", "-0", "-a", tree.listing, "sha256sum"],
                        prepare=tree.warm))
    if "hashdeep" in chosen:
        runs.append(Run(HASHDEEP, ["hashdeep", "-r", "-c", "sha256", tree.root],
                        prepare=tree.warm))
    if "all" in chosen:
        runs.append(Run(RECORD_ALL, programs.record(tree, out, "all"), prepare=tree.warm))
    if "check" in chosen:
        recorded = os.path.join(place, "recorded.manifest")
        sums = os.path.join(place, "sha256sums")
        untimed(programs.record(tree, recorded))
        with open(sums, "wb") as listed:
            untimed(["xargs", "-0", "-a", tree.listing, "sha256sum"], stdout=listed)
        runs += [Run(CHECK, programs.check(tree, recorded), prepare=tree.warm),
                 Run(SHA256SUM_CHECK, ["sha256sum", "-c", sums], prepare=tree.warm)]
    if "evicted" in chosen:
        runs += [Run(RECORD_EVICTED, programs.record(tree, out), prepare=tree.evict),
                 Run(CAT_EVICTED, ["xargs", "-0", "-a", tree.listing, "cat"], prepare=tree.evict)]
    return runs


def medium_tree_runs(programs, place, shape, chosen):
    tree = Tree(place, shape)
    out = os.path.join(place, "out.manifest")
    earlier = os.path.join(place, "earlier.manifest")
    untimed(programs.record(tree, earlier))
    log(f"rewrote {tree.change(CHANGED_SHARE)} files")
    return [Run(RECORD_MEDIUM, programs.record(tree, out), prepare=tree.warm),
            Run(UPDATE_MEDIUM, programs.record(tree, out, "sha256", "--update", earlier),
                prepare=tree.warm)]


def large_tree_runs(programs, place, shape, chosen):
    tree = Tree(place, shape)
    results = os.path.join(place, "results")
    os.makedirs(results)
    one_run_per_file = ('program=$1 results=$2; shift 2; for file; do "$program" --input "$file" '
                        '--output "$results/${file##*/}.json" --algorithms all || exit; done')
    return [Run(RECORD_LARGE, programs.record(tree, os.path.join(place, "out.manifest"), "all"),
                prepare=tree.warm),
            Run(ONE_RUN_PER_FILE, ["bash", "-c", one_run_per_file, "bash", programs.single,
                                   results, *tree.files], prepare=tree.warm)]


def many_tree_runs(programs, place, shape, chosen):
    tree = Tree(place, shape)
    runs = []
    if {"memory", "shards"} & set(chosen):
        runs.append(Run(RECORD_MANY, programs.record(tree, os.path.join(place, "out.manifest")),
                        rss="memory" in chosen, prepare=tree.warm))
    if not {"shards", "merge"} & set(chosen):
        return runs
    shards = os.path.join(place, "shards")
    os.makedirs(shards)
    shard_manifests = [os.path.join(shards, f"{k}.manifest") for k in range(SHARDS)]
    merged = os.path.join(place, "merged.manifest")
    sharded = ('program=$1 root=$2 shards=$3 merged=$4; '
               f'for ((k = 0; k < {SHARDS}; k++)); do "$program" record --root "$root" '
               f'--manifest "$shards/$k.manifest" --algorithms sha256 --shard "$k/{SHARDS}" '
               '|| exit; done; "$program" merge --manifest "$merged" "$shards"/*.manifest')
    sharded_argv = ["bash", "-c", sharded, "bash", programs.tree, tree.root, shards, merged]
    untimed(sharded_argv)
    if "shards" in chosen:
        runs.append(Run(SHARDED, sharded_argv, prepare=tree.warm))
    if "merge" in chosen:
        def warm_shards():
            untimed(["cat", *shard_manifests])

        runs += [Run(MERGE, [programs.tree, "merge", "--manifest", merged, *shard_manifests],
                     prepare=warm_shards),
                 Run(READ_SHARDS, [programs.reader, *shard_manifests], prepare=warm_shards)]
    return runs


TREE_RUNS = {"small": small_tree_runs, "medium": medium_tree_runs, "large": large_tree_runs,
             "many": many_tree_runs}


def children_cpu():
    """Processor time of every command this script has waited for, timed or not."""
    return sum(os.times()[2:4])


@dataclass
class Watches:
    """The host's load over the timed rounds of every tree, leaving out the writing of the trees:
    the load averages at the first start and the last stop, the rest summed."""
    load_start: list
    load_end: list
    seconds: float
    others_cpu: float

    @classmethod
    def of(cls, watches):
        return cls(watches[0].load_start, watches[-1].load_end,
                   sum(w.seconds for w in watches), sum(w.others_cpu for w in watches))


def measure(args, programs, scratch):
    """Times every tree's commands in alternating rounds, one tree at a time, each removed before
    the next is written; returns the timer and the watch of the host."""
    timer = harness.Timer(scratch)
    trees = shapes(args.files)
    watches = []
    for name, make_runs in TREE_RUNS.items():
        chosen = [row.key for row in TREE_ROWS if row.tree == name and row.key in args.rows]
        if not chosen:
            continue
        place = tempfile.mkdtemp(prefix=f"{name}-", dir=scratch)
        try:
            runs = make_runs(programs, place, trees[name], chosen)
            log(f"{args.rounds} rounds on the {name} tree: {', '.join(run.label for run in runs)}")
            watch, before = harness.Watch(), children_cpu()
            timer.alternate(args.rounds, runs)
            # Preparing a run (a cat of every file, the evictions) is this script's work too.
            watches.append(watch.stop(children_cpu() - before))
        finally:
            shutil.rmtree(place, ignore_errors=True)
    return timer, Watches.of(watches)


# --- the report -----------------------------------------------------------------------------------

def chosen_rows(args):
    return [row.name for row in TREE_ROWS if row.key in args.rows]


def ratios(timer, ours, against):
    return [a / b for a, b in zip(timer.walls(ours), timer.walls(against))]


def peak_mib(timer):
    return timer.peak(RECORD_MANY) / 1024


def render(args, timer, watch, scratch):
    m = timer.median
    trees = shapes(args.files)
    rows = []
    for name in chosen_rows(args):
        ours, against = COMMANDS[name]
        limit = target("tree", name)
        if against is None:
            peak = peak_mib(timer)
            rows.append(f"| {name}, {trees['many'].count:,} files | {peak:.1f} MiB | | | "
                        f"{judged(peak, limit, ' MiB')} |")
            continue
        each = ratios(timer, ours, against)
        ratio = statistics.median(each)
        rows.append(f"| {name} | {m(ours):.4f} s | {m(against):.4f} s ({against}) | {ratio:.3f} "
                    f"({spread(each)}) | {judged(ratio, limit)} |")

    every = timer.every_command()

    used = {row.tree for row in TREE_ROWS if row.key in args.rows}
    described = "; ".join(f"{name}: {trees[name].describe()}" for name in trees if name in used)
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return "\n".join([
        f"From `{' '.join([PROGRAM, *sys.argv[1:]])}`.",
        "",
        f"- Date: {now}",
        f"- CPU: {harness.cpu_model()}, {os.cpu_count()} logical processors, "
        f"{len(harness.USABLE_PROCESSORS)} usable by this process; kernel {platform.release()}",
        f"- filedigest built from: {harness.source_state()}",
        f"- Trees of random files, {FILES_PER_FOLDER} to a folder, modified an hour before, on "
        f"{file_system(scratch)}: {described}; {CHANGED_SHARE:.0%} of a tree rewritten for the "
        f"updates; cached before each run by a cat of every file, or evicted file by file",
        f"- Load average at start {' '.join(watch.load_start)}, at end "
        f"{' '.join(watch.load_end)}; other processes kept "
        f"{max(watch.others_cpu, 0) / watch.seconds:.2f} processors busy on average over the "
        f"{watch.seconds:.0f} s timed",
        f"- {args.rounds} round{'s' if args.rounds > 1 else ''}, every command once per round, in "
        f"turn; ratios are the median of the per-round ratios, with their spread",
        "",
        "| row | ours (median) | against (median) | ratio (spread) | target | met |",
        "|---|---|---|---|---|---|",
        *rows,
        "",
        "#### Every command",
        "",
        *every,
        "",
    ])


def machine_readable(args, timer):
    rows = {}
    for name in chosen_rows(args):
        ours, against = COMMANDS[name]
        if against is None:
            rows[name] = {"peak_mib": peak_mib(timer), "target": target("tree", name)}
            continue
        rows[name] = {"ours": timer.median(ours), "against": timer.median(against),
                      "ratio": statistics.median(ratios(timer, ours, against)),
                      "target": target("tree", name)}
    return {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d"),
            "cpu": harness.cpu_model(), "processors": len(harness.USABLE_PROCESSORS),
            "small_tree_files": args.files, "rounds": args.rounds, "rows": rows}


def main():
    args = parse_arguments()
    if "hashdeep" in args.rows and not shutil.which("hashdeep"):
        sys.exit("hashdeep is not installed (scripts/install-deps --bench installs it)")
    build = harness.build(("filedigest", "filedigest-tree", "read_manifests"))
    programs = Programs(str(build / "filedigest-tree"), str(build / "filedigest"),
                        str(build / "bench" / "read_manifests"))
    os.makedirs(args.scratch, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="tree-scratch-", dir=args.scratch)
    try:
        timer, watch = measure(args, programs, scratch)
        report = render(args, timer, watch, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    generated_blocks.rewrite(args.output, {"tree": report}, PROGRAM, "Trees of files")
    harness.record("tree", machine_readable(args, timer), args.output)
    print(report)


if __name__ == "__main__":
    main()
