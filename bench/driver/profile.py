"""Profiling our relay processes.

callgrind: the agents and the Center run under valgrind for the quick workloads; each
one's output is summarised with callgrind_annotate once it has ended. It counts user-space
instructions only.

perf: `perf record -e cpu-clock -g` samples the running agents and Center (kernel
included) during the workloads; the summary splits their time by process, library and
function. Needs a kernel that allows sampling; hardware counters are not needed."""
import glob
import os
import re
import subprocess


class Callgrind:
    def __init__(self, workdir):
        self.outdir = os.path.join(workdir, "callgrind")
        os.makedirs(self.outdir, exist_ok=True)

    def wrap(self, label, argv):
        return ["valgrind", "--tool=callgrind", "--quiet",
                f"--callgrind-out-file={self.outdir}/callgrind.out.{label}"] + argv

    def attach(self, procs, path):
        pass

    def detach(self, procs):
        pass

    def report(self, destination):
        """Writes <destination>/<label>.txt: functions by self cost, then by inclusive cost."""
        os.makedirs(destination, exist_ok=True)
        for out in sorted(glob.glob(os.path.join(self.outdir, "callgrind.out.*"))):
            label = out.rsplit(".", 1)[1]
            target = os.path.join(destination, f"{label}.txt")
            with open(target, "w") as f:
                for extra in ([], ["--inclusive=yes"]):
                    r = subprocess.run(["callgrind_annotate", "--threshold=99"] + extra + [out],
                                       capture_output=True, text=True)
                    f.write(r.stdout)
            os.replace(out, os.path.join(destination, f"callgrind.out.{label}"))
            print(f"profile of {label}: {target}")


class Perf:
    def __init__(self, workdir):
        self.data = os.path.join(workdir, "perf.data")
        self.proc = None

    def wrap(self, label, argv):
        return argv

    def attach(self, procs, path):
        pids = ",".join(str(pid) for pid in path.relays.values())
        self.proc = procs.start("perf", ["perf", "record", "-q", "-e", "cpu-clock", "-g", "-p", pids, "-o", self.data])

    def detach(self, procs):
        if self.proc:
            procs.stop(self.proc, grace=60)   # perf writes its data on SIGTERM
            self.proc = None

    def report(self, destination):
        """Writes <destination>/perf.txt: time by process and library, then by process and
        function (self time)."""
        os.makedirs(destination, exist_ok=True)
        target = os.path.join(destination, "perf.txt")
        with open(target, "w") as f:
            for sort in ("pid,dso", "pid,dso,symbol"):
                r = subprocess.run(["perf", "report", "-i", self.data, "--stdio", "--no-children", "-g", "none",
                                    "--sort", sort, "--percent-limit", "0.3"], capture_output=True, text=True)
                for line in r.stdout.splitlines():
                    if line.strip() and not line.startswith("#"):
                        f.write(re.sub(r"\s+-\s+-\s*$", "", line.rstrip()) + "\n")
                f.write("\n")
        os.replace(self.data, os.path.join(destination, "perf.data"))
        print(f"perf profile: {target}")
