"""A Wine prefix of the tests' own, for running the Windows program: made fresh, and taken away
with its wineserver when the tests are done.

While it exists, an idle Windows process (a keeper) holds it open. Without one, Wine shuts its
own services down a moment after every run, and the next run starts them again: that takes a
second or two, and the services inherit that run's standard output and error, so a test that
reads them to the end waits until they shut down once more.

    python3 wine_prefix.py create DIR    (CTest's fixture set-up)
    python3 wine_prefix.py remove DIR    (its clean-up)

FILEDIGEST_RUNNER names the Wine command ("wine" by default)."""

import os
import shlex
import shutil
import signal
import subprocess
import sys
from pathlib import Path

# The keeper ends by itself after this long, should nobody remove the prefix.
KEEPER_SECONDS = 2 * 60 * 60
KEEPER_PID_FILE = "filedigest-keeper.pid"


def runner():
    return shlex.split(os.environ.get("FILEDIGEST_RUNNER", "") or "wine")


def wineserver():
    """The wineserver that belongs to the runner's Wine: the one beside it, else the one on PATH."""
    beside = Path(shutil.which(runner()[0]) or runner()[0]).resolve().parent / "wineserver"
    return str(beside) if beside.exists() else shutil.which("wineserver") or "wineserver"


def settings(prefix):
    """The variables every Wine process of the tests gets."""
    return {
        "WINEPREFIX": str(prefix),
        # Nothing of Wine's own on the tool's standard error.
        "WINEDEBUG": "-all",
        # No Mono or Gecko installer on the prefix's first start: there is no network to fetch
        # them and the tool needs neither.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        # Wine converts the command line and file names between UTF-16 and this locale's bytes.
        "LC_ALL": "C.UTF-8",
    }


def environment(prefix):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **settings(prefix)}


def remove(prefix):
    prefix = Path(prefix)
    if not prefix.exists():
        return
    try:
        os.killpg(int((prefix / KEEPER_PID_FILE).read_text()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    subprocess.run([wineserver(), "-k"], env=environment(prefix), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120, check=False)
    shutil.rmtree(prefix, ignore_errors=True)


def start_keeper(prefix):
    """cmd.exe waiting for a key on a pipe that a sleep holds open: both in a session of their
    own, with no standard stream that a test reads, so that nothing waits for them."""
    env = environment(prefix)
    keeper = subprocess.Popen(
        ["sh", "-c", f'sleep {KEEPER_SECONDS} | exec "$@"', "keeper", *runner(), "cmd", "/c",
         "pause"],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    (Path(prefix) / KEEPER_PID_FILE).write_text(str(keeper.pid))
    # Returns once the services are up, so that the first test does not pay for their start.
    subprocess.run([*runner(), "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)


def create(prefix):
    """A new prefix at prefix, replacing whatever was there, set up and idle when this returns."""
    prefix = Path(prefix)
    remove(prefix)
    prefix.mkdir(parents=True)
    env = environment(prefix)
    subprocess.run([*runner(), "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
    # wineboot returns before the server has written the registry out.
    subprocess.run([wineserver(), "-w"], env=env, timeout=600, check=True)
    start_keeper(prefix)


def main(arguments):
    if len(arguments) != 2 or arguments[0] not in ("create", "remove"):
        print(__doc__, file=sys.stderr)
        return 2
    (create if arguments[0] == "create" else remove)(arguments[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
