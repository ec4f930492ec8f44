"""Processor time and process trees of the servers a benchmark measures, from /proc."""

import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def _parents():
    """pid -> parent pid of every living process."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(entry)
            if fields:
                parents[int(entry)] = int(fields[1])
    return parents


def process_cpu_seconds(pid):
    """utime + stime of one process (its threads included)."""
    fields = _stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS if fields else 0.0


def tree_cpu_seconds(root):
    """utime + stime of `root` and its living descendants, each with its reaped children's."""
    parents = _parents()
    total = 0
    for pid in parents:
        walk = pid
        while walk in parents and walk != root and walk > 1:
            walk = parents[walk]
        if walk == root:
            fields = _stat_fields(pid)
            if fields:
                total += sum(int(value) for value in fields[11:15])
    return total / CLOCK_TICKS


def tree_pids(root):
    """`root` and its children."""
    return [root] + [pid for pid, parent in _parents().items() if parent == root]
