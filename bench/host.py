"""What the machine itself did while a benchmark ran: on a virtual machine the host may run
something else on our processors, and a run that lost them is slow for reasons not ours."""

import os


def cpu_fields():
    """The all-processor line of /proc/stat, in clock ticks."""
    return [int(x) for x in open("/proc/stat").readline().split()[1:]]


def busy_cpu_seconds():
    fields = cpu_fields()
    return (sum(fields[:8]) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")


def stolen_seconds():
    """Processor time the hypervisor ran something else on this virtual machine's processors."""
    return cpu_fields()[7] / os.sysconf("SC_CLK_TCK")
