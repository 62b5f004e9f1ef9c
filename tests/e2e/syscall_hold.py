"""Holds a Linux run at the entry of a chosen system call, as a debugger would, so that a test can
act at that moment on the shipped program itself: it is static, and no preloaded library reaches
its calls.

The run asks to be traced before its program starts (traced_start, its preexec_fn); hold_at then
follows its system calls with ptrace up to the entry of the n-th call of a number and leaves it
stopped there; release detaches, and the run goes on (the held call first) as if never traced."""

import ctypes
import os
import platform
import signal
import subprocess
import unittest
from pathlib import Path

# fsync's and syncfs's system call numbers, as /proc/<pid>/syscall shows them, on the machines the
# tests run on.
FSYNC_CALL = {"x86_64": 74, "aarch64": 82}.get(platform.machine())
SYNCFS_CALL = {"x86_64": 306, "aarch64": 267}.get(platform.machine())

_PTRACE_TRACEME = 0
_PTRACE_DETACH = 17
_PTRACE_SYSCALL = 24
_PTRACE_SETOPTIONS = 0x4200
# A system call stop reports SIGTRAP | 0x80, an exec an event of its own, neither a signal to pass
# on; the run dies with the test rather than run on untraced if the test ends first.
_PTRACE_O_TRACESYSGOOD = 0x1
_PTRACE_O_TRACEEXEC = 0x10
_PTRACE_O_EXITKILL = 0x100000
_SYSCALL_STOP = signal.SIGTRAP | 0x80

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
_libc.ptrace.restype = ctypes.c_long


def _ptrace(request, pid=0, data=0):
    if _libc.ptrace(request, pid, None, data or None) == -1:
        error = ctypes.get_errno()
        raise OSError(error, f"ptrace({request}): {os.strerror(error)}")


def traced_start():
    """In the child, before the program starts: it stops at its exec for hold_at."""
    _ptrace(_PTRACE_TRACEME)


def _call(pid):
    """The number of the system call pid has entered, and its arguments."""
    fields = Path(f"/proc/{pid}/syscall").read_text().split()
    return int(fields[0]), [int(field, 16) for field in fields[1:7]]


def hold_at(pid, call, nth=1, arguments=lambda arguments: True):
    """Follows the traced run pid from its exec to the entry of its nth system call numbered call
    whose arguments (a list of six integers) arguments accepts, and leaves it stopped there;
    AssertionError if it ends before."""
    os.waitpid(pid, 0)
    _ptrace(_PTRACE_SETOPTIONS, pid,
            _PTRACE_O_TRACESYSGOOD | _PTRACE_O_TRACEEXEC | _PTRACE_O_EXITKILL)
    entering = True
    seen = 0
    passed_on = 0
    while True:
        _ptrace(_PTRACE_SYSCALL, pid, passed_on)
        _, status = os.waitpid(pid, 0)
        if not os.WIFSTOPPED(status):
            raise AssertionError(f"the run ended before system call {call} number {nth}")
        stop = os.WSTOPSIG(status)
        event = status >> 16
        passed_on = 0 if stop == _SYSCALL_STOP or event else stop
        if stop != _SYSCALL_STOP:
            continue
        if entering:
            number, given = _call(pid)
            if number == call and arguments(given):
                seen += 1
                if seen == nth:
                    return
        entering = not entering


def release(pid):
    """Lets a held run go on untraced; a signal sent while it was held is then delivered."""
    _ptrace(_PTRACE_DETACH, pid)


def terminate_at_first_flush(start, while_held):
    """Starts a process with start(preexec_fn), holds it as it enters its first flush, calls
    while_held() there, then sends it SIGTERM and lets it go: its exit status. Skips the test where
    the flush's call number is not known or no process may be traced."""
    return terminate_at_first_call(start, FSYNC_CALL, "fsync", while_held)


def terminate_at_first_call(start, call, name, while_held):
    """terminate_at_first_flush at the first system call numbered call (named name), held."""
    if call is None:
        raise unittest.SkipTest(f"{name}'s system call number is not listed for this machine")
    try:
        process = start(traced_start)
    except subprocess.SubprocessError:
        raise unittest.SkipTest("this system lets no process be traced (ptrace)") from None
    try:
        hold_at(process.pid, call, 1)
        while_held()
        process.send_signal(signal.SIGTERM)
    finally:
        release(process.pid)
        process.communicate(timeout=60)
    return process.returncode
