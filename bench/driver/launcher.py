"""Starts the benchmark's processes and stops every one of them again, also on failure
or interruption. Only processes started here are ever signalled, each by its id."""
import os
import signal
import subprocess
import time

from . import procfs


class ProcessSet:
    def __init__(self, logdir):
        self.logdir = logdir
        self.started = []   # (name, Popen)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()
        return False

    def log_path(self, name):
        return os.path.join(self.logdir, name + ".log")

    def start(self, name, argv, stdout=None, **kwargs):
        """Output goes to <logdir>/<name>.log unless stdout is given."""
        log = open(self.log_path(name), "ab")
        try:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout or log, stderr=log,
                                    start_new_session=True, **kwargs)
        finally:
            log.close()
        self.started.append((name, proc))
        return proc

    def alive(self, proc):
        return proc.poll() is None

    def stop(self, proc, grace=5.0):
        """SIGTERM to the process and its process group (each started process leads a group
        of its own, so this reaches per-connection forks too, even those forked a moment
        ago); then to descendants that left the group. SIGKILL whatever is left after
        `grace` seconds."""
        if proc.poll() is None:
            family = [(p, procfs.start_time(p)) for p in procfs.tree(proc.pid)[1:]]
            _signal_group(proc.pid, signal.SIGTERM)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                _signal_group(proc.pid, signal.SIGKILL)
                proc.wait()
            family = [(pid, started) for pid, started in family if procfs.is_running(pid, started)]
            for pid, _ in family:
                _signal(pid, signal.SIGTERM)
            deadline = time.monotonic() + grace
            while (family or procfs.group_members(proc.pid)) and time.monotonic() < deadline:
                time.sleep(0.05)
                family = [(pid, started) for pid, started in family if procfs.is_running(pid, started)]
            _signal_group(proc.pid, signal.SIGKILL)
            for pid, _ in family:
                _signal(pid, signal.SIGKILL)
        self.started = [(n, p) for n, p in self.started if p is not proc]

    def stop_all(self):
        # A second Ctrl+C must not cut the clean-up short.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            for _, proc in reversed(list(self.started)):
                self.stop(proc)
        finally:
            signal.signal(signal.SIGINT, previous)


def _signal_group(pgid, signo):
    try:
        os.killpg(pgid, signo)
    except ProcessLookupError:
        pass


def _signal(pid, signo):
    try:
        os.kill(pid, signo)
    except ProcessLookupError:
        pass
