"""The measured results in machine-readable form, bench/results.json beside bench/RESULTS.md: one
section per benchmark script, rewritten whole by that script's run. After each run the charts and
README's headline table are drawn again from the file (bench/charts.py), never edited by hand."""

import json
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent
RESULTS = BENCH / "results.json"
# matplotlib comes from Debian's python3-matplotlib, which only Debian's interpreter sees; the
# benchmark itself may run under another python3 found first on PATH.
DEBIAN_PYTHON = "/usr/bin/python3"


def record(section, data, markdown):
    """Stores data as section of the results.json beside the Markdown report markdown, and redraws
    the charts when that is the project's own."""
    path = Path(markdown).resolve().with_name("results.json")
    results = json.loads(path.read_text()) if path.exists() else {}
    results[section] = data
    path.write_text(json.dumps(results, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
    if path == RESULTS:
        subprocess.run([DEBIAN_PYTHON, str(BENCH / "charts.py")], check=True)
    else:
        print(f"wrote {path}; the charts are drawn from {RESULTS} only", file=sys.stderr)
