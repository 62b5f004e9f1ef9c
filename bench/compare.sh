#!/usr/bin/env bash
# Whole-process comparison of filedigest with general-purpose hashing tools.
#
#   bench/compare.sh [--size 1G] [--runs 5] [--small-runs 200] [--scratch DIR] [--output FILE]
#
# Installs the peers that are missing (Debian packages), builds filedigest in Release in
# build/compare, makes a random file in a scratch directory (removed afterwards), keeps it in the
# page cache, times our tool and each peer alternately, prints a Markdown table and writes it with
# the machine details to bench/RESULTS.md. A section of RESULTS.md below the line
# "<!-- hand-written below -->" is kept as it is when the file is rewritten.
#
# Options (all optional):
#   --size N        size of the random file: bytes, or with a K/M/G suffix (binary units); 1G
#   --runs N        timed runs of each command per row on the large file; 5
#   --small-runs N  timed runs of each command on the 4 KiB file; 200
#   --scratch DIR   where the temporary scratch directory is made (on the disk to measure; the
#                   scratch directory and its files are removed afterwards, DIR itself is not);
#                   build/compare
#   --output FILE   the Markdown report; bench/RESULTS.md
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# --- 1. peers and tools --------------------------------------------------------------------------
# coreutils: sha256sum; openssl: dgst; b3sum; xxhash: xxhsum; rhash; 7zip: 7zz (Debian 12's 7zip
# package ships /usr/bin/7zz; p7zip-full's 7z is used only if 7zz is absent); time: GNU time for
# peak RSS; strace: the fsync cost of a small run; python3: the driver below.
packages=(coreutils openssl b3sum xxhash rhash 7zip time strace python3 util-linux)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  echo "installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# --- our tool, Release, in its own build directory -----------------------------------------------
"$root/scripts/install-deps" >&2
build="$root/build/compare"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFILEDIGEST_BUILD_TESTS=OFF \
       && ninja -C "$build" filedigest; } >"$build/compare-build.log" 2>&1; then
  cat "$build/compare-build.log" >&2
  echo "the Release build failed (log above)" >&2
  exit 1
fi

# What was built, read without touching the repository (no index refresh is written).
source_state="unknown (no git, or not a git work tree)"
if head=$(git -C "$root" rev-parse --short HEAD 2>/dev/null); then
  if git -C "$root" --no-optional-locks diff --quiet HEAD -- src cmake CMakeLists.txt; then
    source_state="commit $head, no uncommitted changes under src/, cmake/ or CMakeLists.txt"
  else
    source_state="commit $head plus uncommitted changes under src/, cmake/ or CMakeLists.txt"
  fi
fi
export COMPARE_SOURCE="$source_state"
export COMPARE_ROOT="$root" COMPARE_BINARY="$build/filedigest" COMPARE_DEFAULT_SCRATCH="$build"
exec python3 - "$@" <<'PYTHON'
import argparse, datetime, hashlib, json, os, platform, re, shutil, statistics, struct, subprocess
import sys, tempfile, time, zlib

ROOT = os.environ["COMPARE_ROOT"]
OURS = os.environ["COMPARE_BINARY"]
KEEP_MARKER = "<!-- hand-written below -->"


def parse_size(text):
    match = re.fullmatch(r"\s*(\d+)\s*([KMGkmg]?)(i?B)?\s*", text)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text}")
    return int(match.group(1)) << {"": 0, "k": 10, "m": 20, "g": 30}[match.group(2).lower()]


parser = argparse.ArgumentParser(prog="bench/compare.sh")
parser.add_argument("--size", type=parse_size, default=1 << 30)
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--small-runs", type=int, default=200)
parser.add_argument("--scratch", default=os.environ["COMPARE_DEFAULT_SCRATCH"])
parser.add_argument("--output", default=os.path.join(ROOT, "bench", "RESULTS.md"))
args = parser.parse_args()
if args.runs < 1 or args.small_runs < 1 or args.size < 1:
    parser.error("sizes and run counts must be positive")


def log(message):
    print(message, file=sys.stderr, flush=True)


def human(size):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} bytes"


# --- reference digests, independent of every tool timed here ----------------------------------
M32, M64 = 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF


def crc64_xz(data):
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xC96C5795D7870F42 if c & 1 else c >> 1
        table.append(c)
    crc = M64
    for byte in data:
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return f"{crc ^ M64:016x}"


def xxh64(data, seed=0):
    p1, p2, p3, p4, p5 = (11400714785074694791, 14029467366897019727, 1609587929392839161,
                          9650029242287828579, 2870177450012600261)
    rotl = lambda x, r: ((x << r) | (x >> (64 - r))) & M64
    step = lambda acc, lane: (rotl((acc + lane * p2) & M64, 31) * p1) & M64
    n, i = len(data), 0
    if n >= 32:
        v = [(seed + p1 + p2) & M64, (seed + p2) & M64, seed, (seed - p1) & M64]
        while i + 32 <= n:
            lanes = struct.unpack_from("<4Q", data, i)
            v = [step(v[k], lanes[k]) for k in range(4)]
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & M64
        for k in range(4):
            h = ((h ^ step(0, v[k])) * p1 + p4) & M64
    else:
        h = (seed + p5) & M64
    h = (h + n) & M64
    while i + 8 <= n:
        h = (rotl(h ^ step(0, struct.unpack_from("<Q", data, i)[0]), 27) * p1 + p4) & M64
        i += 8
    if i + 4 <= n:
        h = (rotl(h ^ (struct.unpack_from("<I", data, i)[0] * p1) & M64, 23) * p2 + p3) & M64
        i += 4
    while i < n:
        h = (rotl(h ^ (data[i] * p5) & M64, 11) * p1) & M64
        i += 1
    h = ((h ^ (h >> 33)) * p2) & M64
    h = ((h ^ (h >> 29)) * p3) & M64
    return f"{h ^ (h >> 32):016x}"


B3_IV = [0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB,
         0x5BE0CD19]
B3_PERMUTATION = [2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8]


def b3_compress(cv, m, counter, block_len, flags):
    s = list(cv) + B3_IV[:4] + [counter & M32, counter >> 32, block_len, flags]
    rotr = lambda x, r: ((x >> r) | (x << (32 - r))) & M32

    def g(a, b, c, d, x, y):
        s[a] = (s[a] + s[b] + x) & M32; s[d] = rotr(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & M32; s[b] = rotr(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b] + y) & M32; s[d] = rotr(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & M32; s[b] = rotr(s[b] ^ s[c], 7)

    for _ in range(7):
        g(0, 4, 8, 12, m[0], m[1]); g(1, 5, 9, 13, m[2], m[3])
        g(2, 6, 10, 14, m[4], m[5]); g(3, 7, 11, 15, m[6], m[7])
        g(0, 5, 10, 15, m[8], m[9]); g(1, 6, 11, 12, m[10], m[11])
        g(2, 7, 8, 13, m[12], m[13]); g(3, 4, 9, 14, m[14], m[15])
        m = [m[k] for k in B3_PERMUTATION]
    return [s[k] ^ s[k + 8] for k in range(8)]


def blake3(data):
    def chunk(part, index, root):
        cv, blocks = B3_IV, [part[k:k + 64] for k in range(0, len(part), 64)] or [b""]
        for j, block in enumerate(blocks):
            last = j == len(blocks) - 1
            flags = (1 if j == 0 else 0) | (2 if last else 0) | (8 if root and last else 0)
            words = list(struct.unpack("<16I", block.ljust(64, b"\0")))
            cv = b3_compress(cv, words, index, len(block), flags)
        return cv

    def subtree(part, first, root):
        chunks = max(1, -(-len(part) // 1024))
        if chunks == 1:
            return chunk(part, first, root)
        left = 1 << ((chunks - 1).bit_length() - 1)
        words = subtree(part[:left * 1024], first, False) + \
            subtree(part[left * 1024:], first + left, False)
        return b3_compress(B3_IV, words, 0, 64, 4 | (8 if root else 0))

    return struct.pack("<8I", *subtree(data, 0, True)).hex()


REFERENCE = {
    "sha256": lambda d: hashlib.sha256(d).hexdigest(),
    "crc32": lambda d: f"{zlib.crc32(d):08x}",
    "blake3": blake3,
    "sha512": lambda d: hashlib.sha512(d).hexdigest(),
    "xxhash": xxh64,
    "sha3-256": lambda d: hashlib.sha3_256(d).hexdigest(),
    "crc64": crc64_xz,
    "sha384": lambda d: hashlib.sha384(d).hexdigest(),
}
# The reference code above checks itself against published values before it checks anyone else.
for name, data, want in (
        ("crc64", b"123456789", "995dc9bbdf1939fa"),
        ("xxhash", b"", "ef46db3751d8e999"),
        ("xxhash", b"abc", "44bc2cf5ad770999"),
        ("blake3", b"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"),
        ("blake3", b"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85")):
    assert REFERENCE[name](data) == want, f"reference {name} is wrong"
ALGORITHMS = list(REFERENCE)  # the order of our tool's result document

# --- the commands ---------------------------------------------------------------------------------
seven = shutil.which("7zz") or shutil.which("7z")
if not seven:
    sys.exit("no 7-Zip binary (7zz or 7z) after installing 7zip")
seven_info = subprocess.run([seven, "i"], capture_output=True, text=True, check=True).stdout
seven_hashers = set(re.findall(r"^\s+\d+\s+\w+\s+(\S+)\s*$",
                               seven_info.split("Hashers:", 1)[1], re.M))
SEVEN_METHOD = {"crc32": "CRC32", "crc64": "CRC64", "sha256": "SHA256", "sha384": "SHA384",
                "sha512": "SHA512", "sha3-256": "SHA3-256", "xxhash": "XXH64"}
seven_dropped = [m for m in SEVEN_METHOD.values() if m not in seven_hashers]


def seven_cmd(algs):
    algs = [a for a in algs if SEVEN_METHOD[a] in seven_hashers]
    if not algs:
        return None
    return {"name": f"7z h {' '.join('-scrc' + SEVEN_METHOD[a] for a in algs)}", "algs": algs,
            "argv": lambda f: [seven, "h", *("-scrc" + SEVEN_METHOD[a] for a in algs), f]}


def peer(name, argv_prefix, alg):
    return {"name": name, "algs": [alg], "argv": lambda f: [*argv_prefix, f]}


def ours(alg):
    algs = ALGORITHMS if alg == "all" else [alg or "sha256"]
    extra = ["--algorithms", alg] if alg else []
    label = f"ours --algorithms {alg}" if alg else "ours (default)"
    return {"name": label, "algs": algs, "ours": True,
            "argv": lambda f, out=None: [OURS, "--input", f, "--output", out or RESULT, *extra]}


def rows_plan():
    rows = [
        ("crc32", "crc32", [seven_cmd(["crc32"])], 0.5),
        ("crc64", "crc64", [seven_cmd(["crc64"])], 0.4),
        ("sha256 (default)", None, [seven_cmd(["sha256"]),
                                    peer("openssl dgst -sha256", ["openssl", "dgst", "-sha256"], "sha256"),
                                    peer("rhash --sha256", ["rhash", "--sha256"], "sha256")], 1.0),
    ]
    for alg in ("sha384", "sha512"):
        rows.append((alg, alg, [peer(f"openssl dgst -{alg}", ["openssl", "dgst", f"-{alg}"], alg),
                                peer(f"rhash --{alg}", ["rhash", f"--{alg}"], alg),
                                seven_cmd([alg])], 1.0))
    rows += [
        ("sha3-256", "sha3-256", [peer("openssl dgst -sha3-256", ["openssl", "dgst", "-sha3-256"], "sha3-256"),
                                  seven_cmd(["sha3-256"]),
                                  peer("rhash --sha3-256", ["rhash", "--sha3-256"], "sha3-256")], 1.0),
        ("xxhash", "xxhash", [peer("xxhsum -H1", ["xxhsum", "-H1"], "xxhash")], 1.05),
        ("blake3", "blake3", [peer("b3sum --num-threads 1", ["b3sum", "--num-threads", "1"], "blake3")], 1.0),
        ("all", "all", [seven_cmd(list(SEVEN_METHOD))], 0.8),
    ]
    return [(label, alg, [p for p in peers if p], target) for label, alg, peers, target in rows]


PAIRED = ", paired rounds"  # name suffix of the runs of the all-vs-singles rounds
CAT = {"name": "cat FILE > /dev/null", "algs": [], "argv": lambda f: ["cat", f]}
SHA256SUM = peer("sha256sum", ["sha256sum"], "sha256")

# --- scratch space --------------------------------------------------------------------------------
os.makedirs(args.scratch, exist_ok=True)
scratch = tempfile.mkdtemp(prefix="compare-scratch-", dir=args.scratch)
RESULT = os.path.join(scratch, "result.json")
BIG = os.path.join(scratch, "random.bin")
SMALL = os.path.join(scratch, "small-4k.bin")
VERIFY = os.path.join(scratch, "verify.bin")
load_start = open("/proc/loadavg").read().split()[:3]
started = time.monotonic()


def run_timed(argv, rss=True):
    """Runs argv with stdin and stdout on /dev/null.

    Returns (wall s, cpu s, peak RSS KiB, minor page faults); the last two are None without rss."""
    err = os.path.join(scratch, "stderr.txt")
    rss_file = os.path.join(scratch, "rss.txt")
    full = ["/usr/bin/time", "-f", "%M %R", "-o", rss_file, *argv] if rss else argv
    with open(err, "wb") as stderr:
        begin = time.perf_counter()
        child = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=stderr, close_fds=True)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - begin
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({child.returncode}): {open(err).read().strip()}")
    peak, faults = map(int, open(rss_file).read().split()[-2:]) if rss else (None, None)
    return wall, usage.ru_utime + usage.ru_stime, peak, faults


try:
    # --- 2. the files -----------------------------------------------------------------------------
    available = int(re.search(r"MemAvailable:\s+(\d+)", open("/proc/meminfo").read()).group(1)) << 10
    if args.size > available * 0.8:
        sys.exit(f"{human(args.size)} would not stay in the page cache ({available >> 20} MiB available)")
    log(f"writing {human(args.size)} of random data to {BIG}")
    with open(BIG, "wb") as out:
        left = args.size
        while left:
            piece = os.urandom(min(left, 16 << 20))
            out.write(piece)
            left -= len(piece)
        out.flush()
        os.fsync(out.fileno())  # no write-back of this file while anything is timed
    with open(SMALL, "wb") as out:
        out.write(os.urandom(4096))
    verify_data = os.urandom(66001)  # 64 full 1 KiB chunks and a partial one, odd length
    with open(VERIFY, "wb") as out:
        out.write(verify_data)
    subprocess.run(["cat", BIG], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    fincore = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES,SIZE", BIG],
                             capture_output=True, text=True)
    cached = None
    if fincore.returncode == 0 and fincore.stdout.split():
        res, size = map(int, fincore.stdout.split()[:2])
        cached = res / size
        log(f"page cache holds {cached:.1%} of the file")

    # --- every command computes what it is said to compute --------------------------------------
    plan = rows_plan()
    expected = {a: REFERENCE[a](verify_data) for a in ALGORITHMS}
    checks = []
    all_commands = [ours(alg) for _, alg, _, _ in plan] + [p for _, _, ps, _ in plan for p in ps]
    all_commands += [SHA256SUM]
    seen = set()
    for command in all_commands:
        if command["name"] in seen:
            continue
        seen.add(command["name"])
        if command.get("ours"):
            out_path = os.path.join(scratch, "verify-result.json")
            subprocess.run(command["argv"](VERIFY, out_path), check=True)
            document = json.load(open(out_path))["data"]
            pairs = document["Hashes"]["value"] if "Hashes" in document else [document]
            text = " ".join(v for pair in pairs for v in pair.values())
        else:
            text = subprocess.run(command["argv"](VERIFY), capture_output=True, text=True,
                                  check=True).stdout
        found = set(h.lower() for h in re.findall(r"[0-9A-Fa-f]{8,}", text))
        wrong = [a for a in command["algs"] if expected[a] not in found]
        if wrong:
            sys.exit(f"{command['name']} did not print the expected {', '.join(wrong)} digest:\n{text}")
        checks.append(f"{command['name']}: {', '.join(command['algs'])}")
    log(f"verified {len(checks)} commands against reference digests of a {len(verify_data)}-byte file")

    # --- 3. timing, alternately -------------------------------------------------------------------
    samples = {}  # name -> list of (wall, cpu, rss, faults)

    def cpu_busy_seconds():
        fields = [int(x) for x in open("/proc/stat").readline().split()[1:]]
        return (sum(fields[:8]) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")

    timing_begin = (time.monotonic(), cpu_busy_seconds(), sum(os.times()[:2]))

    def record(command, argv, suffix=""):
        result = run_timed(argv)
        samples.setdefault(command["name"] + suffix, []).append(result)
        return result

    for label, alg, peers, _ in plan:
        mine = ours(alg)
        extra = [CAT] if alg == "crc32" else []  # the cost of reading the file, next to crc32
        log(f"row {label}: {mine['name']} vs {', '.join(p['name'] for p in peers + extra)}")
        for _ in range(args.runs):
            record(mine, mine["argv"](BIG))
            for command in peers + extra:
                record(command, command["argv"](BIG))

    # all against the eight singles, back to back in each round, so that the machine's drift
    # between rows (minutes apart) does not enter the ratio.
    paired = []  # per round: (all, sum of the singles, cat)
    singles_commands = [ours(a if a != "sha256" else None) for a in ALGORITHMS]
    log(f"all vs singles, paired: {args.runs} rounds of all, the eight singles and cat")
    for _ in range(args.runs):
        walls = [record(command, command["argv"](BIG), PAIRED)[0]
                 for command in [ours("all"), *singles_commands, CAT]]
        paired.append((walls[0], sum(walls[1:-1]), walls[-1]))

    # 4 KiB: direct spawns (no GNU time in between), then separate runs for peak RSS.
    small_ours = ours(None)
    small_ours_name, small_peer_name = "ours (default), 4 KiB", "sha256sum, 4 KiB"
    log(f"row 4 KiB: {args.small_runs} runs each")
    for _ in range(5):  # warm-up, untimed
        run_timed(small_ours["argv"](SMALL), rss=False)
        run_timed(SHA256SUM["argv"](SMALL), rss=False)
    for _ in range(args.small_runs):
        samples.setdefault(small_ours_name, []).append(run_timed(small_ours["argv"](SMALL), rss=False))
        samples.setdefault(small_peer_name, []).append(run_timed(SHA256SUM["argv"](SMALL), rss=False))
    small_rss = {small_ours_name: [], small_peer_name: []}
    for _ in range(5):
        small_rss[small_ours_name].append(run_timed(small_ours["argv"](SMALL)))
        small_rss[small_peer_name].append(run_timed(SHA256SUM["argv"](SMALL)))

    timing_end = (time.monotonic(), cpu_busy_seconds(), sum(os.times()[:2]))
    timed_cpu = sum(r[1] for runs in samples.values() for r in runs)
    timed_cpu += sum(r[1] for runs in small_rss.values() for r in runs)
    timing_wall = timing_end[0] - timing_begin[0]
    others_cpu = (timing_end[1] - timing_begin[1]) - timed_cpu - (timing_end[2] - timing_begin[2])

    # --- facts for the notes ----------------------------------------------------------------------
    # fsync cost of a small default run: per run, the time spent inside fsync calls.
    fsync_per_run = []
    trace = os.path.join(scratch, "strace.txt")
    for _ in range(21):
        subprocess.run(["strace", "-f", "-T", "-e", "trace=fsync,fdatasync", "-o", trace,
                        *small_ours["argv"](SMALL)], check=True)
        spent = [float(x) for x in re.findall(r"<(\d+\.\d+)>", open(trace).read())]
        fsync_per_run.append((len(spent), sum(spent)))
    # the same small run publishing on tmpfs, where fsync and rename cost no disk work
    shm_times = None
    if os.path.isdir("/dev/shm") and subprocess.run(["findmnt", "-n", "-t", "tmpfs", "/dev/shm"],
                                                    capture_output=True).returncode == 0:
        shm = tempfile.mkdtemp(prefix="compare-", dir="/dev/shm")
        try:
            shm_times = ([], [])
            for _ in range(50):
                shm_times[0].append(run_timed(small_ours["argv"](SMALL), rss=False)[0])
                shm_times[1].append(run_timed(small_ours["argv"](SMALL, os.path.join(shm, "r.json")),
                                              rss=False)[0])
        finally:
            shutil.rmtree(shm, ignore_errors=True)
    # which BLAKE3 code the reference library dispatches to here, if perf can tell
    blake3_symbol = None
    if shutil.which("perf"):
        data = os.path.join(scratch, "perf.data")
        recorded = subprocess.run(["perf", "record", "-q", "-o", data, *ours("blake3")["argv"](BIG)],
                                  capture_output=True, text=True)
        if recorded.returncode == 0:
            report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "sym"],
                                    capture_output=True, text=True).stdout
            hits = re.findall(r"^\s*([\d.]+)%\s+\[\.\]\s+(blake3_\S+)", report, re.M)
            if hits:
                blake3_symbol = hits[0]
    cpu_model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                      if l.startswith("model name")), "unknown")
    load_end = open("/proc/loadavg").read().split()[:3]
    elapsed = time.monotonic() - started
finally:
    shutil.rmtree(scratch, ignore_errors=True)

# --- 4. the tables --------------------------------------------------------------------------------
med = lambda name: statistics.median(s[0] for s in samples[name])
peak = lambda name: max(s[2] for s in samples[name] if s[2] is not None)
mib = lambda kib: f"{kib / 1024:.1f} MiB"
mark = lambda ok: "yes" if ok else "**no**"
lines = ["| row | ours (median) | best peer (median) | ours/peer | target | met | our peak RSS |",
         "|---|---|---|---|---|---|---|"]
our_peaks = []
for label, alg, peers, target in plan:
    mine = ours(alg)["name"]
    best = min(peers, key=lambda p: med(p["name"]))["name"]
    ratio = med(mine) / med(best)
    our_peaks.append(peak(mine))
    lines.append(f"| {label} | {med(mine):.3f} s | {med(best):.3f} s ({best}) | {ratio:.3f} | "
                 f"≤ {target:g} | {mark(ratio <= target)} | {mib(peak(mine))} |")
singles = sum(med(ours(a if a != "sha256" else None)["name"]) for a in ALGORITHMS)
read_cost = med(CAT["name"])
unpaired_ratio = med(ours("all")["name"]) / (singles - 7 * read_cost)
round_ratios = [everything / (each - 7 * reading) for everything, each, reading in paired]
ratio = statistics.median(round_ratios)
lines.append(f"| all vs singles | {statistics.median(p[0] for p in paired):.3f} s | "
             f"{statistics.median(p[1] - 7 * p[2] for p in paired):.3f} s "
             f"(Σ of our 8 singles − 7 × cat, back to back in each of {len(paired)} rounds; "
             f"medians) | {ratio:.3f} (median of the rounds' ratios) | ≤ 1.05 | "
             f"{mark(ratio <= 1.05)} | {mib(peak(ours('all')['name'] + PAIRED))} |")
our_peaks += [peak(name) for name in samples
              if name.endswith(PAIRED) and not name.startswith(CAT["name"])]
small_ratio = med(small_ours_name) / med(small_peer_name)
small_peak = max(r[2] for r in small_rss[small_ours_name])
our_peaks.append(small_peak)
lines.append(f"| default, 4 KiB file, {args.small_runs} runs | {med(small_ours_name) * 1e3:.2f} ms | "
             f"{med(small_peer_name) * 1e3:.2f} ms (sha256sum) | {small_ratio:.3f} | ≤ 1.25 | "
             f"{mark(small_ratio <= 1.25)} | {mib(small_peak)} |")
lines.append(f"| peak resident memory, any run | {mib(max(our_peaks))} | | | ≤ 8 MiB | "
             f"{mark(max(our_peaks) <= 8 * 1024)} | {mib(max(our_peaks))} |")
table = "\n".join(lines)

detail = ["| command | file | runs | median | min | max | CPU / wall | peak RSS |",
          "|---|---|---|---|---|---|---|---|"]
for name, runs in samples.items():
    small = name in small_rss
    walls = [r[0] for r in runs]
    scale, unit = (1e3, "ms") if small else (1, "s")
    cpu = statistics.median(r[1] / r[0] for r in runs)
    rss = max(r[2] for r in small_rss[name]) if small else peak(name)
    detail.append(f"| {name.removesuffix(', 4 KiB')} | {'4 KiB' if small else human(args.size)} | "
                  f"{len(runs)} | {statistics.median(walls) * scale:.3f} {unit} | "
                  f"{min(walls) * scale:.3f} {unit} | {max(walls) * scale:.3f} {unit} | {cpu:.0%} | "
                  f"{mib(rss)} |")

print(table)


def version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True)
        text = (out.stdout or out.stderr).strip().splitlines()
        return next(l.strip() for l in text if l.strip())
    except (OSError, StopIteration):
        return "unknown"


fsync_counts = sorted({n for n, _ in fsync_per_run})
fsync_median = statistics.median(t for _, t in fsync_per_run)
notes = [
    f"- all vs singles: each round runs `all`, our eight single-algorithm commands and "
    f"`cat FILE > /dev/null` (the cost of reading the file once) back to back; the expected cost "
    f"of `all` is the sum of the eight less seven reads. The rounds' ratios: "
    f"{', '.join(f'{r:.3f}' for r in round_ratios)}. From the rows' medians instead (runs minutes "
    f"apart; cat timed with the crc32 row, median {read_cost:.3f} s) the ratio would be "
    f"{unpaired_ratio:.3f}; taking our crc32 run ({med(ours('crc32')['name']):.3f} s) as the cost "
    f"of reading, {med(ours('all')['name']) / (singles - 7 * med(ours('crc32')['name'])):.3f}.",
    f"- Every command was first run on a {len(verify_data)}-byte random file and its output compared "
    f"with digests computed here independently (Python hashlib and zlib for the SHA families and "
    f"CRC32, small Python implementations of CRC-64/XZ, XXH64 and BLAKE3, each checked against "
    f"published values first); all {len(checks)} commands printed the expected digests.",
    f"- 7-Zip hashers ({seven}): {', '.join(sorted(seven_hashers))}."
    + (f" Not supported, so left out of the `all` row: {', '.join(seven_dropped)}." if seven_dropped
       else " All seven requested methods are supported; BLAKE3 is not among them."),
    f"- Fsync cost of a 4 KiB default run (strace -f -T -e fsync, 21 runs): {'/'.join(map(str, fsync_counts))} "
    f"fsync calls per run (the result file and its directory), median {fsync_median * 1e3:.2f} ms "
    f"per run in total, which is {fsync_median / med(small_ours_name):.0%} of our untraced 4 KiB "
    f"median of {med(small_ours_name) * 1e3:.2f} ms. Less that time, the ratio to sha256sum would be "
    f"{(med(small_ours_name) - fsync_median) / med(small_peer_name):.3f} (an estimate: strace adds "
    f"its own overhead around each call).",
]
small_cpu = {n: statistics.median(r[1] for r in samples[n]) for n in small_rss}
small_faults = {n: statistics.median(r[3] for r in small_rss[n]) for n in small_rss}
notes.append(f"- 4 KiB runs, per run (medians): CPU time (user+system) "
             f"{small_cpu[small_ours_name] * 1e3:.2f} ms ours vs {small_cpu[small_peer_name] * 1e3:.2f} ms "
             f"sha256sum; minor page faults {small_faults[small_ours_name]:.0f} ours vs "
             f"{small_faults[small_peer_name]:.0f} sha256sum (GNU time %R).")
if shm_times:
    notes.append(f"- The same 4 KiB default run, 50 times alternately with the result on the scratch "
                 f"disk and on tmpfs (/dev/shm): median {statistics.median(shm_times[0]) * 1e3:.2f} ms "
                 f"vs {statistics.median(shm_times[1]) * 1e3:.2f} ms.")
if blake3_symbol:
    notes.append(f"- BLAKE3 code dispatched by our build (perf record of one `--algorithms blake3` run): "
                 f"`{blake3_symbol[1]}`, {blake3_symbol[0]}% of samples.")
if cached is not None:
    notes.append(f"- The page cache held {cached:.1%} of the random file before timing (fincore); "
                 f"the file was fsynced after writing so no write-back overlapped the runs.")
notes.append(f"- Large-file runs are wrapped in `/usr/bin/time -f %M` (peak RSS of every run; the "
             f"wrapper's cost is part of every command's time alike). The 4 KiB runs are spawned "
             f"directly, and peak RSS there comes from 5 separate GNU time runs of each command. "
             f"CPU / wall is user+system time of the run over its wall time; well below 100% for a "
             f"single-threaded command means it waited for a CPU.")

report = f"""# Whole-process comparison

Generated by `bench/compare.sh` (`bench/compare.sh --size {args.size} --runs {args.runs} \
--small-runs {args.small_runs}`); everything above the hand-written section is rewritten by it.

- Date: {datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')}
- CPU: {cpu_model} ({os.cpu_count()} logical CPUs); kernel {platform.release()}
- filedigest built from: {os.environ["COMPARE_SOURCE"]}
- Load average (1, 5, 15 min) at start: {' '.join(load_start)}; at end: {' '.join(load_end)}
- OpenSSL: {version(['openssl', 'version'])}
- 7-Zip: {version([seven])}
- Others: {version(['rhash', '--version'])}; {version(['b3sum', '--version'])}; \
{version(['xxhsum', '--version'])}; {version(['sha256sum', '--version'])}
- File: {human(args.size)} of random bytes in a scratch directory under `{args.scratch}`, read into \
the page cache first; {args.runs} runs of each command per row, ours and the peers alternately \
(ours, peer 1, peer 2, …, ours, …); then {args.runs} rounds of our `all`, our eight single \
commands and cat, back to back, for the all-vs-singles row; 4 KiB row: {args.small_runs} runs \
each, alternately.
- Wall time of the whole script after the build: {elapsed:.0f} s; of the timed part: {timing_wall:.0f} s, during which other processes kept on average {max(others_cpu, 0) / timing_wall:.2f} of the {os.cpu_count()} CPUs busy (from /proc/stat, less the CPU time of the timed runs and this script)

Ratio = our median wall time / the best peer's median (below 1: we are faster).

{table}

## Every command

{chr(10).join(detail)}

## Notes (measured by the script)

{chr(10).join(notes)}

"""
kept = f"{KEEP_MARKER}\n\n## Analysis\n\n(not written yet)\n"
if os.path.exists(args.output):
    previous = open(args.output).read()
    if KEEP_MARKER in previous:
        kept = previous[previous.index(KEEP_MARKER):]
with open(args.output, "w") as out:
    out.write(report + kept)
log(f"wrote {args.output}")
PYTHON
