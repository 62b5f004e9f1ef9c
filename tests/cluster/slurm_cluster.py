# SPDX-License-Identifier: Apache-2.0
"""A one-node Slurm cluster on the machine the test runs on, for as long as a `with` block lasts.

munged (as the munge user, in the foreground, on a private socket), slurmctld and slurmd run as
children of this process, each from its own private configuration in a temporary folder, so that
their process ids are known and nothing of the machine's own Slurm or munge set-up is used or
disturbed. Clients reach the cluster through `environment()` (SLURM_CONF). Whatever happens, every
daemon started here is stopped by its process id when the block ends. A cluster that cannot start
raises ClusterError holding the daemons' logs: the tests that need it fail, they never skip.

It needs root (slurmd starts jobs as their owner) and the Debian packages slurmd, slurmctld, munge
and slurm-client."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

START_TIMEOUT = 60
STOP_TIMEOUT = 20


class ClusterError(RuntimeError):
    pass


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _node_line():
    """This machine's NodeName line as slurmd measures it: processors, sockets, cores, memory."""
    return subprocess.run(["slurmd", "-C"], check=True, capture_output=True,
                          text=True).stdout.splitlines()[0]


class SlurmCluster:
    """`with SlurmCluster() as cluster:` gives a running cluster whose node is idle."""

    def __init__(self):
        self.folder = None
        self.processes = {}
        self.host = subprocess.run(["hostname", "-s"], check=True, capture_output=True,
                                   text=True).stdout.strip()

    def __enter__(self):
        started = time.monotonic()
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        # From the first daemon's start to the node shown idle: the scheduler's own start-up.
        self.start_seconds = time.monotonic() - started
        return self

    def __exit__(self, *failure):
        self._stop()

    def environment(self):
        """The environment for the cluster's clients (sinfo, sbatch, scancel, squeue)."""
        return {**os.environ, "SLURM_CONF": str(self.config)}

    def run(self, command, **options):
        """A client command against this cluster; its completed process."""
        return subprocess.run(command, env=self.environment(), capture_output=True, text=True,
                              **options)

    def logs(self):
        """Every daemon's log, for a failure's message."""
        texts = []
        for log in sorted(self.folder.glob("*.log")) if self.folder else []:
            texts.append(f"--- {log.name} ---\n{log.read_text(errors='replace')}")
        return "\n".join(texts)

    # Starting.

    def _start(self):
        # munged refuses a socket in a folder others may write or cannot reach: the temporary
        # folder is readable by all and written by root alone.
        self.folder = Path(tempfile.mkdtemp(prefix="slurm-cluster-"))
        self.folder.chmod(0o755)
        self._start_munge()
        self.config = self.folder / "slurm.conf"
        self.config.write_text(self._config_text())
        self._start_daemon("slurmctld", ["slurmctld", "-D", "-f", str(self.config)])
        self._start_daemon("slurmd", ["slurmd", "-D", "-f", str(self.config)])
        self._wait_for_idle_node()

    def _start_munge(self):
        munge = pwd.getpwnam("munge")
        folder = self.folder / "munge"
        folder.mkdir(mode=0o755)
        key = folder / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o400)
        for path in (folder, key):
            os.chown(path, munge.pw_uid, munge.pw_gid)
        self.munge_socket = folder / "munge.socket"
        # As the munge user, as `runuser -u munge -- munged -F` would start it, but without a
        # process between: the id this test holds is munged's own.
        self._start_daemon("munged", [
            "munged", "--foreground",
            f"--socket={self.munge_socket}", f"--key-file={key}",
            f"--log-file={folder / 'munged.log'}", f"--pid-file={folder / 'munged.pid'}",
            f"--seed-file={folder / 'munged.seed'}"],
            user=munge.pw_uid, group=munge.pw_gid, extra_groups=[])
        self._wait_for(lambda: self.munge_socket.exists(), "munged's socket")

    def _config_text(self):
        folder = self.folder
        return "\n".join([
            "ClusterName=filedigest-test",
            # Reached at the loopback address: the host's name need not resolve.
            f"SlurmctldHost={self.host}(127.0.0.1)",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            f"AuthInfo=socket={self.munge_socket}",
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core",
            "ReturnToService=2",
            "SlurmUser=root",
            "SlurmdUser=root",
            "MpiDefault=none",
            "JobCompType=jobcomp/none",
            "AccountingStorageType=accounting_storage/none",
            "JobAcctGatherType=jobacct_gather/none",
            "SchedulerType=sched/backfill",
            "MinJobAge=10",
            f"SlurmctldPort={_free_port()}",
            f"SlurmdPort={_free_port()}",
            f"SlurmctldPidFile={folder / 'slurmctld.pid'}",
            f"SlurmdPidFile={folder / 'slurmd.pid'}",
            f"StateSaveLocation={folder / 'state'}",
            f"SlurmdSpoolDir={folder / 'spool'}",
            f"SlurmctldLogFile={folder / 'slurmctld.log'}",
            f"SlurmdLogFile={folder / 'slurmd.log'}",
            f"{_node_line()} NodeAddr=127.0.0.1",
            "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP",
            ""])

    def _start_daemon(self, name, command, **options):
        # Their own output (before their log files are open) goes beside the logs.
        with open(self.folder / f"{name}.out.log", "wb") as output:
            self.processes[name] = subprocess.Popen(command, stdout=output,
                                                    stderr=subprocess.STDOUT,
                                                    stdin=subprocess.DEVNULL, **options)

    def _wait_for(self, ready, what):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            for name, process in self.processes.items():
                if process.poll() is not None:
                    raise ClusterError(f"{name} exited with {process.returncode} while waiting "
                                       f"for {what}\n{self.logs()}")
            if ready():
                return
            time.sleep(0.2)
        raise ClusterError(f"no {what} after {START_TIMEOUT} s\n{self.logs()}")

    def _wait_for_idle_node(self):
        def idle():
            shown = self.run(["sinfo", "--noheader", "--Node", "--format=%T"])
            return shown.returncode == 0 and shown.stdout.split() == ["idle"]
        self._wait_for(idle, "idle node in sinfo")

    # Stopping.

    def _stop(self):
        """Every job cancelled, then every daemon started here stopped by its process id."""
        if "slurmctld" in self.processes and self.processes["slurmctld"].poll() is None:
            self.run(["scancel", "--full", "--quiet", "--user=root"], timeout=30)
            self._wait_for_no_jobs()
        for name in ("slurmd", "slurmctld", "munged"):
            process = self.processes.pop(name, None)
            if process is not None:
                _stop_process(process)
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def _wait_for_no_jobs(self):
        deadline = time.monotonic() + STOP_TIMEOUT
        while time.monotonic() < deadline:
            listed = self.run(["squeue", "--noheader", "--format=%i"], timeout=30)
            if listed.returncode != 0 or not listed.stdout.strip():
                return
            time.sleep(0.5)


def _stop_process(process):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
