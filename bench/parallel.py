#!/usr/bin/env python3
"""How the threaded hashing pass does against its bounds and its peers, on this machine.

    bench/parallel.py [--size 512M] [--cold-size 2G] [--rounds 5] [--scratch DIR] [--output FILE]
                      [--one-reader PROGRAM]

Builds filedigest and bench/simulate_schedule in Release (build/bench, bench/harness.py), writes
random files in a scratch directory (removed afterwards) and times, in alternating rounds, each
row below; writes the tables with the machine's details into the generated block "parallel" of
bench/RESULTS.md (--output), leaving the hand-written analysis around it as it is. The medians go
to bench/results.json too, from which bench/charts.py then draws the charts and README's headline
table. The rows' targets are in bench/harness.py.

Rows (ratios of medians over the rounds, with their spread):
  - all on every processor against 7-Zip's `7z h` with the digests it has; all pinned to one
    processor (taskset), the other end of the curve;
  - all against its bound max((sum of the singles, each pinned to one processor, less a cat for
    every read beyond the first) / processors, slowest pinned single), from paired rounds;
  - SHA-256 and all on a file evicted from the page cache before each run, against
    max(cat of the evicted file, the same run on the cached file);
  - blake3 against b3sum with its default threads, and against b3sum --no-mmap (one thread, reading
    as we do); blake3 on every processor against blake3 pinned to one, divided by the processors;
    peak resident memory of all;
  - with --one-reader, the same rows for that program, timed in the same rounds: a filedigest of
    the design in which one thread only reads (the pass before its read became a task);
  - the pass's schedule, run by bench/simulate_schedule on 1 to 64 processors from the per-digest
    costs measured here and MEMORY_BYTES_PER_SECOND, as built, with several reads in flight, and
    with one thread that only reads (what all and blake3 would take there, not a promise).

Run it on an otherwise idle machine: the script records the load average and the CPU time other
processes used while it timed, and for every command the processor time that the host took from
this (virtual) machine while it ran (the steal time of /proc/stat).
"""

import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

import harness  # first: it puts scripts/ and tests/e2e/ on the path
import generated_blocks  # noqa: E402
from harness import (ALGORITHMS, ONE_PROCESSOR, USABLE_PROCESSORS, Run, human, judged,  # noqa: E402
                     log, spread, target)

PROGRAM = "bench/parallel.py"
PROCESSORS = len(USABLE_PROCESSORS)
SEVEN_ZIP_ALL = "7z h, the digests it has"
B3SUM_ONE_THREAD = "b3sum --no-mmap"
# The memory bandwidth the simulated processors share: a server socket's eight channels of
# DDR4-3200 peak at 205 GB/s, and a copy achieves about half of it.
MEMORY_BYTES_PER_SECOND = 100e9
# The processor counts of the simulated table and of the row judged on it.
SIMULATED_COUNTS = ("1", "2", "3", "4", "8", "16", "32", "64")
SIMULATED_JUDGED = "16"


def parse_arguments():
    parser = harness.argument_parser(PROGRAM, 512 * harness.MIB)
    parser.add_argument("--cold-size", type=harness.parse_size, default=2 << 30)
    parser.add_argument("--rounds", type=harness.positive, default=5)
    parser.add_argument("--one-reader", help="a filedigest of the one-reader design, timed beside")
    return parser.parse_args()


def main():
    args = parse_arguments()
    build = harness.build(("filedigest", "simulate_schedule"))
    sizes = harness.pass_parameters(build)
    seven = harness.SevenZip.find()
    os.makedirs(args.scratch, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="parallel-scratch-", dir=args.scratch)
    try:
        timer, paired, watch = measure(args, str(build / "filedigest"), seven, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    planned = schedule(args, timer, sizes, build / "bench" / "simulate_schedule")
    report = render(args, timer, paired, planned, watch, sizes, seven)
    generated_blocks.rewrite(args.output, {"parallel": report}, PROGRAM,
                             "The threaded pass: measured rows")
    harness.record("parallel", machine_readable(args, timer, planned), args.output)
    print(report)


def measure(args, ours, seven, scratch):
    big = os.path.join(scratch, "random.bin")
    cold = os.path.join(scratch, "cold.bin")
    result = os.path.join(scratch, "result")
    log(f"writing {human(args.size)} and {human(args.cold_size)} of random data")
    harness.write_random(big, args.size)
    harness.write_random(cold, args.cold_size)
    timer = harness.Timer(scratch)

    def tool(algorithm, path=big, launcher=(), program=ours):
        return [*launcher, program, "--input", path, "--output", result, "--algorithms", algorithm]

    def cached(label, argv, rss=False):
        return Run(label, argv, rss, prepare=lambda: harness.warm(big))

    one_reader = []
    if args.one_reader:
        one_reader = [
            cached("one reader all", tool("all", program=args.one_reader), rss=True),
            cached("one reader blake3", tool("blake3", program=args.one_reader)),
            cached("one reader blake3, one processor",
                   tool("blake3", launcher=ONE_PROCESSOR, program=args.one_reader)),
        ]

    watch = harness.Watch()
    log(f"{args.rounds} rounds on the cached {human(args.size)} file")
    rounds = timer.alternate(args.rounds, [
        cached("ours all", tool("all"), rss=True),
        cached("ours all, one processor", tool("all", launcher=ONE_PROCESSOR)),
        cached(SEVEN_ZIP_ALL, [seven.binary, "h", *seven.switches(ALGORITHMS), big]),
        *[cached(f"ours {a}, one processor", tool(a, launcher=ONE_PROCESSOR)) for a in ALGORITHMS],
        cached("cat, one processor", [*ONE_PROCESSOR, "cat", big]),
        cached("ours blake3", tool("blake3")),
        cached("b3sum, default threads", ["b3sum", big]),
        cached(B3SUM_ONE_THREAD, ["b3sum", "--no-mmap", big]),
        *one_reader,
    ])
    paired = []  # per round: all, then its bound
    for walls in rounds:
        singles, cat = walls[3:3 + len(ALGORITHMS)], walls[3 + len(ALGORITHMS)]
        bound = max((sum(singles) - (len(ALGORITHMS) - 1) * cat) / PROCESSORS, max(singles))
        paired.append((walls[0], bound))

    log(f"{args.rounds} rounds on the {human(args.cold_size)} file, evicted and cached")
    evicted = [Run("cat, evicted", ["cat", cold], prepare=lambda: harness.evict(cold))]
    for algorithm in ("sha256", "all"):
        evicted += [Run(f"ours {algorithm}, evicted", tool(algorithm, cold),
                        prepare=lambda: harness.evict(cold)),
                    Run(f"ours {algorithm}, cached", tool(algorithm, cold),
                        prepare=lambda: harness.warm(cold))]
    timer.alternate(args.rounds, evicted)
    return timer, paired, watch.stop(timer.cpu)


def schedule(args, timer, sizes, simulator):
    """The per-block costs of the digests and of reading, from the pinned singles less cat, and
    what the pass's schedule takes with them on 1 to 64 processors, as bench/simulate_schedule
    runs it: (costs, read cost, {"all": {processors: s}, "blake3": {processors: s}, ...})."""
    blocks = args.size // sizes["hash_block_size"]
    cat = timer.median("cat, one processor")
    costs = {a: max(timer.median(f"ours {a}, one processor") - cat, 0) / blocks
             for a in ALGORITHMS}
    question = {"blocks": blocks, "read_seconds_per_block": cat / blocks,
                "memory_bytes_per_second": MEMORY_BYTES_PER_SECOND, "sinks": costs}
    answer = subprocess.run([str(simulator)], input=json.dumps(question), capture_output=True,
                            text=True, check=True).stdout
    return costs, cat / blocks, json.loads(answer)


def machine_readable(args, timer, planned):
    """The medians the charts and README's headline are drawn from (bench/results.json)."""
    simulated = planned[2]
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d"),
        "cpu": harness.cpu_model(),
        "file_bytes": args.size, "rounds": args.rounds, "processors": PROCESSORS,
        "all_measured": {"1": timer.median("ours all, one processor"),
                         str(PROCESSORS): timer.median("ours all")},
        "all_simulated": simulated["all"],
        "blake3_simulated": simulated["blake3"],
        "all_simulated_one_reader": simulated["all_one_reader"],
        "blake3_simulated_one_reader": simulated["blake3_one_reader"],
        "blake3_simulated_reads_in_flight": simulated["blake3_reads_in_flight"],
        "seven_zip_h": timer.median(SEVEN_ZIP_ALL),
    }


def render(args, timer, paired, planned, watch, sizes, seven):
    m = timer.median
    rows = []

    def row(name, ours, peer, peer_name, ratios, into=rows, judged_as=None):
        ratio = statistics.median(ratios)
        limit = target("parallel", judged_as or name)
        into.append(f"| {name} | {ours:.4f} s | {peer:.4f} s ({peer_name}) | {ratio:.3f}"
                    f" ({spread(ratios)}) | {judged(ratio, limit)} |")

    def per_round(label, against):
        return [a / b for a, b in zip(timer.walls(label), against)]

    def scaling_rows(prefix, into, name_prefix=""):
        """blake3 on every processor against its pinned run divided by the processors, and
        against b3sum reading as we do."""
        alone = [w / PROCESSORS for w in timer.walls(f"{prefix}blake3, one processor")]
        row(f"{name_prefix}blake3 ÷ (blake3 on one processor ÷ {PROCESSORS})",
            m(f"{prefix}blake3"), statistics.median(alone), "blake3 pinned ÷ processors",
            per_round(f"{prefix}blake3", alone), into,
            "blake3 ÷ (blake3 on one processor ÷ processors)")
        row(f"{name_prefix}blake3 ÷ b3sum --no-mmap", m(f"{prefix}blake3"), m(B3SUM_ONE_THREAD),
            B3SUM_ONE_THREAD, per_round(f"{prefix}blake3", timer.walls(B3SUM_ONE_THREAD)), into,
            "blake3 ÷ b3sum --no-mmap")

    row("all ÷ 7z h", m("ours all"), m(SEVEN_ZIP_ALL), SEVEN_ZIP_ALL,
        per_round("ours all", timer.walls(SEVEN_ZIP_ALL)))
    row("all ÷ its bound", statistics.median(a for a, _ in paired),
        statistics.median(b for _, b in paired),
        f"max((Σ pinned singles − {len(ALGORITHMS) - 1} × cat) ÷ {PROCESSORS}, slowest pinned "
        f"single)", [a / b for a, b in paired])
    for algorithm in ("sha256", "all"):
        bounds = [max(c, w) for c, w in zip(timer.walls("cat, evicted"),
                                            timer.walls(f"ours {algorithm}, cached"))]
        row(f"{algorithm}, evicted file", m(f"ours {algorithm}, evicted"),
            statistics.median(bounds), f"max(cat evicted, {algorithm} cached)",
            per_round(f"ours {algorithm}, evicted", bounds))
    row("blake3 ÷ b3sum", m("ours blake3"), m("b3sum, default threads"),
        "b3sum, default threads", per_round("ours blake3", timer.walls("b3sum, default threads")))
    scaling_rows("ours ", rows)
    peak = timer.peak("ours all") / 1024
    allowed = harness.peak_memory_target_mib(PROCESSORS)
    beside = one_reader_rows(args, timer, paired, row, per_round, scaling_rows, allowed)

    every = timer.every_command()

    costs, read_cost, simulated = planned
    block = sizes["hash_block_size"]
    sum_costs, slowest = sum(costs.values()), max(costs.values())
    blocks = args.size // block
    table = ["| processors | simulated all | one reader | bound max(Σ ÷ processors, slowest) "
             "| ratio | simulated blake3 | reads in flight | one reader "
             "| bound max(blake3 ÷ processors, reading) | ratio |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for processors in SIMULATED_COUNTS:
        took = simulated["all"][processors]
        bound = max(sum_costs / int(processors), slowest) * blocks
        alone = simulated["blake3"][processors]
        alone_bound = max(costs["blake3"] / int(processors), read_cost) * blocks
        all_one_reader = simulated["all_one_reader"][processors]
        table.append(f"| {processors} | {took:.3f} s | {all_one_reader:.3f} s | {bound:.3f} s | "
                     f"{took / bound:.3f} | {alone:.3f} s | "
                     f"{simulated['blake3_reads_in_flight'][processors]:.3f} s | "
                     f"{simulated['blake3_one_reader'][processors]:.3f} s | {alone_bound:.3f} s | "
                     f"{alone / alone_bound:.3f} |")
    one_reader_16 = simulated["blake3_one_reader"][SIMULATED_JUDGED]
    against_one_reader = target("parallel", "simulated blake3 ÷ one reader")
    simulated_rows = []
    for design, name in (("blake3", "as built (reads in flight from 3 processors)"),
                         ("blake3_reads_in_flight", "several reads in flight")):
        took = simulated[design][SIMULATED_JUDGED]
        simulated_rows.append(
            f"| simulated blake3 on {SIMULATED_JUDGED} processors, {name} | {took:.4f} s "
            f"({args.size / took / 1e9:.1f} GB/s) | {one_reader_16:.4f} s "
            f"({args.size / one_reader_16 / 1e9:.1f} GB/s, one reader) | "
            f"{took / one_reader_16:.3f} | {judged(took / one_reader_16, against_one_reader)} |")

    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return "\n".join([
        f"From `{PROGRAM} {' '.join(sys.argv[1:])}`".rstrip() + ".",
        "",
        f"- Date: {now}",
        f"- CPU: {harness.cpu_model()}, {os.cpu_count()} logical processors, {PROCESSORS} usable "
        f"by this process; kernel {platform.release()}",
        f"- filedigest built from: {harness.source_state()}",
        f"- Files: {human(args.size)} cached, {human(args.cold_size)} evicted with "
        f"posix_fadvise(DONTNEED) before each cold run; {args.rounds} rounds, every command once "
        f"per round, in turn",
        # What 7-Zip lacks, not what it has: a partial list of the names reads as a list of the
        # algorithms, which the check of the documents holds to be whole.
        f"- 7-Zip ({seven.binary}) with every digest but "
        f"{', '.join(a for a in ALGORITHMS if a not in seven.supported(ALGORITHMS))}",
        f"- Load average at start {' '.join(watch.load_start)}, at end "
        f"{' '.join(watch.load_end)}; other processes kept "
        f"{max(watch.others_cpu, 0) / watch.seconds:.2f} processors busy on average over the "
        f"{watch.seconds:.0f} s timed",
        "",
        "Ratios are the median of the per-round ratios, with their spread.",
        "",
        "| row | ours (median) | against (median) | ratio (spread) | target | met |",
        "|---|---|---|---|---|---|",
        *rows,
        f"| peak resident memory of all | {peak:.1f} MiB | | | {judged(peak, allowed, ' MiB')} |",
        *simulated_rows,
        "",
        *beside,
        "#### The schedule on more processors",
        "",
        f"Per-block costs from the pinned singles less cat ({human(block)} blocks, "
        f"{human(args.size)}): " + ", ".join(f"{a} {c * 1e3:.3f} ms" for a, c in costs.items()) +
        f"; reading {read_cost * 1e3:.3f} ms a block; {MEMORY_BYTES_PER_SECOND / 1e9:.0f} GB/s of "
        f"memory bandwidth shared. The pass's own scheduling functions driven "
        f"with these costs by `bench/simulate_schedule`, with the thread count and ring depth the "
        f"pass chooses for each processor count: as built, with several reads in flight, and with "
        f"one thread that only reads (the design before); not a measurement.",
        "",
        *table,
        "",
        "#### Every command",
        "",
        *every,
        "",
    ])


def one_reader_rows(args, timer, paired, row, per_round, scaling_rows, allowed):
    """With --one-reader: the rows of the threaded pass for that program, from the same rounds."""
    if not args.one_reader:
        return []
    m = timer.median
    rows = [f"Beside the one-reader design: `{args.one_reader}`, timed in the same rounds.",
            "",
            "| row | one reader (median) | against (median) | ratio (spread) | target | met |",
            "|---|---|---|---|---|---|"]
    bounds = [b for _, b in paired]
    row("one reader: all ÷ its bound", m("one reader all"), statistics.median(bounds),
        "the same bound as ours", per_round("one reader all", bounds), rows, "all ÷ its bound")
    row("one reader: blake3 ÷ b3sum", m("one reader blake3"), m("b3sum, default threads"),
        "b3sum, default threads",
        per_round("one reader blake3", timer.walls("b3sum, default threads")), rows,
        "blake3 ÷ b3sum")
    scaling_rows("one reader ", rows, "one reader: ")
    peak = timer.peak("one reader all") / 1024
    rows.append(f"| one reader: peak resident memory of all | {peak:.1f} MiB | | | "
                f"{judged(peak, allowed, ' MiB')} |")
    rows.append("")
    return rows


if __name__ == "__main__":
    main()
