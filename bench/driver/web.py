"""The HTTP workload: short requests, a new connection for each, from ApacheBench (`ab`,
apache2-utils) through a path to python3's threaded HTTP server (bench/http_server.py,
listening queue 1024) serving one 10 KiB file, at several concurrencies. What a web
application or an API behind a relay sees when many clients come at once: each request
pays the path's connection set-up, and a burst of connections must all be taken in."""
import os
import re
import subprocess
import sys
import time
import urllib.request

from . import procfs
from .workloads import WorkloadError

BEGIN, END = "<!-- bench-http:begin -->", "<!-- bench-http:end -->"
OURS = "tarnwick"
RATIO_TO = ("direct", "ssh-L")
PAGE, PAGE_BYTES = "page.bin", 10 * 1024
CONCURRENCY = (1, 10, 50)
SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "http_server.py")


def start_server(procs, workdir):
    """Starts the HTTP server on a directory holding the page; returns its port."""
    root = os.path.join(workdir, "http-root")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, PAGE), "wb") as f:
        f.write(bytes(i * 7 % 251 for i in range(PAGE_BYTES)))
    server = procs.start("http-server", [sys.executable, "-u", SERVER, root], stdout=subprocess.PIPE)
    line = server.stdout.readline().decode()
    if not line.startswith("PORT "):
        raise SystemExit("bench: the HTTP server did not start (run with --keep to see its log)")
    return int(line.split()[1])


def probe(port, timeout=30.0):
    """One whole page through the path."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/{PAGE}", timeout=5) as reply:
                if len(reply.read()) == PAGE_BYTES:
                    return
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise WorkloadError(f"no page through port {port} within {timeout:.0f} s")
        time.sleep(0.2)


def ab(port, concurrency, requests, workdir):
    """One ab run; requests per second, p50, p99 and the longest request (ms, from ab's
    percentile file) and failed requests (ab's failures, non-2xx answers and
    requests never completed)."""
    csv = os.path.join(workdir, f"ab-{port}-{concurrency}.csv")
    argv = ["ab", "-q", "-r", "-s", "60", "-n", str(requests), "-c", str(concurrency), "-e", csv,
            f"http://127.0.0.1:{port}/{PAGE}"]
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        raise WorkloadError(f"ab -c {concurrency}: no result within 900 s")
    out = done.stdout

    def number(pattern, default=None):
        m = re.search(pattern, out, re.MULTILINE)
        if m:
            return float(m.group(1))
        if default is None:
            raise WorkloadError(f"ab -c {concurrency} ended with {done.returncode}: "
                                f"{(done.stderr or out).strip().splitlines()[-1:]}")
        return default

    complete = number(r"^Complete requests:\s+(\d+)")
    failed = number(r"^Failed requests:\s+(\d+)") + number(r"^Non-2xx responses:\s+(\d+)", 0)
    percent = {}
    with open(csv) as f:
        for line in f.readlines()[1:]:
            p, ms = line.split(",")
            percent[int(float(p))] = float(ms)
    return {
        "rps": number(r"^Requests per second:\s+([\d.]+)"),
        "p50": percent[50],
        "p99": percent[99],
        "max": percent[100],
        "failed": int(failed + requests - complete),
    }


def _relay_cpu(path):
    return sum(procfs.tree_cpu_seconds(pid) for pid in path.relays.values())


def measure(path, requests, workdir):
    """Every concurrency through the path's first entry port, with the CPU time its relay
    processes spent per request (none for the direct path)."""
    port = path.entry_ports[0]
    probe(port)
    figures = {}
    for c in CONCURRENCY:
        before = _relay_cpu(path)
        figures[c] = ab(port, c, requests, workdir)
        figures[c]["cpu_ms"] = (_relay_cpu(path) - before) * 1000 / requests if path.relays else None
    return figures


ROWS = [
    ("rps", "requests/s", "{:.0f}"),
    ("latency", "p50 / p99 / max, ms", None),
    ("failed", "failed requests", "{:.0f}"),
    ("cpu_ms", "relay CPU ms per request", "{:.2f}"),
]


def _cell(f, metric, fmt):
    if f is None:
        return "–"
    if metric == "latency":
        return f"{f['p50']:.1f} / {f['p99']:.1f} / {f['max']:.0f}"
    return "–" if f[metric] is None else fmt.format(f[metric])


def table(paths, figures):
    keys = [p.key for p in paths]
    ratio_keys = [k for k in RATIO_TO if k in keys and OURS in keys]
    titles = {p.key: p.title for p in paths}
    head = ["concurrency", "metric"] + [titles[k] for k in keys] + [f"ours ÷ {titles[k]}" for k in ratio_keys]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for c in CONCURRENCY:
        for metric, label, fmt in ROWS:
            cells = [_cell(figures.get(k, {}).get(c), metric, fmt) for k in keys]
            ratios = []
            for k in ratio_keys:
                ours, other = figures.get(OURS, {}).get(c), figures.get(k, {}).get(c)
                ok = metric == "rps" and ours and other and other["rps"]
                ratios.append(f"{ours['rps'] / other['rps']:.2f}×" if ok else "")
            lines.append("| " + " | ".join([str(c), label] + cells + ratios) + " |")
    return "\n".join(lines)


def targets(figures):
    """The goals for our relay, each with its verdict."""
    ours, direct, ssh = figures.get(OURS, {}), figures.get("direct", {}), figures.get("ssh-L", {})
    out = []

    def check(text, ok):
        out.append(f"- {'met' if ok else '**missed**'}: {text}")

    if 50 in ours:
        o = ours[50]
        check(f"concurrency 50: no failed request ({o['failed']})", o["failed"] == 0)
        check(f"concurrency 50: longest request ≤ 1 s ({o['max']:.0f} ms)", o["max"] <= 1000)
        check(f"concurrency 50: p99 ≤ 250 ms ({o['p99']:.1f} ms)", o["p99"] <= 250)
        if 50 in direct:
            check(f"concurrency 50: requests/s ≥ 0.5× direct ({o['rps'] / direct[50]['rps']:.2f}×)",
                  o["rps"] >= 0.5 * direct[50]["rps"])
        if 50 in ssh:
            check(f"concurrency 50: requests/s ≥ ssh -L's ({o['rps']:.0f} vs {ssh[50]['rps']:.0f})",
                  o["rps"] >= ssh[50]["rps"])
    if 1 in ours and 1 in direct:
        check(f"concurrency 1: requests/s ≥ 0.7× direct ({ours[1]['rps'] / direct[1]['rps']:.2f}×)",
              ours[1]["rps"] >= 0.7 * direct[1]["rps"])
    return out


def section(command, info, load_before, load_after, paths, figures, requests, problems):
    parts = [
        f"Run `{command}` on {info['date']}: {info['nproc']} cores ({info['cpu']}), Linux {info['kernel']}, "
        f"{info['ab']}. Load average before/after this workload: {load_before} / {load_after}.",
        "",
        f"`ab -n {requests} -c C` (a new connection per request) fetching a {PAGE_BYTES // 1024} KiB file from "
        "python3's ThreadingHTTPServer (listening queue 1024) through each path. Latency is ab's time per "
        "request, from its connect to the last byte (p50, p99 and the longest, from ab's percentile file). "
        "Failed: ab's failed requests, answers other than 2xx and requests never completed. Relay CPU: user + "
        "system time of the path's relay processes (and their reaped children) during the run, divided by "
        "its requests.",
        "",
        table(paths, figures),
    ]
    goals = targets(figures)
    if goals:
        parts += ["", "Goals for our relay:"] + goals
    if problems:
        parts += ["", "Problems in this run:"] + [f"- {p}" for p in problems]
    return "\n".join(parts)


def ab_version():
    try:
        r = subprocess.run(["ab", "-V"], capture_output=True, text=True, timeout=10)
        m = re.search(r"Version (\S+)", r.stdout)
        return f"ApacheBench {m.group(1)}" if m else "ApacheBench"
    except (OSError, subprocess.TimeoutExpired):
        return "ApacheBench (not found)"
