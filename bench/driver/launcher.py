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
        if proc.poll() is None:
            family = [(p, procfs.start_time(p)) for p in procfs.tree(proc.pid)[1:]]
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            # Descendants that outlived their parent (forked per connection), as long as
            # they are still the same processes.
            family = [(pid, started) for pid, started in family if procfs.is_running(pid, started)]
            for pid, _ in family:
                _signal(pid, signal.SIGTERM)
            deadline = time.monotonic() + grace
            while family and time.monotonic() < deadline:
                time.sleep(0.05)
                family = [(pid, started) for pid, started in family if procfs.is_running(pid, started)]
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


def _signal(pid, signo):
    try:
        os.kill(pid, signo)
    except ProcessLookupError:
        pass
