#!/usr/bin/env python3
"""How the threaded hashing pass does against its bounds and its peers, on this machine.

    bench/parallel.py [--size 512M] [--cold-size 2G] [--rounds 5] [--small-runs 200]
                      [--scratch DIR] [--output FILE]

Builds filedigest in Release (build/bench-parallel), writes random files in a scratch directory
(removed afterwards) and times, in alternating rounds, each row below; writes the tables with the
machine's details into the generated block "parallel" of bench/RESULTS.md (--output), leaving the
hand-written analysis around it as it is. The medians go to bench/results.json too, from which
bench/charts.py then draws the charts and README's headline table.

Rows (ratios of medians over the rounds, with their spread):
  - all on every processor against 7-Zip's `7z h` with the seven digests it has; all pinned to
    one processor (taskset), the other end of the curve;
  - all against its bound max((sum of the eight singles, each pinned to one processor, less
    7 x cat) / processors, slowest pinned single), from paired rounds;
  - SHA-256 and all on a file evicted from the page cache before each run, against
    max(cat of the evicted file, the same run on the cached file);
  - blake3 against b3sum with its default threads; the default run on a 4 KiB file against
    sha256sum, and the same with its result in /dev/shm, where flushing it costs nothing (no
    target: it tells the flush from the rest); peak resident memory of all;
  - a simulation of the pass's schedule on 2, 4, 8 and 16 processors from the per-digest costs
    measured here (what all would take there, not a promise).

Run it on an otherwise idle machine: the script records the load average and the CPU time other
processes used while it timed, and for every command the processor time that the host took from
this (virtual) machine while it ran (the steal time of /proc/stat).
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = str(Path(__file__).resolve().parent.parent)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import generated_blocks  # noqa: E402
from host import busy_cpu_seconds, stolen_seconds  # noqa: E402
from sizes import human, parse_size  # noqa: E402
import results_store  # noqa: E402

PROGRAM = "bench/parallel.py"
MIB = 1 << 20
BLOCK = MIB  # what the pass reads at a time
RING_DEPTH = 4  # ring_depth in src/hashing/hash_pass_internal.h
ALGORITHMS = ["sha256", "crc32", "blake3", "sha512", "xxhash", "sha3-256", "crc64", "sha384"]
SEVEN = {"crc32": "CRC32", "crc64": "CRC64", "sha256": "SHA256", "sha384": "SHA384",
         "sha512": "SHA512", "sha3-256": "SHA3-256", "xxhash": "XXH64"}
MEMORY_FILE_SYSTEM = "/dev/shm"
IN_MEMORY = "ours default, 4 KiB, result in /dev/shm"
PROCESSORS = len(os.sched_getaffinity(0))
ONE_PROCESSOR = ["taskset", "--cpu-list", str(min(os.sched_getaffinity(0)))]


def log(message):
    print(message, file=sys.stderr, flush=True)


def build():
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), "--bench"], check=True)
    directory = os.path.join(ROOT, "build", "bench-parallel")
    subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DFILEDIGEST_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", directory, "--target", "filedigest"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(directory, "filedigest")


class Timer:
    """Runs commands with standard output discarded and keeps (wall, CPU, peak RSS KiB, seconds
    of processor time the host took from this machine meanwhile) per label."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.samples = {}

    def run(self, label, argv, rss=False):
        usage_file = os.path.join(self.scratch, "usage.txt")
        full = ["/usr/bin/time", "-f", "%M", "-o", usage_file, *argv] if rss else argv
        stolen_before = stolen_seconds()
        begin = time.perf_counter()
        child = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - begin
        stolen = stolen_seconds() - stolen_before
        stderr = child.stderr.read()
        child.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(argv)} failed: {stderr.decode(errors='replace').strip()}")
        peak = int(open(usage_file).read().split()[-1]) if rss else None
        sample = (wall, usage.ru_utime + usage.ru_stime, peak, stolen)
        self.samples.setdefault(label, []).append(sample)
        return wall

    def walls(self, label):
        return [sample[0] for sample in self.samples[label]]

    def median(self, label):
        return statistics.median(self.walls(label))


def evict(path):
    """Drops the file's pages from the page cache (they are clean: the file was flushed)."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(descriptor)


def warm(path):
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)


def write_random(path, size):
    with open(path, "wb") as out:
        left = size
        while left:
            piece = os.urandom(min(left, 16 * MIB))
            out.write(piece)
            left -= len(piece)
        out.flush()
        os.fsync(out.fileno())


def spread(values):
    return f"{min(values):.3f}–{max(values):.3f}"


# --- the schedule, simulated ----------------------------------------------------------------------

def simulate(costs, read_cost, blocks, processors):
    """What the pass's schedule takes for blocks blocks: a reader (read_cost per block, on a
    processor of its own) fills a ring of RING_DEPTH buffers; min(processors, sinks) hashing
    threads each take the next block of the free sink that is furthest behind (ties to the
    earlier sink), costs[i] per block for sink i. Returns the time the last sink finishes."""
    sinks = len(costs)
    threads = min(processors, sinks)
    next_block = [0] * sinks
    busy_until = [None] * sinks  # finish time of the block being hashed, or None
    free_threads = threads
    blocks_read = 0
    reading_until = None
    now = 0.0
    while min(next_block) < blocks:
        # Completions due now.
        for sink in range(sinks):
            if busy_until[sink] is not None and busy_until[sink] <= now:
                busy_until[sink] = None
                next_block[sink] += 1
                free_threads += 1
        if reading_until is not None and reading_until <= now:
            reading_until = None
            blocks_read += 1
        # The reader starts the next block when its slot is free.
        if (reading_until is None and blocks_read < blocks and
                min(next_block) > blocks_read - RING_DEPTH):
            reading_until = now + read_cost
        # Free threads take tasks, furthest-behind sink first.
        while free_threads:
            ready = [sink for sink in range(sinks)
                     if busy_until[sink] is None and next_block[sink] < blocks_read]
            if not ready:
                break
            sink = min(ready, key=lambda s: (next_block[s], s))
            busy_until[sink] = now + costs[sink]
            free_threads -= 1
        pending = [t for t in busy_until if t is not None]
        if reading_until is not None:
            pending.append(reading_until)
        if not pending:
            break
        now = min(pending)
    return now


def main():
    parser = argparse.ArgumentParser(prog="bench/parallel.py")
    parser.add_argument("--size", type=parse_size, default=512 * MIB)
    parser.add_argument("--cold-size", type=parse_size, default=2 << 30)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--small-runs", type=int, default=200)
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build", "bench-parallel"))
    parser.add_argument("--output", default=os.path.join(ROOT, "bench", "RESULTS.md"))
    args = parser.parse_args()

    ours = build()
    seven = shutil.which("7z") or shutil.which("7zz")
    os.makedirs(args.scratch, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="parallel-scratch-", dir=args.scratch)
    try:
        report, data = measure(args, ours, seven, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    generated_blocks.rewrite(args.output, {"parallel": report}, PROGRAM,
                             "The threaded pass: measured rows")
    results_store.record("parallel", data, args.output)
    print(report)


def measure(args, ours, seven, scratch):
    big = os.path.join(scratch, "random.bin")
    cold = os.path.join(scratch, "cold.bin")
    small = os.path.join(scratch, "small.bin")
    result = os.path.join(scratch, "result")
    log(f"writing {human(args.size)}, {human(args.cold_size)} and 4 KiB of random data")
    write_random(big, args.size)
    write_random(cold, args.cold_size)
    write_random(small, 4096)
    timer = Timer(scratch)

    def tool(algorithm, path=big, launcher=()):
        return [*launcher, ours, "--input", path, "--output", result, "--algorithms", algorithm]

    seven_all = [seven, "h", *(f"-scrc{SEVEN[a]}" for a in ALGORITHMS if a in SEVEN), big]
    load_start = open("/proc/loadavg").read().split()[:3]
    began = (time.monotonic(), busy_cpu_seconds(), sum(os.times()[:2]))

    log(f"{args.rounds} rounds on the cached {human(args.size)} file")

    def cached(label, argv, rss=False):
        # Read again first: the kernel may drop pages of a file left alone for a few seconds (a VM
        # here reclaims them proactively), and a cached row must not pay for reading the disk.
        warm(big)
        return timer.run(label, argv, rss)

    paired = []  # per round: all, then its bound
    for _ in range(args.rounds):
        all_wall = cached("ours all", tool("all"), rss=True)
        cached("ours all, one processor", tool("all", launcher=ONE_PROCESSOR))
        cached("7z h, seven digests", seven_all)
        singles = [cached(f"ours {a}, one processor", tool(a, launcher=ONE_PROCESSOR))
                   for a in ALGORITHMS]
        cat = cached("cat, one processor", [*ONE_PROCESSOR, "cat", big])
        bound = max((sum(singles) - 7 * cat) / PROCESSORS, max(singles))
        paired.append((all_wall, bound))
        cached("ours blake3", tool("blake3"))
        cached("b3sum, default threads", ["b3sum", big])

    log(f"{args.rounds} rounds on the {human(args.cold_size)} file, evicted and cached")
    for _ in range(args.rounds):
        evict(cold)
        timer.run("cat, evicted", ["cat", cold])
        for algorithm in ("sha256", "all"):
            evict(cold)
            timer.run(f"ours {algorithm}, evicted", tool(algorithm, cold))
            warm(cold)
            timer.run(f"ours {algorithm}, cached", tool(algorithm, cold))

    log(f"{args.small_runs} runs each on the 4 KiB file")
    # The same run with its result in memory, where flushing costs nothing: what is left of the
    # difference with sha256sum, which writes no file, is the rest of the program.
    in_memory = tempfile.mkdtemp(prefix="parallel-result-", dir=MEMORY_FILE_SYSTEM)
    try:
        for _ in range(args.small_runs):
            timer.run("ours default, 4 KiB", [ours, "--input", small, "--output", result])
            timer.run("sha256sum, 4 KiB", ["sha256sum", small])
            timer.run(IN_MEMORY, [ours, "--input", small, "--output",
                                  os.path.join(in_memory, "result")])
    finally:
        shutil.rmtree(in_memory, ignore_errors=True)

    ended = (time.monotonic(), busy_cpu_seconds(), sum(os.times()[:2]))
    timed_cpu = sum(sample[1] for runs in timer.samples.values() for sample in runs)
    others = ((ended[1] - began[1]) - timed_cpu - (ended[2] - began[2])) / (ended[0] - began[0])
    load_end = open("/proc/loadavg").read().split()[:3]
    planned = schedule(args, timer)
    return (render(args, timer, paired, planned, load_start, load_end, others,
                   ended[0] - began[0]),
            machine_readable(args, timer, planned[2]))


def schedule(args, timer):
    """The per-block costs of the digests and of reading, from the pinned singles less cat, and
    what the schedule would take with them on more processors: {processors: (simulated,
    bound)}."""
    blocks = args.size // BLOCK
    cat = timer.median("cat, one processor")
    costs = [max(timer.median(f"ours {a}, one processor") - cat, 0) / blocks for a in ALGORITHMS]
    simulated = {processors: (simulate(costs, cat / blocks, blocks, processors),
                              max(sum(costs) * blocks / processors, max(costs) * blocks))
                 for processors in (2, 4, 8, 16)}
    return costs, cat / blocks, simulated


def machine_readable(args, timer, simulated):
    """The medians the charts and README's headline are drawn from (bench/results.json)."""
    model = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d"),
        "cpu": model.group(1) if model else platform.processor(),
        "file_bytes": args.size, "rounds": args.rounds, "processors": PROCESSORS,
        "all_measured": {"1": timer.median("ours all, one processor"),
                         str(PROCESSORS): timer.median("ours all")},
        "all_simulated": {str(n): took for n, (took, _) in simulated.items()},
        "seven_zip_h": timer.median("7z h, seven digests"),
    }


def render(args, timer, paired, planned, load_start, load_end, others, seconds):
    m = timer.median
    rows = []

    def row(name, ours, peer, peer_name, target, ratios=None):
        """A row of the issue's targets; target None: a row that explains another, with none."""
        ratio = statistics.median(ratios) if ratios else ours / peer
        judged = f"≤ {target} | {'yes' if ratio <= target else 'no'}" if target else "— | —"
        rows.append(f"| {name} | {ours:.4f} s | {peer:.4f} s ({peer_name}) | {ratio:.3f}"
                    f"{f' ({spread(ratios)})' if ratios else ''} | {judged} |")

    row("all ÷ 7z h", m("ours all"), m("7z h, seven digests"), "7z h, seven digests", 0.45,
        [a / s for a, s in zip(timer.walls("ours all"), timer.walls("7z h, seven digests"))])
    row("all ÷ its bound", statistics.median(a for a, _ in paired),
        statistics.median(b for _, b in paired),
        f"max((Σ pinned singles − 7 × cat) ÷ {PROCESSORS}, slowest pinned single)", 1.15,
        [a / b for a, b in paired])
    for algorithm in ("sha256", "all"):
        evicted = timer.walls(f"ours {algorithm}, evicted")
        bounds = [max(c, w) for c, w in zip(timer.walls("cat, evicted"),
                                            timer.walls(f"ours {algorithm}, cached"))]
        row(f"{algorithm}, evicted file ÷ max(cat evicted, {algorithm} cached)",
            m(f"ours {algorithm}, evicted"), statistics.median(bounds), "that max", 1.10,
            [e / b for e, b in zip(evicted, bounds)])
    row("blake3 ÷ b3sum", m("ours blake3"), m("b3sum, default threads"),
        "b3sum, default threads", 1.0,
        [a / b for a, b in zip(timer.walls("ours blake3"), timer.walls("b3sum, default threads"))])
    row("default on 4 KiB ÷ sha256sum", m("ours default, 4 KiB"), m("sha256sum, 4 KiB"),
        "sha256sum", 1.15)
    row("the same, result in /dev/shm (no flush to disk) ÷ sha256sum", m(IN_MEMORY),
        m("sha256sum, 4 KiB"), "sha256sum", None)
    peak = max(sample[2] for sample in timer.samples["ours all"]) / 1024

    every = ["| command | runs | median | min–max | CPU ÷ wall | stolen by the host (median) |",
             "|---|---|---|---|---|---|"]
    for label, runs in timer.samples.items():
        walls = [r[0] for r in runs]
        cpu = statistics.median(r[1] for r in runs) / statistics.median(walls)
        stolen = statistics.median(r[3] for r in runs)
        every.append(f"| {label} | {len(runs)} | {statistics.median(walls):.4f} s |"
                     f" {spread(walls)} | {cpu:.2f} | {stolen:.2f} s |")

    costs, read_cost, schedule_on = planned
    simulated = ["| processors | simulated all | bound max(Σ ÷ processors, slowest) | ratio |",
                 "|---|---|---|---|"]
    for processors, (took, bound) in schedule_on.items():
        simulated.append(f"| {processors} | {took:.3f} s | {bound:.3f} s | {took / bound:.3f} |")

    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    model = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
    return "\n".join([
        f"From `bench/parallel.py {' '.join(sys.argv[1:])}`".rstrip() + ".",
        "",
        f"- Date: {now}",
        f"- CPU: {model.group(1) if model else platform.processor()}, {os.cpu_count()} logical "
        f"processors, {PROCESSORS} usable by this process; kernel {platform.release()}",
        f"- Files: {human(args.size)} cached, {human(args.cold_size)} evicted with "
        f"posix_fadvise(DONTNEED) before each cold run; {args.rounds} rounds, every command once "
        f"per round, in turn; 4 KiB: {args.small_runs} runs each, alternately",
        f"- Load average at start {' '.join(load_start)}, at end {' '.join(load_end)}; other "
        f"processes kept {others:.2f} processors busy on average over the {seconds:.0f} s timed",
        "",
        "Ratios are the median of the per-round ratios, with their spread.",
        "",
        "| row | ours (median) | against (median) | ratio (spread) | target | met |",
        "|---|---|---|---|---|---|",
        *rows,
        f"| peak resident memory of all | {peak:.1f} MiB | | | ≤ 8 MiB |"
        f" {'yes' if peak <= 8 else 'no'} |",
        "",
        "#### The schedule on more processors",
        "",
        f"Per-block costs from the pinned singles less cat ({human(BLOCK)} blocks, "
        f"{human(args.size)}): " + ", ".join(f"{a} {c * 1e3:.3f} ms" for a, c in
                                             zip(ALGORITHMS, costs)) +
        f"; reading {read_cost * 1e3:.3f} ms on a processor of its own. A simulation of the "
        f"schedule (ring of {RING_DEPTH}, furthest-behind sink first), not a measurement; it "
        f"keeps BLAKE3 on one thread at a time, which can only overstate it.",
        "",
        *simulated,
        "",
        "#### Every command",
        "",
        *every,
        "",
    ])


if __name__ == "__main__":
    main()
