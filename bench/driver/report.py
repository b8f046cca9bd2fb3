"""The benchmark's table and its place in docs/performance.md."""
import datetime
import os
import platform
import re
import subprocess

BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"
OURS = "tarnwick"
RATIO_TO = ("direct", "socat", "ssh-L", "ssh-R")
NO_RATIO = {"conc_failures", "stall_ratio"}   # counts and ratios already

# (metric, row label, format); numeric rows also get ratios ours ÷ other.
ROWS = [
    ("bulk_up", "bulk client→server, MiB/s", "{:.0f}"),
    ("bulk_down", "bulk server→client, MiB/s", "{:.0f}"),
    ("cpu_total", "relay CPU s per GiB relayed (all relay processes)", "{:.2f}"),
    ("cpu", "  … per relay process", "per:cpu"),
    ("setup_median", "session set-up median, ms", "{:.2f}"),
    ("setup_p99", "session set-up p99, ms", "{:.2f}"),
    ("conc_open", "{sessions} sessions: time to open all, s", "{:.2f}"),
    ("conc_transfer", "{sessions} sessions: transfer once open, s", "{:.2f}"),
    ("conc_rate", "{sessions} sessions: MiB/s both ways together", "{:.0f}"),
    ("conc_failures", "{sessions} sessions: failed or corrupt", "{:.0f}"),
    ("rss_max", "peak RSS per open session, KiB (largest relay process)", "{:.0f}"),
    ("rss_per_session", "  … per relay process", "per:KiB"),
    ("hwm", "  peak RSS (VmHWM) per relay process, MiB", "per:MiB"),
    ("stall_free", "{stall} readers, none stalled: MiB/s", "{:.0f}"),
    ("stall_with", "{stall} readers + 1 stalled session: MiB/s", "{:.0f}"),
    ("stall_ratio", "  with stall ÷ without", "{:.2f}"),
]


def derive(figures):
    """Adds the summary figures that rows need."""
    for f in figures.values():
        if f.get("cpu"):
            f["cpu_total"] = sum(f["cpu"].values())
        if f.get("rss_per_session"):
            f["rss_max"] = max(f["rss_per_session"].values())


# Per-process cells: (scale, decimals) by unit.
PER_PROCESS = {"cpu": (1.0, 2), "KiB": (1.0, 0), "MiB": (1 / 1024, 0)}


def _cell(value, fmt):
    if value is None or value == {}:
        return "–"
    if fmt.startswith("per:"):
        scale, digits = PER_PROCESS[fmt[4:]]
        return ", ".join(f"{label} {v * scale:.{digits}f}" for label, v in value.items())
    return fmt.format(value)


def _numeric(fmt):
    return not fmt.startswith("per:")


def table(paths, figures, sizes):
    keys = [p.key for p in paths]
    ratio_keys = [k for k in RATIO_TO if k in keys and OURS in keys]
    head = ["metric"] + [p.title for p in paths] + [f"ours ÷ {title_of(paths, k)}" for k in ratio_keys]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for metric, label, fmt in ROWS:
        label = label.format(sessions=sizes["sessions"], stall=sizes["stall_sessions"])
        cells = [_cell(figures.get(k, {}).get(metric), fmt) for k in keys]
        ratios = []
        for k in ratio_keys:
            ours, other = figures.get(OURS, {}).get(metric), figures.get(k, {}).get(metric)
            ok = _numeric(fmt) and isinstance(ours, (int, float)) and isinstance(other, (int, float)) and other
            ratios.append(f"{ours / other:.2f}×" if ok and metric not in NO_RATIO else "")
        lines.append("| " + " | ".join([label] + cells + ratios) + " |")
    return "\n".join(lines)


def title_of(paths, key):
    return next(p.title for p in paths if p.key == key)


def targets(figures):
    """The goals for our relay, each with its verdict; empty when a figure is missing."""
    ours = figures.get(OURS)
    if not ours:
        return []
    socat, ssh = figures.get("socat", {}), [figures[k] for k in ("ssh-L", "ssh-R") if k in figures]
    out = []

    def check(text, ok):
        out.append(f"- {'met' if ok else '**missed**'}: {text}")

    for d, name in (("bulk_up", "client→server"), ("bulk_down", "server→client")):
        if d in ours and d in socat:
            check(f"bulk {name} ≥ 1.0× the socat chain ({ours[d] / socat[d]:.2f}×)", ours[d] >= socat[d])
        if d in ours and ssh:
            best = max(s[d] for s in ssh)
            check(f"bulk {name} ≥ 3× the faster OpenSSH path ({ours[d] / best:.2f}×)", ours[d] >= 3 * best)
    for m, name in (("setup_median", "median"), ("setup_p99", "p99")):
        if m in ours and ssh:
            best = min(s[m] for s in ssh)
            check(f"session set-up {name} no higher than the faster OpenSSH path's "
                  f"({ours[m]:.2f} ms vs {best:.2f} ms)", ours[m] <= best)
    if "conc_failures" in ours:
        check(f"every concurrent session complete and intact ({ours['conc_failures']} failed or corrupt)",
              ours["conc_failures"] == 0)
    limits = {"consumer": 600, "provider": 600, "center": 300}
    for label, kib in ours.get("rss_per_session", {}).items():
        if label in limits:
            check(f"peak RSS per open session in the {label} ≤ {limits[label]} KiB ({kib:.0f} KiB)",
                  kib <= limits[label])
    if "stall_ratio" in ours:
        check(f"no stall spreads: throughput with one stalled session ≥ 0.8× without ({ours['stall_ratio']:.2f}×)",
              ours["stall_ratio"] >= 0.8)
    return out


def _first_line(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        return ((r.stdout or "") + (r.stderr or "")).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return {
        "nproc": os.cpu_count(),
        "cpu": model,
        "kernel": platform.release(),
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "socat": _socat_version(),
        "openssh": _first_line(["ssh", "-V"]),
    }


def _socat_version():
    try:
        r = subprocess.run(["socat", "-V"], capture_output=True, text=True, timeout=10)
        m = re.search(r"socat version (\S+)", r.stdout)
        return m.group(1) if m else "unknown"
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def section(command, info, load_before, load_after, paths, figures, sizes, problems):
    parts = [
        f"Run `{command}` on {info['date']}: {info['nproc']} cores ({info['cpu']}), Linux {info['kernel']}, "
        f"socat {info['socat']}, {info['openssh']}. Load average before/after: {load_before} / {load_after}"
        " (other work on the machine makes the figures noisy).",
        "",
        f"Sizes: bulk {sizes['bulk'] // (1 << 20)} MiB each way, checksummed at both ends; set-up over "
        f"{sizes['setup']} sessions one after another (connect to first echoed byte); {sizes['sessions']} "
        f"concurrent sessions of {sizes['session_bytes'] // 1024} KiB each way, every byte verified; "
        f"{sizes['stall_sessions']} streaming readers for {sizes['stall_seconds']} s. Ratios are ours ÷ the other "
        "path (above 1 is better for throughput, below 1 for times, memory and CPU).",
        "",
        table(paths, figures, sizes),
        "",
        "Paths:",
    ]
    parts += [f"- {p.title}: {p.note or 'client → server'}" for p in paths]
    goals = targets(figures)
    if goals:
        parts += ["", "Goals for our relay:"] + goals
    if problems:
        parts += ["", "Problems in this run:"] + [f"- {p}" for p in problems]
    return "\n".join(parts)


SKELETON = """# Relay performance

`make bench` measures Tarnwick's relay path against a direct connection, a chain of
three socat forwarders and OpenSSH port forwarding, on loopback, in one run. The
section between the markers below is rewritten by every run; the rest is written by hand.

{begin}
{end}
"""


def write(doc_path, body, begin=BEGIN, end=END):
    """Puts body between the markers begin and end (added at the end when missing)."""
    text = SKELETON.format(begin=BEGIN, end=END)
    if os.path.exists(doc_path):
        with open(doc_path, encoding="utf-8") as f:
            text = f.read()
    if begin not in text or end not in text:
        text = text.rstrip("\n") + "\n\n" + begin + "\n" + end + "\n"
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(doc_path, "w", encoding="utf-8") as f:
        f.write(head + begin + "\n" + body + "\n" + end + tail)
