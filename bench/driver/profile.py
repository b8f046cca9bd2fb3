"""Profiling our relay processes with callgrind: each runs under valgrind for the quick
workloads, and its output is summarised with callgrind_annotate when it has ended."""
import glob
import os
import subprocess


class Callgrind:
    def __init__(self, workdir):
        self.outdir = os.path.join(workdir, "callgrind")
        os.makedirs(self.outdir, exist_ok=True)

    def wrap(self, label, argv):
        return ["valgrind", "--tool=callgrind", "--quiet",
                f"--callgrind-out-file={self.outdir}/callgrind.out.{label}"] + argv

    def report(self, destination):
        """Writes <destination>/<label>.txt (functions by inclusive and by self cost)."""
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
