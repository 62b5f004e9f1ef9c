"""What every benchmark script needs, done once: the Release build, the files it times, commands
timed in alternation, what the host did meanwhile, the rows with their targets, and the results
stored for the charts.

Every row that a script judges, and its target, is in ROWS below; compare.py, parallel.py and
tree.py measure their rows, their reports and bench/charts.py read the targets from here and the figures
from bench/results.json."""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
sys.path[:0] = [str(ROOT / "tests" / "e2e"), str(ROOT / "scripts")]
import known_answers  # noqa: E402

# A tree of its own: scripts/run builds build/release, and a benchmark must not reconfigure it.
BUILD = ROOT / "build" / "bench"
RESULTS = BENCH / "results.json"
# matplotlib comes from Debian's python3-matplotlib, which only Debian's interpreter sees; the
# benchmark itself may run under another python3 found first on PATH.
DEBIAN_PYTHON = "/usr/bin/python3"
MIB = 1 << 20

# The eight algorithms in the order of our result document (tests/data/known_answers.json, which a
# unit test checks against the code's table), and their names in it.
ALGORITHMS = known_answers.OPTION_NAMES
DISPLAY_NAMES = dict(zip(known_answers.OPTION_NAMES, known_answers.DISPLAY_NAMES))
# 7-Zip's `h -scrc` method for each of ours it has (it has no BLAKE3).
SEVEN_ZIP_METHOD = {"crc32": "CRC32", "crc64": "CRC64", "sha256": "SHA256", "sha384": "SHA384",
                    "sha512": "SHA512", "sha3-256": "SHA3-256", "xxhash": "XXH64"}


# --- the rows and their targets -------------------------------------------------------------------

@dataclass(frozen=True)
class Row:
    script: str  # the script that measures it
    name: str  # as its report prints it
    target: float  # the most our time over the reference's may be


ROWS = [
    # compare.py: ours against the fastest peer for each digest on a cached file.
    Row("compare", "crc32", 0.5),
    Row("compare", "crc64", 0.4),
    Row("compare", "sha256 (default)", 1.0),
    Row("compare", "sha384", 1.0),
    Row("compare", "sha512", 1.0),
    Row("compare", "sha3-256", 1.0),
    Row("compare", "xxhash", 1.05),
    Row("compare", "blake3", 1.0),
    Row("compare", "all", 0.8),
    Row("compare", "all vs singles", 1.05),
    # Start, hash and publish durably against sha256sum, which writes nothing. No margin for the
    # disk's flush: the same run with its result on tmpfs, measured beside it, tells the flush from
    # the rest, so a miss the disk causes is explained in the notes rather than hidden.
    Row("compare", "default, 4 KiB file", 1.15),
    # parallel.py: the threaded pass against its bounds and its peers.
    Row("parallel", "all ÷ 7z h", 0.45),
    Row("parallel", "all ÷ its bound", 1.15),
    Row("parallel", "sha256, evicted file", 1.10),
    Row("parallel", "all, evicted file", 1.10),
    Row("parallel", "blake3 ÷ b3sum", 1.0),
    # BLAKE3 alone spreads over every processor: near the processors' count times faster than on
    # one, and well ahead of b3sum on one thread reading as we do.
    Row("parallel", "blake3 ÷ (blake3 on one processor ÷ processors)", 1.2),
    Row("parallel", "blake3 ÷ b3sum --no-mmap", 0.65),
    # The simulated schedule on 16 processors against the design in which one thread only reads:
    # at least twice its speed.
    Row("parallel", "simulated blake3 ÷ one reader", 0.5),
    # tree_results.py: a durable result per file from filedigest-tree, flushes batched, against
    # sha256sum given every file at once, which writes nothing; tmpfs beside the disk tells the
    # flushes from the rest.
    Row("tree_results", "record --results ÷ sha256sum at once, disk", 4.0),
    Row("tree_results", "record --results ÷ sha256sum at once, tmpfs", 4.0),
    # tree.py: filedigest-tree on trees of files, against the peers that take many files at once
    # and against itself. Small files are 4 KiB; the peers read the same cached tree.
    Row("tree", "record ÷ sha256sum", 0.8),
    Row("tree", "record ÷ hashdeep", 0.8),
    Row("tree", "all ÷ sha256", 1.5),
    Row("tree", "check ÷ sha256sum -c", 0.8),
    # Re-recording after 1 % of the files changed: listing the tree and reading the earlier
    # manifest is all that is left on small files; on 1 MiB files the hashing of the rest is gone.
    Row("tree", "update ÷ record, 4 KiB files", 0.6),
    Row("tree", "update ÷ record, 1 MiB files", 0.1),
    # One process for the tree against one per file, on files large enough for the threaded pass.
    Row("tree", "all ÷ filedigest once per file, 50 MiB files", 1.0),
    Row("tree", "evicted ÷ cat of every file", 1.2),
    Row("tree", "peak resident memory", 64),  # MiB, whatever the number of files
    # What sharding costs: each shard lists the whole tree.
    Row("tree", "8 shards and merge ÷ record", 1.5),
    Row("tree", "merge ÷ reading the shards", 1.5),
]


def target(script, name):
    return next(row.target for row in ROWS if (row.script, row.name) == (script, name))


def peak_memory_target_mib(processors):
    """The peak resident memory allowed: 8 MiB up to two processors, 1 MiB more per further one."""
    return 8 + max(processors - 2, 0)


def judged(value, limit, unit=""):
    """The target and met columns of a row."""
    return f"≤ {limit:g}{unit} | {'yes' if value <= limit else '**no**'}"


# --- sizes ----------------------------------------------------------------------------------------

def parse_size(text):
    """Bytes, or with a K, M or G suffix (binary units, an optional B or iB after it); not 0."""
    match = re.fullmatch(r"\s*(\d+)\s*([KMGkmg]?)(i?B)?\s*", text)
    if not match or int(match.group(1)) == 0:
        raise argparse.ArgumentTypeError(f"not a size: {text}")
    return int(match.group(1)) << {"": 0, "k": 10, "m": 20, "g": 30}[match.group(2).lower()]


def positive(text):
    if not text.isdigit() or int(text) == 0:
        raise argparse.ArgumentTypeError(f"not a positive count: {text}")
    return int(text)


def argument_parser(program, size):
    """The options of every benchmark script: the size of its file (size unless given), where its
    scratch directory is made, and the Markdown report its generated block goes into."""
    parser = argparse.ArgumentParser(prog=program)
    parser.add_argument("--size", type=parse_size, default=size)
    parser.add_argument("--scratch", default=str(BUILD))
    parser.add_argument("--output", default=str(BENCH / "RESULTS.md"))
    return parser


def human(size):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} bytes"


def log(message):
    print(message, file=sys.stderr, flush=True)


# --- the program, in Release ----------------------------------------------------------------------

def build(targets=("filedigest",)):
    """Installs what is missing, builds targets and the pass's sizes in Release in BUILD; returns
    BUILD."""
    subprocess.run([str(ROOT / "scripts" / "install-deps"), "--bench"], stdout=sys.stderr,
                   check=True)
    BUILD.mkdir(parents=True, exist_ok=True)
    build_log = BUILD / "bench-build.log"
    with open(build_log, "w") as out:
        for command in (["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
                         "-DCMAKE_BUILD_TYPE=Release", "-DFILEDIGEST_BUILD_TESTS=OFF",
                         "-DFILEDIGEST_BUILD_BENCH=ON"],
                        ["cmake", "--build", str(BUILD), "--target", *targets,
                         "pass_parameters"]):
            if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                sys.stderr.write(build_log.read_text())
                sys.exit(f"the Release build failed (log above, also in {build_log})")
    return BUILD


def pass_parameters(build_dir):
    """The pass's block size, ring depth and size for threads, as the build printed them."""
    return json.loads((Path(build_dir) / "pass_parameters.json").read_text())


def source_state():
    """What was built, read without touching the repository (no index refresh is written)."""
    head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True)
    if head.returncode != 0:
        return "unknown (no git, or not a git work tree)"
    changed = subprocess.run(["git", "-C", str(ROOT), "--no-optional-locks", "diff", "--quiet",
                              "HEAD", "--", "src", "cmake", "CMakeLists.txt"]).returncode != 0
    where = "under src/, cmake/ or CMakeLists.txt"
    if changed:
        return f"commit {head.stdout.strip()} plus uncommitted changes {where}"
    return f"commit {head.stdout.strip()}, no uncommitted changes {where}"


# --- the peers ------------------------------------------------------------------------------------

@dataclass
class SevenZip:
    binary: str
    hashers: set  # the methods this 7-Zip's `h` has

    @classmethod
    def find(cls):
        binary = shutil.which("7zz") or shutil.which("7z")
        if not binary:
            sys.exit("no 7-Zip binary (7zz or 7z) after installing 7zip")
        info = subprocess.run([binary, "i"], capture_output=True, text=True, check=True).stdout
        hashers = set(re.findall(r"^\s+\d+\s+\w+\s+(\S+)\s*$", info.split("Hashers:", 1)[1], re.M))
        return cls(binary, hashers)

    def dropped(self):
        return [method for method in SEVEN_ZIP_METHOD.values() if method not in self.hashers]

    def supported(self, algorithms):
        """Those of algorithms this 7-Zip has, in the order of SEVEN_ZIP_METHOD."""
        return [a for a, method in SEVEN_ZIP_METHOD.items()
                if a in algorithms and method in self.hashers]

    def switches(self, algorithms):
        return ["-scrc" + SEVEN_ZIP_METHOD[a] for a in self.supported(algorithms)]


# --- files ----------------------------------------------------------------------------------------

def write_random(path, size, durable=True):
    """size random bytes; durable, flushed, so that no write-back of the file overlaps what is
    timed (a tree of many small files is written first and flushed once instead)."""
    with open(path, "wb") as out:
        left = size
        while left:
            piece = os.urandom(min(left, 16 * MIB))
            out.write(piece)
            left -= len(piece)
        if durable:
            out.flush()
            os.fsync(out.fileno())


def check_fits_in_page_cache(size):
    meminfo = open("/proc/meminfo").read()
    available = int(re.search(r"MemAvailable:\s+(\d+)", meminfo).group(1)) << 10
    if size > available * 0.8:
        sys.exit(f"{human(size)} would not stay in the page cache "
                 f"({available >> 20} MiB available)")


def warm(path):
    """Reads the file into the page cache. Read again before each cached run: the kernel may drop
    pages of a file left alone for a few seconds (a virtual machine may reclaim them proactively),
    and a cached run must not pay for reading the disk."""
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)


def evict(path):
    """Drops the file's pages from the page cache (they are clean: the file was flushed)."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(descriptor)


def page_cache_share(path):
    """The share of the file in the page cache, or None when fincore cannot tell."""
    fincore = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES,SIZE", path],
                             capture_output=True, text=True)
    if fincore.returncode != 0 or not fincore.stdout.split():
        return None
    resident, total = map(int, fincore.stdout.split()[:2])
    return resident / total


# --- the host -------------------------------------------------------------------------------------
# What the machine itself did while a benchmark ran: on a virtual machine the host may run something
# else on our processors, and a run that lost them is slow for reasons not ours.

def _cpu_fields():
    """The all-processor line of /proc/stat, in clock ticks."""
    return [int(x) for x in open("/proc/stat").readline().split()[1:]]


def busy_cpu_seconds():
    fields = _cpu_fields()
    return (sum(fields[:8]) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")


def stolen_seconds():
    """Processor time the hypervisor ran something else on this virtual machine's processors."""
    return _cpu_fields()[7] / os.sysconf("SC_CLK_TCK")


def cpu_model():
    model = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
    return model.group(1).strip() if model else "unknown"


def load_average():
    return open("/proc/loadavg").read().split()[:3]


USABLE_PROCESSORS = sorted(os.sched_getaffinity(0))
# A command that runs what follows it on one processor.
ONE_PROCESSOR = ["taskset", "--cpu-list", str(USABLE_PROCESSORS[0])]


class Watch:
    """The load of other processes over the timed part: started before the first timed run,
    stopped after the last, given the processor time of what was timed."""

    def __init__(self):
        self.load_start = load_average()
        self._begin = (time.monotonic(), busy_cpu_seconds(), sum(os.times()[:2]))

    def stop(self, timed_cpu):
        end = (time.monotonic(), busy_cpu_seconds(), sum(os.times()[:2]))
        self.load_end = load_average()
        self.seconds = end[0] - self._begin[0]
        # Busy time of the whole machine, less the timed commands' and this script's own.
        self.others_cpu = (end[1] - self._begin[1]) - timed_cpu - (end[2] - self._begin[2])
        return self


# --- timing ---------------------------------------------------------------------------------------

@dataclass
class Sample:
    wall: float  # s
    cpu: float  # user + system, s
    stolen: float  # processor time the host took from this machine meanwhile, s
    peak_rss: object = None  # KiB, when measured under GNU time
    minor_faults: object = None


@dataclass
class Run:
    """One command of a round: its label, its argument vector, whether GNU time measures its peak
    memory, and what to do first (warm or evict a file), untimed."""
    label: str
    argv: list
    rss: bool = False
    prepare: object = None


@dataclass
class Timer:
    """Runs commands with standard input and output on /dev/null and keeps their samples by
    label."""
    scratch: str
    samples: dict = field(default_factory=dict)  # label -> [Sample]
    cpu: float = 0.0  # processor time of every timed run, kept or not

    def run(self, argv, label=None, rss=False):
        """Times argv, keeping the sample under label (none: only counted); with rss, under GNU
        time for peak RSS and minor page faults."""
        err = os.path.join(self.scratch, "stderr.txt")
        usage_file = os.path.join(self.scratch, "usage.txt")
        full = ["/usr/bin/time", "-f", "%M %R", "-o", usage_file, *argv] if rss else argv
        with open(err, "wb") as stderr:
            stolen_before = stolen_seconds()
            begin = time.perf_counter()
            child = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=stderr, close_fds=True)
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.perf_counter() - begin
            stolen = stolen_seconds() - stolen_before
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{' '.join(argv)} failed ({code}): {open(err).read().strip()}")
        sample = Sample(wall, usage.ru_utime + usage.ru_stime, stolen)
        if rss:
            sample.peak_rss, sample.minor_faults = map(int, open(usage_file).read().split()[-2:])
        self.cpu += sample.cpu
        if label is not None:
            self.samples.setdefault(label, []).append(sample)
        return sample

    def alternate(self, rounds, runs):
        """Each round runs every command once, in turn, so that the machine's drift reaches them
        alike; returns each round's wall times, in the order of runs."""
        walls = []
        for _ in range(rounds):
            round_walls = []
            for run in runs:
                if run.prepare:
                    run.prepare()
                round_walls.append(self.run(run.argv, run.label, run.rss).wall)
            walls.append(round_walls)
        return walls

    def walls(self, label):
        return [sample.wall for sample in self.samples[label]]

    def median(self, label):
        return statistics.median(self.walls(label))

    def peak(self, label):
        return max(sample.peak_rss for sample in self.samples[label]
                   if sample.peak_rss is not None)

    def every_command(self):
        """The Markdown table of every command timed: its runs, median and spread of wall time,
        processor time over wall time, and the time the host took from this machine."""
        table = ["| command | runs | median | min–max | CPU ÷ wall | stolen by the host (median) |",
                 "|---|---|---|---|---|---|"]
        for label, runs in self.samples.items():
            walls = [sample.wall for sample in runs]
            cpu = statistics.median(sample.cpu for sample in runs) / statistics.median(walls)
            stolen = statistics.median(sample.stolen for sample in runs)
            table.append(f"| {label} | {len(runs)} | {statistics.median(walls):.4f} s |"
                         f" {spread(walls)} | {cpu:.2f} | {stolen:.2f} s |")
        return table


def spread(values):
    return f"{min(values):.3f}–{max(values):.3f}"


# --- results --------------------------------------------------------------------------------------

def record(section, data, markdown):
    """Stores data as section of the results.json beside the Markdown report markdown, and redraws
    the charts when that is the project's own. After each run the charts and README's headline
    table are drawn again from the file (bench/charts.py), never edited by hand."""
    path = Path(markdown).resolve().with_name("results.json")
    results = json.loads(path.read_text()) if path.exists() else {}
    results[section] = data
    path.write_text(json.dumps(results, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
    if path == RESULTS:
        subprocess.run([DEBIAN_PYTHON, str(BENCH / "charts.py")], check=True)
    else:
        log(f"wrote {path}; the charts are drawn from {RESULTS} only")
