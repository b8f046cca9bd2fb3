#!/usr/bin/env python3
"""The Center capacity benchmark: for each number of agents, a fresh tarnwick-center and
one tw-bench-center process driving that many fake agents over real sockets (see
bench/CenterRun.cpp for the phases). Prints the tables and writes them into
docs/performance.md between the center-bench markers (a quick run writes beside its
build instead).

Every process it starts is stopped at the end, also on failure or Ctrl+C; every port is
chosen by the system."""
import argparse
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import launcher, paths, procfs, report  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN, END = "<!-- center-bench:begin -->", "<!-- center-bench:end -->"
FULL = {"agents": [1000, 2000, 5000], "sessions": 500, "churn": 100, "churn_seconds": 10.0, "limit": 60.0}
QUICK = {"agents": [200, 500], "sessions": 50, "churn": 20, "churn_seconds": 3.0, "limit": 20.0}
MIB = 1 << 20


def say(text):
    print(text, file=sys.stderr, flush=True)


def interrupt(signo, frame):
    raise KeyboardInterrupt


def run_one(build, center, center_args, workdir, agents, sizes):
    """A fresh Center for `agents` fake agents; the phases' JSON lines, by phase."""
    with launcher.ProcessSet(workdir) as procs:
        log = procs.log_path(f"center-{agents}")
        argv = [center, "--listen", "127.0.0.1:0", "--max-agents", str(agents + 100)] + center_args
        proc = procs.start(f"center-{agents}", argv)
        port = paths.wait_for_log(log, r"listening on 127\.0\.0\.1:(\d+)", lambda: proc.poll() is None,
                                  "tarnwick-center")
        idle = {"rss_kib": procfs.status_kib(proc.pid, "VmRSS"), "fds": len(os.listdir(f"/proc/{proc.pid}/fd"))}
        driver = [os.path.join(build, "bin", "tw-bench-center"), "--port", str(port), "--pid", str(proc.pid),
                  "--agents", str(agents), "--limit", str(sizes["limit"]), "--sessions", str(sizes["sessions"]),
                  "--churn", str(sizes["churn"]), "--churn-seconds", str(sizes["churn_seconds"])]
        out = subprocess.run(driver, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, check=False,
                             timeout=sizes["limit"] * 6 + sizes["churn_seconds"] * 2 + 120)
        phases = {"idle": idle}
        for line in out.stdout.decode().splitlines():
            if line.startswith("{"):
                record = json.loads(line)
                phases[record["phase"]] = record
        if proc.poll() is not None:
            phases["center_exit"] = proc.returncode
        with open(log, "rb") as f:
            phases["log_lines"] = sum(1 for _ in f)
        return phases


def seconds_text(p):
    return f"{p['complete_seconds']:.2f} s" if p["ok"] else f"not within {p['limit']:.0f} s"


def list_rows(results, sizes):
    rows = ["| agents | phase | until every agent holds a complete list | bytes the Center sent | frames | "
            "ServiceList frames (per agent) | Center CPU s | Center peak RSS | agents dropped / refused |",
            "|---|---|---|---|---|---|---|---|---|"]
    for agents, phases in results.items():
        for key, title in (("register", "all register at once"), ("reconnect", "all drop and reconnect at once")):
            p = phases.get(key)
            if not p:
                rows.append(f"| {agents} | {title} | (no result) | | | | | | |")
                continue
            p["limit"] = sizes["limit"]
            rows.append(
                f"| {agents} | {title} | {seconds_text(p)} | {p['center_bytes'] / MIB:,.1f} MiB | "
                f"{p['center_frames']:,} | {p['center_lists']:,} ({p['center_lists'] / agents:.1f}) | "
                f"{p['center_cpu_s']:.2f} | {p['center_peak_rss_kib'] / 1024:.1f} MiB | "
                f"{p['dropped']} / {p['refused']} |")
    return rows


def churn_rows(results, sizes):
    rows = [f"| agents | sessions | relay MiB/s, quiet | relay MiB/s, {sizes['churn']} agents leaving and "
            "returning every second | churn ÷ quiet | sessions broken | Center CPU s during churn | "
            "Center peak RSS during churn |",
            "|---|---|---|---|---|---|---|---|"]
    for agents, phases in results.items():
        p = phases.get("churn")
        if not p or "ratio" not in p:
            rows.append(f"| {agents} | {p.get('sessions', 0) if p else 0} | {p.get('error', 'no result') if p else 'no result'}"
                        " | | | | | |")
            continue
        rows.append(f"| {agents} | {p['sessions']} | {p['quiet_mib_per_s']:.0f} | {p['churn_mib_per_s']:.0f} | "
                    f"{p['ratio']:.2f} | {p['sessions_broken']} | {p['center_cpu_s']:.2f} | "
                    f"{p['center_peak_rss_kib'] / 1024:.1f} MiB |")
    return rows


def resource_rows(results):
    rows = ["| agents | Center at rest: RSS, descriptors | with the agents registered: RSS (per agent), descriptors "
            "| with 500 sessions open as well: descriptors |",
            "|---|---|---|---|"]
    for agents, phases in results.items():
        idle, reg, churn = phases.get("idle"), phases.get("register"), phases.get("churn", {})
        if not idle or not reg:
            continue
        per_agent = (reg["center_rss_after_kib"] - idle["rss_kib"]) / agents
        rows.append(f"| {agents} | {idle['rss_kib'] / 1024:.1f} MiB, {idle['fds']} | "
                    f"{reg['center_rss_after_kib'] / 1024:.1f} MiB ({per_agent:.2f} KiB), {reg['center_fds_after']} | "
                    f"{churn.get('center_fds_with_sessions', '–')} |")
    return rows


def goals(results):
    lines = []
    largest = max(results) if results else None
    if largest is not None:
        for key, title in (("register", "register at once"), ("reconnect", "reconnect at once")):
            p = results[largest].get(key)
            if not p:
                continue
            checks = [
                (p["ok"] and p["complete_seconds"] <= 5.0, f"{largest} agents {title}: every list complete within 5 s "
                 f"({seconds_text(p)})"),
                (p["center_lists"] / largest <= 3.0, f"{largest} agents {title}: at most 3 lists per agent on "
                 f"average ({p['center_lists'] / largest:.1f})"),
                (p["dropped"] == 0, f"{largest} agents {title}: none dropped ({p['dropped']})"),
                (p["center_peak_rss_kib"] <= 100 * 1024, f"{largest} agents {title}: Center peak RSS ≤ 100 MiB "
                 f"({p['center_peak_rss_kib'] / 1024:.1f} MiB)"),
            ]
            lines += [f"- {'met' if ok else '**missed**'}: {text}" for ok, text in checks]
    for agents, phases in results.items():
        p = phases.get("churn")
        if p and "ratio" in p:
            ok = p["ratio"] >= 0.8
            lines.append(f"- {'met' if ok else '**missed**'}: churn costs live sessions ≤ 20 % of their throughput, "
                         f"{agents} agents ({p['ratio']:.2f} of the quiet rate)")
    return lines


def section(command, info, load_before, load_after, results, sizes, center, center_args):
    parts = [
        f"Run `{command}` on {info['date']}: {info['nproc']} cores ({info['cpu']}), Linux {info['kernel']}. "
        f"Load average before/after: {load_before} / {load_after} (other work on the machine makes the figures "
        "noisy). Center: `" + " ".join([os.path.relpath(center, REPO), "--listen 127.0.0.1:0 --max-agents N+100"]
                                       + center_args) + "`.",
        "",
        f"One process drives the fake agents; each phase ends once every agent holds a complete list and no "
        f"list has arrived for a second, or after {sizes['limit']:.0f} s. Bytes and frames are what the agents "
        "received from the Center in the phase; CPU and peak RSS are the Center's (`/proc`, VmHWM reset at the "
        "start of each phase).",
        "",
    ] + list_rows(results, sizes) + [""] + churn_rows(results, sizes) + [""] + resource_rows(results) + \
        ["", "Targets:"] + goals(results)
    return "\n".join(parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(REPO, "build-bench"), help="build directory (release)")
    ap.add_argument("--center", help="the tarnwick-center to measure (default: the build's)")
    ap.add_argument("--agents", help="comma list of agent counts (default 1000,2000,5000)")
    ap.add_argument("--center-args", default="", help="more options for the Center, e.g. \"--list-delay 0.1\"")
    ap.add_argument("--quick", action="store_true", help="small sizes, for development")
    ap.add_argument("--doc", help="where the tables go (default docs/performance.md; a quick run: its build dir)")
    ap.add_argument("--command", help="the command to name in the document")
    ap.add_argument("--keep", action="store_true", help="keep the work directory (the Center's logs)")
    args = ap.parse_args()
    sizes = dict(QUICK if args.quick else FULL)
    if args.agents:
        sizes["agents"] = [int(x) for x in args.agents.split(",")]
    center = os.path.abspath(args.center or os.path.join(args.build, "bin", "tarnwick-center"))
    for tool in (center, os.path.join(args.build, "bin", "tw-bench-center")):
        if not os.access(tool, os.X_OK):
            raise SystemExit(f"bench-center: not built: {tool} (run `make bench-center`)")
    command = args.command or "python3 bench/center.py " + " ".join(sys.argv[1:])
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))   # the Center and the agents need thousands
    for signo in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signo, interrupt)

    workdir = tempfile.mkdtemp(prefix="tarnwick-center-bench-")
    load_before, info = report.loadavg(), report.machine()
    results = {}
    try:
        for agents in sizes["agents"]:
            say(f"[center] {agents} agents …")
            results[agents] = run_one(args.build, center, args.center_args.split(), workdir, agents, sizes)
            say(f"[center] {agents} agents: {json.dumps(results[agents])}")
    except KeyboardInterrupt:
        say("bench-center: interrupted; every process it started has been stopped")
        return 130
    finally:
        if args.keep:
            say(f"bench-center: work directory kept: {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    body = section(command, info, load_before, report.loadavg(), results, sizes, center, args.center_args.split())
    print(body)
    doc = args.doc or (os.path.join(args.build, "performance-center-quick.md") if args.quick
                       else os.path.join(REPO, "docs", "performance.md"))
    report.write(doc, body, BEGIN, END)
    say(f"bench-center: tables written to {doc}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
