"""The workloads, run through one path with the client tool; each returns its figures
as a dict of metric -> value. Figures of relay processes are keyed by the path's labels."""
import json
import select
import subprocess
import time

from . import procfs

MIB = 1 << 20
GIB = 1 << 30


class WorkloadError(RuntimeError):
    pass


def _result(text, what):
    lines = [line for line in text.splitlines() if line.startswith("{")]
    if not lines:
        raise WorkloadError(f"{what}: the client printed no result")
    return json.loads(lines[-1])


def run_client(tools, args, timeout):
    what = args[0]
    try:
        done = subprocess.run([tools.client] + args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        raise WorkloadError(f"{what}: no result within {timeout:.0f} s")
    result = _result(done.stdout, what)
    if done.stderr.strip():
        result["stderr"] = done.stderr.strip()
    return result


def probe(tools, path, timeout=30.0):
    """One echoed byte through every entry port: the whole path works."""
    deadline = time.monotonic() + timeout
    for port in path.entry_ports:
        while True:
            result = run_client(tools, ["setup", "--port", str(port), "--count", "1"], timeout)
            if result.get("ok"):
                break
            if time.monotonic() > deadline:
                raise WorkloadError(f"{path.key}: no echo through port {port} within {timeout:.0f} s")
            time.sleep(0.2)


def _cpu(path):
    return {label: procfs.tree_cpu_seconds(pid) for label, pid in path.relays.items()}


def bulk(tools, path, size):
    """One transfer each way; CPU time of each relay process per GiB relayed."""
    figures, cpu_before = {}, _cpu(path)
    for direction in ("up", "down"):
        r = run_client(tools, ["bulk", "--port", str(path.entry_ports[0]), "--direction", direction,
                               "--bytes", str(size)], timeout=600)
        if not r.get("ok"):
            raise WorkloadError(f"bulk {direction}: {r.get('error', 'failed')}")
        figures[f"bulk_{direction}"] = size / MIB / r["seconds"]
    cpu_after = _cpu(path)
    relayed = 2 * size / GIB
    figures["cpu"] = {label: (cpu_after[label] - cpu_before[label]) / relayed for label in path.relays}
    return figures


def setup(tools, path, count):
    r = run_client(tools, ["setup", "--port", str(path.entry_ports[0]), "--count", str(count)], timeout=600)
    if r["failures"]:
        raise WorkloadError(f"set-up: {r['failures']} of {count} sessions failed")
    return {"setup_median": r["median_ms"], "setup_p99": r["p99_ms"]}


def _read_line(proc, timeout, what):
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    line = proc.stdout.readline() if ready else ""
    if not line:
        raise WorkloadError(f"{what}: no answer within {timeout:.0f} s")
    return json.loads(line)


def concurrent(tools, path, sessions, size):
    """Open `sessions` sessions, then move `size` both ways on each. The relays' peak
    resident memory is read while every session is still open, after the transfer."""
    for pid in path.relays.values():
        procfs.reset_peak(pid)
    idle = {label: procfs.tree_status_kib(pid, "VmRSS") for label, pid in path.relays.items()}
    argv = [tools.client, "concurrent", "--ports", ",".join(map(str, path.entry_ports)), "--sessions", str(sessions),
            "--bytes", str(size), "--pace", str(path.pace), "--hold"]
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        opened = _read_line(proc, 240, "concurrent open")
        established_rss = {label: procfs.tree_status_kib(pid, "VmRSS") for label, pid in path.relays.items()}
        proc.stdin.write("\n")
        proc.stdin.flush()
        r = _read_line(proc, 360, "concurrent transfer")
        peak = {label: procfs.tree_status_kib(pid, "VmHWM") for label, pid in path.relays.items()}
        proc.stdin.write("\n")
        proc.stdin.flush()
        proc.wait(60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    failures = r["open_failures"] + r["transfer_failures"] + r["corrupt"]
    moved = 2 * r["verified"] * size
    return {
        "conc_open": opened["open_seconds"],
        "conc_transfer": r["transfer_seconds"],
        "conc_rate": moved / MIB / r["transfer_seconds"] if r["transfer_seconds"] > 0 else 0.0,
        "conc_failures": failures,
        "conc_corrupt": r["corrupt"],
        "hwm": peak,
        "rss_per_session": {label: (peak[label] - idle[label]) / sessions for label in path.relays},
        "rss_established_per_session": {label: (established_rss[label] - idle[label]) / sessions
                                        for label in path.relays},
    }


def stall(tools, path, sessions, seconds, warmup):
    """Throughput of `sessions` readers without and then with one more, stuck session."""
    figures = {}
    for stalled in (False, True):
        args = ["stall", "--ports", ",".join(map(str, path.entry_ports)), "--sessions", str(sessions),
                "--seconds", str(seconds), "--warmup", str(warmup)] + (["--stalled"] if stalled else [])
        r = run_client(tools, args, timeout=120 + seconds)
        if not r.get("ok"):
            raise WorkloadError(f"stall (stalled={stalled}): {r.get('error', 'a reader broke off or saw bad bytes')}")
        figures["stall_with" if stalled else "stall_free"] = r["mib_per_s"]
        figures["stall_slowest_with" if stalled else "stall_slowest_free"] = r["slowest_mib_per_s"]
    figures["stall_ratio"] = figures["stall_with"] / figures["stall_free"] if figures["stall_free"] else 0.0
    return figures
