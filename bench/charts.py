#!/usr/bin/python3
"""Draws the speed charts and README's headline table from bench/results.json, which
bench/compare.py and bench/parallel.py fill with their measurements (each runs this at its end):

    bench/charts.py        # draws again from the stored results; measures nothing

  docs/charts/throughput.svg   each digest's throughput, ours beside each peer (compare.py's run)
  docs/charts/processors.svg   against the number of processors: --algorithms all measured,
                               simulated, and 7-Zip's one thread; blake3 alone simulated; both
                               beside the design with one reader thread (parallel.py's run)
  README.md, block "headline"  five ratios from both runs

Debian's interpreter, where python3-matplotlib is (scripts/install-deps --bench). The SVG files
depend on the results alone (a fixed hash salt for their ids, no date, text left as text), so
drawing twice from the same results gives the same files."""

import argparse
import json
import sys

import matplotlib

matplotlib.use("svg")
from matplotlib import pyplot  # noqa: E402

from harness import DISPLAY_NAMES, RESULTS, ROOT, human  # noqa: E402  (first: scripts/ on the path)
import generated_blocks  # noqa: E402

PROGRAM = "bench/charts.py"
CHARTS = ROOT / "docs" / "charts"
README = ROOT / "README.md"
GIB = 1 << 30
OURS = ("filedigest", "#c0392b")
# Each peer by the first word of its command; b3sum by the whole command, in two forms.
PEERS = {"7z": ("7-Zip (7z h)", "#2e86c1"), "openssl": ("OpenSSL (openssl dgst)", "#27ae60"),
         "rhash": ("RHash", "#8e44ad"), "xxhsum": ("xxhsum", "#7f8c8d"),
         "b3sum": ("b3sum, its threads", "#d68910"),
         "b3sum --num-threads 1": ("b3sum, one thread", "#f5b041")}
STYLE = {"svg.hashsalt": "filedigest", "svg.fonttype": "none", "font.size": 10,
         "axes.spines.top": False, "axes.spines.right": False}


def peer_style(command):
    return PEERS.get(command) or PEERS[command.split()[0]]


def save(figure, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, format="svg", bbox_inches="tight", metadata={"Date": None})
    pyplot.close(figure)


def throughput_chart(compare, path):
    """Horizontal bars, one group per digest: ours first, then each peer, in GiB/s."""
    rows = [row for row in compare["rows"] if row["algorithm"] != "all"]
    gib = compare["file_bytes"] / GIB
    bars, centres, y = [], [], 0.0
    for row in rows:
        group = [(OURS, row["ours"]["seconds"])]
        group += [(peer_style(peer["command"]), peer["seconds"]) for peer in row["peers"]]
        centres.append(y + (len(group) - 1) / 2)
        for (tool, seconds) in group:
            bars.append((y, tool, gib / seconds))
            y += 1
        y += 0.7
    figure, axes = pyplot.subplots(figsize=(8, 0.8 + 0.27 * y))
    for position, (label, colour), speed in bars:
        axes.barh(position, speed, height=0.85, color=colour, label=label)
        axes.text(speed, position, f" {speed:.2f}", va="center", fontsize=8)
    axes.set_yticks(centres, [DISPLAY_NAMES[row["algorithm"]] for row in rows])
    axes.invert_yaxis()
    axes.tick_params(axis="y", length=0)
    axes.set_xlabel(f"GiB/s, higher is better ({human(compare['file_bytes'])} file in the page "
                    f"cache, median of {compare['runs']} runs)")
    axes.set_title("Throughput of each digest: filedigest beside each peer, same file, same run",
                   loc="left")
    handles = dict(zip(*reversed(axes.get_legend_handles_labels())))
    axes.legend(handles.values(), handles.keys(), loc="upper left", bbox_to_anchor=(1, 1),
                frameon=False)
    axes.margins(x=0.12)
    save(figure, path)


def powers_of_two(curve, above=0):
    """The points of a simulated curve at powers of two above a processor count."""
    return sorted((int(n), seconds) for n, seconds in curve.items()
                  if int(n) > above and int(n) & (int(n) - 1) == 0)


def processors_chart(parallel, path):
    """Two panels against the number of processors. --algorithms all: measured at one processor
    and at all of them, the simulated schedule beyond at powers of two, the design with one thread
    that only reads simulated beside it, and 7-Zip's single-threaded `7z h` as a line. blake3
    alone: the schedule simulated as built, with several reads in flight, and with one reader."""
    measured = sorted((int(n), seconds) for n, seconds in parallel["all_measured"].items())
    most = measured[-1][0]
    simulated = powers_of_two(parallel["all_simulated"], most)
    figure, (axes, alone) = pyplot.subplots(1, 2, figsize=(12, 4.5))
    seven = parallel["seven_zip_h"]
    axes.axhline(seven, color=PEERS["7z"][1], linestyle=":",
                 label=f"7-Zip 7z h, one thread, seven digests (measured): {seven:.2f} s")
    if simulated:
        axes.plot(*zip(measured[-1], *simulated), color=OURS[1], linestyle="--")
        axes.plot(*zip(*simulated), color=OURS[1], linestyle="none", marker="o",
                  markerfacecolor="white", label="filedigest, the schedule simulated")
    one_reader = powers_of_two(parallel.get("all_simulated_one_reader", {}), most)
    if one_reader:
        axes.plot(*zip(*one_reader), color="grey", linestyle=":", marker="x",
                  label="one thread that only reads, simulated")
    axes.plot(*zip(*measured), color=OURS[1], marker="o",
              label="filedigest, measured (taskset)")
    for processors, seconds in measured + simulated:
        axes.annotate(f"{seconds:.2f} s", (processors, seconds), textcoords="offset points",
                      xytext=(0, 8), ha="center", fontsize=8)
    counts = [n for n, _ in measured + simulated]
    axes.set_xscale("log", base=2)
    axes.set_xticks(counts, [str(n) for n in counts])
    axes.minorticks_off()
    axes.set_ylim(0, max(seven, *(s for _, s in measured + simulated)) * 1.15)
    axes.set_xlabel("processors")
    axes.set_ylabel("seconds, lower is better")
    axes.set_title(f"--algorithms all (eight digests) on a {human(parallel['file_bytes'])} file "
                   f"in the page cache", loc="left")
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.15), ncol=2, frameon=False)
    blake3_panel(alone, parallel)
    save(figure, path)


def blake3_panel(axes, parallel):
    curves = [("blake3_simulated", "as built: the read a task, one at a time", OURS[1], "-"),
              ("blake3_simulated_reads_in_flight", "several reads in flight", OURS[1], "--"),
              ("blake3_simulated_one_reader", "one thread that only reads", "grey", ":")]
    highest = 0
    for key, label, color, style in curves:
        points = powers_of_two(parallel.get(key, {}))
        if points:
            axes.plot(*zip(*points), color=color, linestyle=style, marker="o",
                      markerfacecolor="white", label=label)
            highest = max(highest, *(s for _, s in points))
    axes.set_xscale("log", base=2)
    axes.minorticks_off()
    axes.set_ylim(0, highest * 1.15 or 1)
    axes.set_xlabel("processors")
    axes.set_title("blake3 alone, the schedule simulated", loc="left")
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.15), ncol=1, frameon=False)


def fastest_peer(compare, algorithm):
    row = next(row for row in compare["rows"] if row["algorithm"] == algorithm)
    peer = min(row["peers"], key=lambda peer: peer["seconds"])
    return row["ours"]["seconds"], peer


def headline(compare, parallel):
    size = human(compare["file_bytes"])
    lines = ["| on this machine | ours | fastest peer | speed-up |", "|---|---|---|---|"]
    for algorithm, what in (("sha256", "SHA-256, the default"), ("sha3-256", "SHA-3-256"),
                            ("crc64", "CRC64")):
        ours, peer = fastest_peer(compare, algorithm)
        lines.append(f"| {what}, {size} | {ours:.3f} s | {peer['seconds']:.3f} s "
                     f"(`{peer['command']}`) | {peer['seconds'] / ours:.2f}× |")
    every = parallel["all_measured"][str(parallel["processors"])]
    lines.append(f"| `--algorithms all` on {parallel['processors']} processors, "
                 f"{human(parallel['file_bytes'])} | {every:.3f} s | "
                 f"{parallel['seven_zip_h']:.3f} s (`7z h`, seven of the eight digests) | "
                 f"{parallel['seven_zip_h'] / every:.2f}× |")
    small = compare["small_file"]
    lines.append(f"| the default on a 4 KiB file: start, hash, publish durably | "
                 f"{small['ours'] * 1e3:.2f} ms | {small['sha256sum'] * 1e3:.2f} ms (`sha256sum`, "
                 f"which writes nothing) | {small['sha256sum'] / small['ours']:.2f}× |")
    return "\n".join([
        f"Medians from `bench/compare.py` ({compare['date']}) and `bench/parallel.py` "
        f"({parallel['date']}) on {compare['cpu']}; speed-up is the peer's time over ours "
        f"(above 1: ours is faster).",
        "",
        *lines,
    ])


def main():
    argparse.ArgumentParser(prog=PROGRAM, description=__doc__,
                            formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    results = json.loads(RESULTS.read_text())
    pyplot.rcParams.update(STYLE)
    throughput_chart(results["compare"], CHARTS / "throughput.svg")
    processors_chart(results["parallel"], CHARTS / "processors.svg")
    generated_blocks.rewrite(README, {"headline": headline(results["compare"],
                                                           results["parallel"])},
                             PROGRAM, "filedigest")
    print(f"drew {CHARTS / 'throughput.svg'}, {CHARTS / 'processors.svg'} and README's headline",
          file=sys.stderr)


if __name__ == "__main__":
    main()
