"""The relay paths under test. Each start function launches what the path needs into a
ProcessSet and returns a Path: the ports a client connects to and the relay processes
whose CPU time and memory are measured (by label, in the order bytes pass them)."""
import getpass
import os
import re
import shutil
import subprocess
import time
from dataclasses import dataclass, field

from . import netcheck

START_TIMEOUT = 30.0


@dataclass
class Path:
    key: str                   # column key: direct, socat, tarnwick, ssh-L, ssh-R
    title: str                 # column header
    entry_ports: list          # where clients connect; sessions spread over all of them
    pace: int                  # sessions in set-up at once per entry port
    relays: dict = field(default_factory=dict)   # label -> pid
    note: str = ""


def direct(server_port):
    return Path("direct", "direct", [server_port], pace=32)


def socat_chain(procs, server_port, hops=3):
    """Three socat forwarders in a row, each forking per connection."""
    ports = netcheck.free_ports(hops)
    targets = ports[1:] + [server_port]
    relays = {}
    for i in reversed(range(hops)):
        argv = ["socat", "-b", "131072",
                f"TCP-LISTEN:{ports[i]},bind=127.0.0.1,reuseaddr,fork,backlog=1024",
                f"TCP:127.0.0.1:{targets[i]}"]
        proc = procs.start(f"socat{i + 1}", argv)
        netcheck.wait_listening([ports[i]], START_TIMEOUT, lambda: proc.poll() is None, f"socat hop {i + 1}")
        relays[f"socat{i + 1}"] = proc.pid
    relays = dict(sorted(relays.items()))
    return Path("socat", "socat ×3", [ports[0]], pace=32, relays=relays,
                note="three `socat -b 131072` forwarders, TCP-LISTEN fork → TCP")


def _write_ini(path, sections):
    with open(path, "w", encoding="utf-8") as f:
        for name, keys in sections:
            f.write(f"[{name}]\n")
            for key, value in keys.items():
                f.write(f"{key}={value}\n")
            f.write("\n")


def tarnwick(procs, tools, server_port, workdir, local_ports=8, wrap=lambda label, argv: argv):
    """Center, provider agent offering the server as services "bench0".."bench<n-1>", and a
    consumer agent with one ConnectService entry (local port) for each. Several services
    rather than several entries of one service, since the registry keeps one listening
    port per service. `wrap` may put a profiler in front of a program (label: consumer,
    center, provider)."""
    center_log = procs.log_path("center")
    center = procs.start("center", wrap("center", [tools.center, "--listen", "127.0.0.1:0"]))
    center_port = _wait_for_log(center_log, r"listening on 127\.0\.0\.1:(\d+)", lambda: center.poll() is None,
                                "tarnwick-center")
    entry = netcheck.free_ports(local_ports)
    services = [f"bench{i}" for i in range(local_ports)]
    agents = {}
    for role, node in (("provider", "bench-provider"), ("consumer", "bench-consumer")):
        settings = os.path.join(workdir, role)
        os.makedirs(settings, exist_ok=True)
        _write_ini(os.path.join(settings, "DuzizizEzezad.ore"), [
            ("SYSTEM", {"NODENAME": node, "HOSTNAME": "127.0.0.1", "PORT": center_port, "ONLINE": 1})])
        if role == "provider":
            items = [(f"ITEM{i}", {"SERVICENAME": name, "SERVICEPORT": server_port}) for i, name in enumerate(services)]
            _write_ini(os.path.join(settings, "PublicService.ini"), [("SYSTEM", {"COUNT": len(items)})] + items)
        else:
            items = [(f"ITEM{i}", {"NODENAME": "bench-provider", "SERVICENAME": name, "LOCALPORT": port})
                     for i, (name, port) in enumerate(zip(services, entry))]
            _write_ini(os.path.join(settings, "ConnectService.ini"), [("SYSTEM", {"COUNT": len(items)})] + items)
        argv = [tools.agent, "--headless", "--config-dir", settings, "--online"]
        agents[role] = procs.start(role, wrap(role, argv))
    consumer = agents["consumer"]
    netcheck.wait_listening(entry, START_TIMEOUT, lambda: all(p.poll() is None for p in agents.values()),
                            "consumer agent")
    relays = {"consumer": consumer.pid, "center": center.pid, "provider": agents["provider"].pid}
    return Path("tarnwick", "Tarnwick", entry, pace=4, relays=relays,
                note=f"client → consumer agent ({local_ports} local ports) → Center → provider agent → server")


def _wait_for_log(path, pattern, alive, what):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                match = re.search(pattern, f.read())
            if match:
                return int(match.group(1))
        except FileNotFoundError:
            pass
        if not alive():
            raise RuntimeError(f"{what} ended at start; see {path}")
        time.sleep(0.05)
    raise RuntimeError(f"{what} did not report its port; see {path}")


CIPHER = "aes128-gcm@openssh.com"


def openssh_available():
    return os.geteuid() == 0 and os.path.exists("/usr/sbin/sshd") and shutil.which("ssh") and \
        shutil.which("ssh-keygen")


def openssh(procs, server_port, workdir):
    """One sshd of our own and one ssh client holding both an -L and an -R forward to the
    server; returns the two paths."""
    d = os.path.join(workdir, "ssh")
    os.makedirs(d, exist_ok=True)
    host_key, user_key = os.path.join(d, "host_ed25519"), os.path.join(d, "user_ed25519")
    for key in (host_key, user_key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    shutil.copy(user_key + ".pub", os.path.join(d, "authorized_keys"))
    sshd_port, local_port, remote_port = netcheck.free_ports(3)
    config = os.path.join(d, "sshd_config")
    with open(config, "w") as f:
        f.write(f"""Port {sshd_port}
ListenAddress 127.0.0.1
HostKey {host_key}
PidFile none
AuthorizedKeysFile {d}/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
UseDNS no
AllowTcpForwarding yes
GatewayPorts no
Ciphers {CIPHER}
Compression no
PrintMotd no
LogLevel ERROR
""")
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)   # sshd's privilege separation directory
    sshd = procs.start("sshd", ["/usr/sbin/sshd", "-f", config, "-D", "-e"])
    netcheck.wait_listening([sshd_port], START_TIMEOUT, lambda: sshd.poll() is None, "sshd")
    ssh = procs.start("ssh", [
        "ssh", "-F", "/dev/null", "-i", user_key, "-p", str(sshd_port),
        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
        "-o", "IdentitiesOnly=yes", "-o", "ExitOnForwardFailure=yes", "-o", f"Ciphers={CIPHER}",
        "-o", "Compression=no", "-o", "LogLevel=ERROR", "-N",
        "-L", f"127.0.0.1:{local_port}:127.0.0.1:{server_port}",
        "-R", f"127.0.0.1:{remote_port}:127.0.0.1:{server_port}",
        f"{getpass.getuser()}@127.0.0.1"])
    netcheck.wait_listening([local_port, remote_port], START_TIMEOUT,
                            lambda: ssh.poll() is None and sshd.poll() is None, "ssh forwarding")
    relays = {"ssh": ssh.pid, "sshd": sshd.pid}
    note = f"one sshd and one ssh client, cipher {CIPHER}, no compression"
    return (Path("ssh-L", "ssh -L", [local_port], pace=32, relays=dict(relays), note=note + "; client → ssh → sshd → server"),
            Path("ssh-R", "ssh -R", [remote_port], pace=32, relays={"sshd": sshd.pid, "ssh": ssh.pid},
                 note=note + "; client → sshd → ssh → server"))
