#!/usr/bin/env python3
"""Whole-process comparison of filedigest with general-purpose hashing tools.

    bench/compare.py [--size 1G] [--runs 5] [--small-runs 200] [--scratch DIR] [--output FILE]

Installs what is missing (scripts/install-deps --bench), builds filedigest in Release in
build/bench (bench/harness.py), makes a random file in a scratch directory (removed afterwards),
keeps it in the page cache, times our tool and each peer alternately, prints a Markdown table and
writes it with the machine details into the generated block of bench/RESULTS.md; the hand-written
rest of that file stays as it is. The medians go to bench/results.json too, from which
bench/charts.py then draws the charts and README's headline table. The rows' targets are in
bench/harness.py.

Options (all optional):
  --size N        size of the random file: bytes, or with a K/M/G suffix (binary units); 1G
  --runs N        timed runs of each command per row on the large file; 5
  --small-runs N  timed runs of each command on the 4 KiB file; 200
  --scratch DIR   where the temporary scratch directory is made (on the disk to measure; the
                  scratch directory and its files are removed afterwards, DIR itself is not);
                  build/bench
  --output FILE   the Markdown report; bench/RESULTS.md"""

import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

import harness  # first: it puts scripts/ and tests/e2e/ on the path
import generated_blocks  # noqa: E402
import reference  # noqa: E402
from harness import ALGORITHMS, Run, human, judged, log, target  # noqa: E402

PROGRAM = "bench/compare.py"
# The reads that running the singles one by one makes beyond the one of `all`.
EXTRA_READS = len(ALGORITHMS) - 1
PAIRED = ", paired rounds"  # name suffix of the runs of the all-vs-singles rounds
SMALL_SUFFIX = ", 4 KiB"  # name suffix of the runs on the 4 KiB file


def parse_arguments():
    parser = harness.argument_parser(PROGRAM, 1 << 30)
    parser.add_argument("--runs", type=harness.positive, default=5)
    parser.add_argument("--small-runs", type=harness.positive, default=200)
    return parser.parse_args()


# --- the commands ---------------------------------------------------------------------------------

@dataclass
class Command:
    name: str
    algorithms: list
    argv: object  # input path -> argument vector
    ours: bool = False


def peer(name, argv_prefix, algorithm):
    return Command(name, [algorithm], lambda path: [*argv_prefix, path])


def seven_zip(seven, algorithms):
    """7-Zip's `h` with the methods it has of algorithms, or None when it has none of them."""
    algorithms = seven.supported(algorithms)
    if not algorithms:
        return None
    switches = seven.switches(algorithms)
    return Command(f"7z h {' '.join(switches)}", algorithms,
                   lambda path: [seven.binary, "h", *switches, path])


CAT = Command("cat FILE > /dev/null", [], lambda path: ["cat", path])
SHA256SUM = peer("sha256sum", ["sha256sum"], "sha256")


@dataclass
class Ours:
    """Our tool, publishing to one result path unless told another."""
    binary: str
    result: str

    def command(self, algorithm):
        """algorithm: an option name, "all", or None for the default (SHA-256)."""
        algorithms = ALGORITHMS if algorithm == "all" else [algorithm or "sha256"]
        extra = ["--algorithms", algorithm] if algorithm else []
        label = f"ours --algorithms {algorithm}" if algorithm else "ours (default)"
        return Command(label, algorithms,
                       lambda path, out=None: [self.binary, "--input", path, "--output",
                                               out or self.result, *extra], ours=True)

    def single(self, algorithm):
        """The single-algorithm command, with SHA-256 as the default run."""
        return self.command(algorithm if algorithm != "sha256" else None)


@dataclass
class Row:
    label: str  # its name in harness.ROWS
    algorithm: object  # our --algorithms value, None for the default
    peers: list

    @property
    def target(self):
        return target("compare", self.label)


def rows_plan(seven):
    rows = [
        Row("crc32", "crc32", [seven_zip(seven, ["crc32"])]),
        Row("crc64", "crc64", [seven_zip(seven, ["crc64"])]),
        Row("sha256 (default)", None, [seven_zip(seven, ["sha256"]),
                                       peer("openssl dgst -sha256", ["openssl", "dgst", "-sha256"],
                                            "sha256"),
                                       peer("rhash --sha256", ["rhash", "--sha256"], "sha256")]),
    ]
    for algorithm in ("sha384", "sha512"):
        rows.append(Row(algorithm, algorithm,
                        [peer(f"openssl dgst -{algorithm}", ["openssl", "dgst", f"-{algorithm}"],
                              algorithm),
                         peer(f"rhash --{algorithm}", ["rhash", f"--{algorithm}"], algorithm),
                         seven_zip(seven, [algorithm])]))
    rows += [
        Row("sha3-256", "sha3-256",
            [peer("openssl dgst -sha3-256", ["openssl", "dgst", "-sha3-256"], "sha3-256"),
             seven_zip(seven, ["sha3-256"]),
             peer("rhash --sha3-256", ["rhash", "--sha3-256"], "sha3-256")]),
        Row("xxhash", "xxhash", [peer("xxhsum -H1", ["xxhsum", "-H1"], "xxhash")]),
        # Ours hashes BLAKE3 on every processor, so b3sum does too; its one-thread form is kept
        # beside it for the speed of one core.
        Row("blake3", "blake3",
            [peer("b3sum", ["b3sum"], "blake3"),
             peer("b3sum --num-threads 1", ["b3sum", "--num-threads", "1"], "blake3")]),
        Row("all", "all", [seven_zip(seven, ALGORITHMS)]),
    ]
    for row in rows:
        row.peers = [command for command in row.peers if command]
    return rows


# --- files and timing ----------------------------------------------------------------------------

@dataclass
class Files:
    scratch: str
    big: str
    small: str
    verify: str
    verify_data: bytes
    cached: object  # the share of the big file in the page cache, when fincore tells


def make_files(scratch, size):
    harness.check_fits_in_page_cache(size)
    big = os.path.join(scratch, "random.bin")
    log(f"writing {human(size)} of random data to {big}")
    harness.write_random(big, size)
    small = os.path.join(scratch, "small-4k.bin")
    harness.write_random(small, 4096)
    verify_data = os.urandom(66001)  # 64 full 1 KiB chunks and a partial one, odd length
    verify = os.path.join(scratch, "verify.bin")
    with open(verify, "wb") as out:
        out.write(verify_data)
    harness.warm(big)
    cached = harness.page_cache_share(big)
    if cached is not None:
        log(f"page cache holds {cached:.1%} of the file")
    return Files(scratch, big, small, verify, verify_data, cached)


def printed_digests(command, files):
    if command.ours:
        out_path = os.path.join(files.scratch, "verify-result.json")
        subprocess.run(command.argv(files.verify, out_path), check=True)
        document = json.load(open(out_path))["data"]
        pairs = document["Hashes"]["value"] if "Hashes" in document else [document]
        text = " ".join(value for pair in pairs for value in pair.values())
    else:
        text = subprocess.run(command.argv(files.verify), capture_output=True, text=True,
                              check=True).stdout
    return text, {digest.lower() for digest in re.findall(r"[0-9A-Fa-f]{8,}", text)}


def verify_commands(commands, files):
    """Every command computes what it is said to compute; returns how many were checked."""
    wrong = reference.wrong_published_values()
    if wrong:
        sys.exit(f"the reference digests are wrong for {wrong}")
    expected = {name: digest(files.verify_data) for name, digest in
                reference.BY_OPTION_NAME.items()}
    checked = set()
    for command in commands:
        if command.name in checked:
            continue
        checked.add(command.name)
        text, found = printed_digests(command, files)
        missing = [a for a in command.algorithms if expected[a] not in found]
        if missing:
            sys.exit(f"{command.name} did not print the expected {', '.join(missing)} "
                     f"digest:\n{text}")
    log(f"verified {len(checked)} commands against reference digests of a "
        f"{len(files.verify_data)}-byte file")
    return len(checked)


@dataclass
class Timings(harness.Timer):
    paired: list = field(default_factory=list)  # per round: (all, sum of the singles, cat)
    small_rss: dict = field(default_factory=dict)  # 4 KiB command name -> [Sample] under GNU time
    watch: object = None  # the other processes' load over the timed part (harness.Watch)


def big_runs(commands, files, suffix=""):
    return [Run(command.name + suffix, command.argv(files.big), rss=True) for command in commands]


def time_rows(plan, ours, files, runs, timings):
    for row in plan:
        mine = ours.command(row.algorithm)
        extra = [CAT] if row.algorithm == "crc32" else []  # the cost of reading, next to crc32
        log(f"row {row.label}: {mine.name} vs {', '.join(p.name for p in row.peers + extra)}")
        timings.alternate(runs, big_runs([mine, *row.peers, *extra], files))


def time_all_against_singles(ours, files, runs, timings):
    """all against the eight singles, back to back in each round, so that the machine's drift
    between rows (minutes apart) does not enter the ratio."""
    commands = [ours.command("all"), *[ours.single(a) for a in ALGORITHMS], CAT]
    log(f"all vs singles, paired: {runs} rounds of all, the eight singles and cat")
    for walls in timings.alternate(runs, big_runs(commands, files, PAIRED)):
        timings.paired.append((walls[0], sum(walls[1:-1]), walls[-1]))


def time_small(ours, files, runs, timings):
    """4 KiB: direct spawns (no GNU time in between), then separate runs for peak RSS."""
    pairs = [(ours.command(None), ours.command(None).name + SMALL_SUFFIX),
             (SHA256SUM, SHA256SUM.name + SMALL_SUFFIX)]
    log(f"row 4 KiB: {runs} runs each")
    for _ in range(5):  # warm-up, kept out of the medians
        for command, _ in pairs:
            timings.run(command.argv(files.small))
    timings.alternate(runs, [Run(name, command.argv(files.small)) for command, name in pairs])
    for _ in range(5):
        for command, name in pairs:
            timings.small_rss.setdefault(name, []).append(
                timings.run(command.argv(files.small), rss=True))


def time_everything(plan, ours, files, args):
    timings = Timings(files.scratch)
    watch = harness.Watch()
    time_rows(plan, ours, files, args.runs, timings)
    time_all_against_singles(ours, files, args.runs, timings)
    time_small(ours, files, args.small_runs, timings)
    timings.watch = watch.stop(timings.cpu)
    return timings


# --- facts for the notes --------------------------------------------------------------------------

def fsync_cost(ours, files):
    """Per small default run: (fsync calls, seconds inside them), 21 runs."""
    per_run = []
    trace = os.path.join(files.scratch, "strace.txt")
    for _ in range(21):
        subprocess.run(["strace", "-f", "-T", "-e", "trace=fsync,fdatasync", "-o", trace,
                        *ours.command(None).argv(files.small)], check=True)
        spent = [float(x) for x in re.findall(r"<(\d+\.\d+)>", open(trace).read())]
        per_run.append((len(spent), sum(spent)))
    return per_run


def tmpfs_times(ours, files):
    """The same small run publishing on tmpfs, where fsync and rename cost no disk work:
    (walls on the scratch disk, walls on tmpfs), or None without a tmpfs /dev/shm."""
    if not os.path.isdir("/dev/shm") or subprocess.run(
            ["findmnt", "-n", "-t", "tmpfs", "/dev/shm"], capture_output=True).returncode != 0:
        return None
    shm = tempfile.mkdtemp(prefix="compare-", dir="/dev/shm")
    command = ours.command(None)
    try:
        walls = harness.Timer(files.scratch).alternate(
            50, [Run(None, command.argv(files.small)),
                 Run(None, command.argv(files.small, os.path.join(shm, "r.json")))])
        return tuple(zip(*walls))
    finally:
        shutil.rmtree(shm, ignore_errors=True)


def blake3_symbol(ours, files):
    """Which BLAKE3 code the reference library dispatches to here, if perf can tell:
    (share of samples, symbol) or None."""
    if not shutil.which("perf"):
        return None
    data = os.path.join(files.scratch, "perf.data")
    recorded = subprocess.run(["perf", "record", "-q", "-o", data,
                               *ours.command("blake3").argv(files.big)],
                              capture_output=True, text=True)
    if recorded.returncode != 0:
        return None
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "sym"],
                            capture_output=True, text=True).stdout
    hits = re.findall(r"^\s*([\d.]+)%\s+\[\.\]\s+(blake3_\S+)", report, re.M)
    return hits[0] if hits else None


@dataclass
class Facts:
    verified: int
    fsync_per_run: list
    shm_times: object
    blake3_symbol: object
    elapsed: float


# --- the report -----------------------------------------------------------------------------------

def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def summary_table(plan, ours, timings, args):
    med, peak = timings.median, timings.peak
    lines = ["| row | ours (median) | best peer (median) | ours/peer | target | met | our peak RSS |",
             "|---|---|---|---|---|---|---|"]
    our_peaks = []
    for row in plan:
        mine = ours.command(row.algorithm).name
        best = min(row.peers, key=lambda p: med(p.name)).name
        ratio = med(mine) / med(best)
        our_peaks.append(peak(mine))
        lines.append(f"| {row.label} | {med(mine):.3f} s | {med(best):.3f} s ({best}) | "
                     f"{ratio:.3f} | {judged(ratio, row.target)} | "
                     f"{mib(peak(mine))} |")
    paired = timings.paired
    ratio = statistics.median(paired_ratios(paired))
    lines.append(f"| all vs singles | {statistics.median(p[0] for p in paired):.3f} s | "
                 f"{statistics.median(p[1] - EXTRA_READS * p[2] for p in paired):.3f} s "
                 f"(Σ of our {len(ALGORITHMS)} singles − {EXTRA_READS} × cat, back to back in each "
                 f"of {len(paired)} rounds; "
                 f"medians) | {ratio:.3f} (median of the rounds' ratios) | "
                 f"{judged(ratio, target('compare', 'all vs singles'))} | "
                 f"{mib(peak(ours.command('all').name + PAIRED))} |")
    our_peaks += [peak(name) for name in timings.samples
                  if name.endswith(PAIRED) and not name.startswith(CAT.name)]
    small_ours, small_peer = small_names(ours)
    small_ratio = med(small_ours) / med(small_peer)
    small_peak = max(sample.peak_rss for sample in timings.small_rss[small_ours])
    our_peaks.append(small_peak)
    lines.append(f"| default, 4 KiB file, {args.small_runs} runs | {med(small_ours) * 1e3:.2f} ms | "
                 f"{med(small_peer) * 1e3:.2f} ms (sha256sum) | {small_ratio:.3f} | "
                 f"{judged(small_ratio, target('compare', 'default, 4 KiB file'))} | "
                 f"{mib(small_peak)} |")
    allowed = harness.peak_memory_target_mib(len(harness.USABLE_PROCESSORS))
    lines.append(f"| peak resident memory, any run | {mib(max(our_peaks))} | | | "
                 f"{judged(max(our_peaks) / 1024, allowed, ' MiB')} | "
                 f"{mib(max(our_peaks))} |")
    return "\n".join(lines)


def paired_ratios(paired):
    return [everything / (each - EXTRA_READS * reading) for everything, each, reading in paired]


def small_names(ours):
    return ours.command(None).name + SMALL_SUFFIX, SHA256SUM.name + SMALL_SUFFIX


def detail_table(timings, args):
    lines = ["| command | file | runs | median | min | max | CPU / wall | peak RSS "
             "| stolen by the host (median) |",
             "|---|---|---|---|---|---|---|---|---|"]
    for name, runs in timings.samples.items():
        small = name in timings.small_rss
        walls = [sample.wall for sample in runs]
        scale, unit = (1e3, "ms") if small else (1, "s")
        cpu = statistics.median(sample.cpu / sample.wall for sample in runs)
        stolen = statistics.median(sample.stolen for sample in runs)
        rss = (max(sample.peak_rss for sample in timings.small_rss[name]) if small
               else timings.peak(name))
        lines.append(f"| {name.removesuffix(SMALL_SUFFIX)} | "
                     f"{'4 KiB' if small else human(args.size)} | {len(runs)} | "
                     f"{statistics.median(walls) * scale:.3f} {unit} | "
                     f"{min(walls) * scale:.3f} {unit} | {max(walls) * scale:.3f} {unit} | "
                     f"{cpu:.0%} | {mib(rss)} | {stolen * scale:.2f} {unit} |")
    return "\n".join(lines)


def notes(ours, timings, facts, files, seven):
    med = timings.median
    singles = sum(med(ours.single(a).name) for a in ALGORITHMS)
    read_cost = med(CAT.name)
    all_median = med(ours.command("all").name)
    crc32_median = med(ours.command("crc32").name)
    small_ours, small_peer = small_names(ours)
    fsync_counts = sorted({count for count, _ in facts.fsync_per_run})
    fsync_median = statistics.median(spent for _, spent in facts.fsync_per_run)
    lines = [
        f"- all vs singles: each round runs `all`, our eight single-algorithm commands and "
        f"`cat FILE > /dev/null` (the cost of reading the file once) back to back; the expected "
        f"cost of `all` is the sum of the eight less seven reads. The rounds' ratios: "
        f"{', '.join(f'{r:.3f}' for r in paired_ratios(timings.paired))}. From the rows' medians "
        f"instead (runs minutes apart; cat timed with the crc32 row, median {read_cost:.3f} s) the "
        f"ratio would be {all_median / (singles - EXTRA_READS * read_cost):.3f}; taking our crc32 "
        f"run ({crc32_median:.3f} s) as the cost of reading, "
        f"{all_median / (singles - EXTRA_READS * crc32_median):.3f}.",
        f"- Every command was first run on a {len(files.verify_data)}-byte random file and its "
        f"output compared with digests computed here independently (Python hashlib and zlib for "
        f"the SHA families and CRC32, small Python implementations of CRC-64/XZ, XXH64 and BLAKE3, "
        f"each checked against published values first); all {facts.verified} commands printed the "
        f"expected digests.",
        f"- 7-Zip hashers ({seven.binary}): {', '.join(sorted(seven.hashers))}."
        + (f" Not supported, so left out of the `all` row: {', '.join(seven.dropped())}."
           if seven.dropped() else
           " All seven requested methods are supported; BLAKE3 is not among them."),
        f"- Fsync cost of a 4 KiB default run (strace -f -T -e fsync, 21 runs): "
        f"{'/'.join(map(str, fsync_counts))} fsync calls per run (the result file and its "
        f"directory), median {fsync_median * 1e3:.2f} ms per run in total, which is "
        f"{fsync_median / med(small_ours):.0%} of our untraced 4 KiB median of "
        f"{med(small_ours) * 1e3:.2f} ms. Less that time, the ratio to sha256sum would be "
        f"{(med(small_ours) - fsync_median) / med(small_peer):.3f} (an estimate: strace adds its "
        f"own overhead around each call).",
    ]
    small_cpu = {n: statistics.median(s.cpu for s in timings.samples[n]) for n in timings.small_rss}
    small_faults = {n: statistics.median(s.minor_faults for s in timings.small_rss[n])
                    for n in timings.small_rss}
    lines.append(f"- 4 KiB runs, per run (medians): CPU time (user+system) "
                 f"{small_cpu[small_ours] * 1e3:.2f} ms ours vs {small_cpu[small_peer] * 1e3:.2f} ms "
                 f"sha256sum; minor page faults {small_faults[small_ours]:.0f} ours vs "
                 f"{small_faults[small_peer]:.0f} sha256sum (GNU time %R).")
    if facts.shm_times:
        disk, shm = facts.shm_times
        lines.append(f"- The same 4 KiB default run, 50 times alternately with the result on the "
                     f"scratch disk and on tmpfs (/dev/shm): median "
                     f"{statistics.median(disk) * 1e3:.2f} ms vs "
                     f"{statistics.median(shm) * 1e3:.2f} ms.")
    if facts.blake3_symbol:
        share, symbol = facts.blake3_symbol
        lines.append(f"- BLAKE3 code dispatched by our build (perf record of one "
                     f"`--algorithms blake3` run): `{symbol}`, {share}% of samples.")
    if files.cached is not None:
        lines.append(f"- The page cache held {files.cached:.1%} of the random file before timing "
                     f"(fincore); the file was fsynced after writing so no write-back overlapped "
                     f"the runs.")
    lines.append("- Large-file runs are wrapped in `/usr/bin/time -f %M` (peak RSS of every run; "
                 "the wrapper's cost is part of every command's time alike). The 4 KiB runs are "
                 "spawned directly, and peak RSS there comes from 5 separate GNU time runs of each "
                 "command. CPU / wall is user+system time of the run over its wall time; well below "
                 "100% for a single-threaded command means it waited for a CPU.")
    return "\n".join(lines)


def version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True)
        text = (out.stdout or out.stderr).strip().splitlines()
        return next(line.strip() for line in text if line.strip())
    except (OSError, StopIteration):
        return "unknown"


def report(args, table, details, note_lines, timings, facts, seven, source):
    return f"""Generated by `{PROGRAM}` (`{PROGRAM} --size {args.size} --runs {args.runs} \
--small-runs {args.small_runs}`).

- Date: {datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')}
- CPU: {harness.cpu_model()} ({os.cpu_count()} logical CPUs); kernel {platform.release()}
- filedigest built from: {source}
- Load average (1, 5, 15 min) at the start of the timed part: \
{' '.join(timings.watch.load_start)}; at its end: {' '.join(timings.watch.load_end)}
- OpenSSL: {version(['openssl', 'version'])}
- 7-Zip: {version([seven.binary])}
- Others: {version(['rhash', '--version'])}; {version(['b3sum', '--version'])}; \
{version(['xxhsum', '--version'])}; {version(['sha256sum', '--version'])}
- File: {human(args.size)} of random bytes in a scratch directory under `{args.scratch}`, read into \
the page cache first; {args.runs} runs of each command per row, ours and the peers alternately \
(ours, peer 1, peer 2, …, ours, …); then {args.runs} rounds of our `all`, our eight single \
commands and cat, back to back, for the all-vs-singles row; 4 KiB row: {args.small_runs} runs \
each, alternately.
- Wall time of the whole script after the build: {facts.elapsed:.0f} s; of the timed part: \
{timings.watch.seconds:.0f} s, during which other processes kept on average \
{max(timings.watch.others_cpu, 0) / timings.watch.seconds:.2f} of the {os.cpu_count()} CPUs busy \
(from /proc/stat, less the CPU time of the timed runs and this script)

Ratio = our median wall time / the best peer's median (below 1: we are faster).

{table}

## Every command

{details}

## Notes (measured by the script)

{note_lines}
"""


def machine_readable(plan, ours, timings, args, facts, date):
    """The medians the charts and README's headline are drawn from (bench/results.json)."""
    med = timings.median
    small_ours, small_peer = small_names(ours)
    return {
        "date": date, "cpu": harness.cpu_model(), "file_bytes": args.size, "runs": args.runs,
        "rows": [{"algorithm": row.algorithm or "sha256",
                  "ours": {"command": ours.command(row.algorithm).name,
                           "seconds": med(ours.command(row.algorithm).name)},
                  "peers": [{"command": peer.name, "seconds": med(peer.name)}
                            for peer in row.peers]} for row in plan],
        "small_file": {"ours": med(small_ours), "sha256sum": med(small_peer)},
    }


def main():
    args = parse_arguments()
    ours_binary = str(harness.build() / "filedigest")
    source = harness.source_state()
    seven = harness.SevenZip.find()
    os.makedirs(args.scratch, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="compare-scratch-", dir=args.scratch)
    ours = Ours(ours_binary, os.path.join(scratch, "result.json"))
    plan = rows_plan(seven)
    started = time.monotonic()
    try:
        files = make_files(scratch, args.size)
        commands = [ours.command(row.algorithm) for row in plan]
        commands += [command for row in plan for command in row.peers] + [SHA256SUM]
        verified = verify_commands(commands, files)
        timings = time_everything(plan, ours, files, args)
        facts = Facts(verified, fsync_cost(ours, files), tmpfs_times(ours, files),
                      blake3_symbol(ours, files), time.monotonic() - started)
        table = summary_table(plan, ours, timings, args)
        text = report(args, table, detail_table(timings, args),
                      notes(ours, timings, facts, files, seven), timings, facts, seven, source)
        data = machine_readable(plan, ours, timings, args, facts,
                                datetime.datetime.now().astimezone().strftime("%Y-%m-%d"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(table)
    generated_blocks.rewrite(args.output, {"results": text}, PROGRAM, "Whole-process comparison")
    harness.record("compare", data, args.output)
    log(f"wrote {args.output}")


if __name__ == "__main__":
    main()
