#!/usr/bin/env python3
"""The relay benchmark: the same workloads over a direct connection, a chain of three
socat forwarders, Tarnwick (consumer agent, Center, provider agent) and OpenSSH -L and
-R forwarding, on loopback, in one run. Two parts: the relay workloads against the load
server, and the HTTP workload (ab against python3's HTTP server). Prints a table for
each and writes it into docs/performance.md (a quick run writes beside its build instead).

Every process it starts is stopped at the end, also on failure or Ctrl+C; every port
is chosen by the system."""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import launcher, paths, profile, report, web, workloads  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20

FULL = {"bulk": 1024 * MIB, "setup": 200, "sessions": 1000, "session_bytes": MIB,
        "stall_sessions": 4, "stall_seconds": 3.0, "stall_warmup": 0.5, "http_requests": 1000}
QUICK = {"bulk": 128 * MIB, "setup": 50, "sessions": 100, "session_bytes": 256 << 10,
         "stall_sessions": 4, "stall_seconds": 1.0, "stall_warmup": 0.3, "http_requests": 200}
ALL_PATHS = ["direct", "socat", "tarnwick", "tarnwick-tls", "openssh"]
PARTS = ["relay", "http"]


class Tools:
    def __init__(self, build):
        bindir = os.path.join(build, "bin")
        self.server = os.path.join(bindir, "tw-bench-server")
        self.client = os.path.join(bindir, "tw-bench-client")
        self.agent = os.path.join(bindir, "tarnwick")
        self.center = os.path.join(bindir, "tarnwick-center")
        missing = [p for p in (self.server, self.client, self.agent, self.center) if not os.access(p, os.X_OK)]
        if missing:
            raise SystemExit(f"bench: not built: {', '.join(missing)} (run `make bench`)")


def interrupt(signo, frame):
    raise KeyboardInterrupt


def say(text):
    print(text, file=sys.stderr, flush=True)


def start_server(base, tools):
    server = base.start("server", [tools.server], stdout=subprocess.PIPE)
    line = server.stdout.readline().decode()
    if not line.startswith("PORT "):
        raise SystemExit("bench: the load server did not start (run with --keep to see its log)")
    return int(line.split()[1])


def measure(tools, path, sizes, problems):
    """Every relay workload through one path; a failing workload is reported and the rest go on."""
    figures = {}
    steps = [
        ("bulk", lambda: workloads.bulk(tools, path, sizes["bulk"])),
        ("set-up", lambda: workloads.setup(tools, path, sizes["setup"])),
        ("concurrent", lambda: workloads.concurrent(tools, path, sizes["sessions"], sizes["session_bytes"])),
        ("stall", lambda: workloads.stall(tools, path, sizes["stall_sessions"], sizes["stall_seconds"],
                                          sizes["stall_warmup"])),
    ]
    try:
        workloads.probe(tools, path)
    except workloads.WorkloadError as e:
        problems.append(f"{path.title}: {e}")
        return figures
    for name, step in steps:
        say(f"[{path.key}] {name} …")
        try:
            figures.update(step())
        except workloads.WorkloadError as e:
            problems.append(f"{path.title}: {e}")
            say(f"[{path.key}] {name} failed: {e}")
    return figures


def measure_http(path, sizes, problems, workdir):
    """The HTTP workload through one path; a failure is reported."""
    say(f"[{path.key}] http …")
    try:
        return web.measure(path, sizes["http_requests"], workdir)
    except (workloads.WorkloadError, OSError) as e:
        problems.append(f"{path.title}: http: {e}")
        say(f"[{path.key}] http failed: {e}")
        return {}


def path_starters(key, procs, tools, server_port, workdir, wrap):
    """Functions that each start one path into a ProcessSet of its own; what the paths
    share (sshd) is started into `procs`."""
    if key == "direct":
        return [lambda own: paths.direct(server_port)]
    if key == "socat":
        return [lambda own: paths.socat_chain(own, server_port)]
    if key == "tarnwick":
        return [lambda own: paths.tarnwick(own, tools, server_port, workdir, wrap=wrap)]
    if key == "tarnwick-tls":
        return [lambda own: paths.tarnwick(own, tools, server_port, workdir, wrap=wrap, tls=True)]
    if key == "openssh":
        ssh = paths.OpenSsh(procs, workdir)
        return [lambda own: ssh.local_forward(own, server_port), lambda own: ssh.remote_forward(own, server_port)]
    raise SystemExit(f"bench: unknown path '{key}'")


def started(key, start, problems):
    """What start() returns, or None when it failed (the failure is reported)."""
    try:
        return start()
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        problems.append(f"{key}: could not start: {e}")
        say(f"[{key}] could not start: {e}")
        return None


def run_paths(keys, tools, server_port, workdir, sizes, profiler, problems, measure_path=measure):
    """Starts each path in turn, measures it with measure_path and stops it again."""
    wrap = profiler.wrap if profiler else (lambda label, argv: argv)
    figures, measured = {}, []
    for key in keys:
        if key == "openssh" and not paths.openssh_available():
            problems.append("OpenSSH paths skipped: they need root, /usr/sbin/sshd, ssh and ssh-keygen")
            continue
        with launcher.ProcessSet(workdir) as shared:
            starters = started(key, lambda: path_starters(key, shared, tools, server_port, workdir, wrap), problems)
            for start in starters or []:
                with launcher.ProcessSet(workdir) as procs:
                    path = started(key, lambda: start(procs), problems)
                    if not path:
                        continue
                    say(f"[{path.key}] entry ports {path.entry_ports}")
                    if profiler:
                        profiler.attach(procs, path)
                    figures[path.key] = measure_path(tools, path, sizes, problems)
                    if profiler:
                        profiler.detach(procs)
                    measured.append(path)
    return figures, measured


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(REPO, "build-bench"), help="build directory (release)")
    ap.add_argument("--quick", action="store_true", help="small sizes, for development")
    ap.add_argument("--paths", help="comma list of: " + ", ".join(ALL_PATHS) + " (default: all; with --profile: tarnwick)")
    ap.add_argument("--parts", default=",".join(PARTS),
                    help="comma list of: relay (the load server's workloads), http (ab against an HTTP server)")
    ap.add_argument("--doc", help="where the table goes (default docs/performance.md; a quick run: its build dir)")
    ap.add_argument("--command", help="the command to name in the document")
    ap.add_argument("--profile", choices=["callgrind", "perf"],
                    help="run only our path (or the one of --paths), with the agents and the Center under the "
                         "profiler (callgrind: quick sizes); results in <build>/profile")
    ap.add_argument("--keep", action="store_true", help="keep the work directory (settings, logs)")
    return ap.parse_args()


def main():
    args = parse_args()
    tools = Tools(args.build)
    sizes = QUICK if args.quick or args.profile == "callgrind" else FULL
    keys = (args.paths or ("tarnwick" if args.profile else ",".join(ALL_PATHS))).split(",")
    command = args.command or "python3 bench/run.py " + " ".join(sys.argv[1:])
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))   # for the relays started below, too
    # SIGTERM and SIGHUP end the run like Ctrl+C: through the clean-up below.
    for signo in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signo, interrupt)

    workdir = tempfile.mkdtemp(prefix="tarnwick-bench-")
    profiler = None
    if args.profile:
        profiler = {"callgrind": profile.Callgrind, "perf": profile.Perf}[args.profile](workdir)
    parts = args.parts.split(",")
    unknown = set(parts) - set(PARTS)
    if unknown:
        raise SystemExit(f"bench: unknown part {', '.join(sorted(unknown))}")
    info = report.machine()
    info["ab"] = web.ab_version()
    problems, http_problems = [], []
    sections = []   # (body, begin, end) for the document
    try:
        with launcher.ProcessSet(workdir) as base:
            if "relay" in parts:
                load_before = report.loadavg()
                server_port = start_server(base, tools)
                figures, measured = run_paths(keys, tools, server_port, workdir, sizes, profiler, problems)
                report.derive(figures)
                sections.append((report.section(command, info, load_before, report.loadavg(), measured, figures,
                                                 sizes, problems), report.BEGIN, report.END))
            if "http" in parts:
                load_before = report.loadavg()
                http_port = web.start_server(base, workdir)
                figures, measured = run_paths(keys, tools, http_port, workdir, sizes, profiler, http_problems,
                                              measure_path=lambda _, path, sizes, problems:
                                              measure_http(path, sizes, problems, workdir))
                sections.append((web.section(command, info, load_before, report.loadavg(), measured, figures,
                                             sizes["http_requests"], http_problems), web.BEGIN, web.END))
    except KeyboardInterrupt:
        say("bench: interrupted; every process it started has been stopped")
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
        return 130
    finally:
        if args.keep:
            say(f"bench: work directory kept: {workdir}")

    if profiler:
        profiler.report(os.path.join(args.build, "profile"))
    doc = args.doc or (os.path.join(args.build, "performance-quick.md") if sizes is QUICK
                       else os.path.join(REPO, "docs", "performance.md"))
    for body, begin, end in sections:
        print(body + "\n")
        if not args.profile:
            report.write(doc, body, begin, end)
    if sections and not args.profile:
        say(f"bench: tables written to {doc}")
    if not args.keep:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if problems or http_problems else 0


if __name__ == "__main__":
    sys.exit(main())
