"""What the benchmark reads about its processes from /proc: process trees, CPU time and
resident memory."""
import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return ""


def children(pid):
    result = []
    for tid in _listdir(f"/proc/{pid}/task"):
        result += [int(x) for x in _read(f"/proc/{pid}/task/{tid}/children").split()]
    return result


def _listdir(path):
    try:
        return os.listdir(path)
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return []


def tree(pid):
    """pid and all its living descendants."""
    found, queue = [], [pid]
    while queue:
        p = queue.pop()
        found.append(p)
        queue += children(p)
    return found


def _stat_fields(pid):
    text = _read(f"/proc/{pid}/stat")
    if not text:
        return None
    return text[text.rindex(")") + 2:].split()   # fields from the third ("state") on


def start_time(pid):
    """The process's start time in clock ticks: tells a pid apart from a later reuse."""
    fields = _stat_fields(pid)
    return int(fields[19]) if fields else None


def is_running(pid, started):
    """The process that started at `started` still runs (a zombie has ended)."""
    fields = _stat_fields(pid)
    return bool(fields) and int(fields[19]) == started and fields[0] != "Z"


def group_members(pgid):
    """Running processes of a process group (forks of a relay that have not exited yet)."""
    members = []
    for name in _listdir("/proc"):
        if name.isdigit():
            fields = _stat_fields(int(name))
            if fields and int(fields[2]) == pgid and fields[0] != "Z":
                members.append(int(name))
    return members


def cpu_seconds(pid):
    """User and system time of the process and of its children that it has reaped."""
    fields = _stat_fields(pid)
    if not fields:
        return 0.0
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    return (utime + stime + cutime + cstime) / CLOCK_TICKS


def tree_cpu_seconds(pid):
    return sum(cpu_seconds(p) for p in tree(pid))


def status_kib(pid, key):
    for line in _read(f"/proc/{pid}/status").splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def tree_status_kib(pid, key):
    return sum(status_kib(p, key) for p in tree(pid))


def reset_peak(pid):
    """Restarts VmHWM at the current resident size for pid and its descendants."""
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            pass
