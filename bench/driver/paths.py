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


def _tls_files(tools, workdir):
    """A CA, the Center's certificate and both agents' certificates, made with the Center's
    own commands; the Center's TLS options and the agents' TLS keys."""
    tls_dir = os.path.join(workdir, "tls")
    os.makedirs(tls_dir, exist_ok=True)
    subprocess.run([tools.center, "init-ca", tls_dir, "--host", "127.0.0.1"], check=True, capture_output=True)
    for node in ("bench-provider", "bench-consumer"):
        subprocess.run([tools.center, "issue", tls_dir, node], check=True, capture_output=True)
    options = ["--tls-cert", os.path.join(tls_dir, "center.pem"), "--tls-key", os.path.join(tls_dir, "center.key"),
               "--tls-ca", os.path.join(tls_dir, "ca.pem")]
    keys = lambda node: {"TLSCA": os.path.join(tls_dir, "ca.pem"), "TLSCERT": os.path.join(tls_dir, node + ".pem"),
                         "TLSKEY": os.path.join(tls_dir, node + ".key")}
    return options, keys


def tarnwick(procs, tools, server_port, workdir, local_ports=8, wrap=lambda label, argv: argv, tls=False):
    """Center, provider agent offering the server as services "bench0".."bench<n-1>", and a
    consumer agent with one ConnectService entry (local port) for each. Several services
    rather than several entries of one service, since the registry keeps one listening
    port per service. `wrap` may put a profiler in front of a program (label: consumer,
    center, provider). With `tls` every connection between an agent and the Center is TLS."""
    workdir = os.path.join(workdir, "tls-path") if tls else workdir
    os.makedirs(workdir, exist_ok=True)
    center_options, tls_keys = _tls_files(tools, workdir) if tls else ([], lambda node: {})
    suffix = "-tls" if tls else ""   # logs of both Tarnwick paths share the work directory
    center_log = procs.log_path("center" + suffix)
    log_start = os.path.getsize(center_log) if os.path.exists(center_log) else 0
    center = procs.start("center" + suffix, wrap("center", [tools.center, "--listen", "127.0.0.1:0"] + center_options))
    center_port = wait_for_log(center_log, r"listening on 127\.0\.0\.1:(\d+)", lambda: center.poll() is None,
                               "tarnwick-center", log_start)
    entry = netcheck.free_ports(local_ports)
    services = [f"bench{i}" for i in range(local_ports)]
    agents = {}
    for role, node in (("provider", "bench-provider"), ("consumer", "bench-consumer")):
        settings = os.path.join(workdir, role)
        os.makedirs(settings, exist_ok=True)
        _write_ini(os.path.join(settings, "DuzizizEzezad.ore"), [
            ("SYSTEM", {"NODENAME": node, "HOSTNAME": "127.0.0.1", "PORT": center_port, "ONLINE": 1, **tls_keys(node)})])
        if role == "provider":
            items = [(f"ITEM{i}", {"SERVICENAME": name, "SERVICEPORT": server_port}) for i, name in enumerate(services)]
            _write_ini(os.path.join(settings, "PublicService.ini"), [("SYSTEM", {"COUNT": len(items)})] + items)
        else:
            items = [(f"ITEM{i}", {"NODENAME": "bench-provider", "SERVICENAME": name, "LOCALPORT": port})
                     for i, (name, port) in enumerate(zip(services, entry))]
            _write_ini(os.path.join(settings, "ConnectService.ini"), [("SYSTEM", {"COUNT": len(items)})] + items)
        argv = [tools.agent, "--headless", "--config-dir", settings, "--online"]
        agents[role] = procs.start(role + suffix, wrap(role, argv))
    consumer = agents["consumer"]
    netcheck.wait_listening(entry, START_TIMEOUT, lambda: all(p.poll() is None for p in agents.values()),
                            "consumer agent")
    relays = {"consumer": consumer.pid, "center": center.pid, "provider": agents["provider"].pid}
    if tls:
        return Path("tarnwick-tls", "Tarnwick TLS", entry, pace=4, relays=relays,
                    note="as Tarnwick, with TLS 1.3 (ECDSA P-256 certificates) on every agent–Center connection")
    return Path("tarnwick", "Tarnwick", entry, pace=4, relays=relays,
                note=f"client → consumer agent ({local_ports} local ports) → Center → provider agent → server")


def wait_for_log(path, pattern, alive, what, start=0):
    """The number the pattern finds in what the log gained after `start` (logs are appended
    to when a path is started again in the same run)."""
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                f.seek(start)
                match = re.search(pattern, f.read().decode("utf-8", errors="replace"))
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


class OpenSsh:
    """One sshd of our own; each path gets its own ssh client (and so its own sshd
    connection process), so neither path's memory figures include the other's."""

    def __init__(self, procs, workdir):
        self.dir = os.path.join(workdir, "ssh")
        os.makedirs(self.dir, exist_ok=True)
        self.host_key, self.user_key = os.path.join(self.dir, "host_ed25519"), os.path.join(self.dir, "user_ed25519")
        for key in (self.host_key, self.user_key):
            if not os.path.exists(key):   # the keys of an earlier start in this run serve again
                subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        shutil.copy(self.user_key + ".pub", os.path.join(self.dir, "authorized_keys"))
        (self.port,) = netcheck.free_ports(1)
        config = os.path.join(self.dir, "sshd_config")
        with open(config, "w") as f:
            f.write(f"""Port {self.port}
ListenAddress 127.0.0.1
HostKey {self.host_key}
PidFile none
AuthorizedKeysFile {self.dir}/authorized_keys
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
        self.sshd = procs.start("sshd", ["/usr/sbin/sshd", "-f", config, "-D", "-e"])
        netcheck.wait_listening([self.port], START_TIMEOUT, lambda: self.sshd.poll() is None, "sshd")

    def _client(self, procs, name, forward):
        return procs.start(name, [
            "ssh", "-F", "/dev/null", "-i", self.user_key, "-p", str(self.port),
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
            "-o", "IdentitiesOnly=yes", "-o", "ExitOnForwardFailure=yes", "-o", f"Ciphers={CIPHER}",
            "-o", "Compression=no", "-o", "LogLevel=ERROR", "-N"] + forward + [f"{getpass.getuser()}@127.0.0.1"])

    def local_forward(self, procs, server_port):
        """client → ssh (-L listener) → sshd → server"""
        (port,) = netcheck.free_ports(1)
        ssh = self._client(procs, "ssh-L", ["-L", f"127.0.0.1:{port}:127.0.0.1:{server_port}"])
        netcheck.wait_listening([port], START_TIMEOUT, lambda: ssh.poll() is None, "ssh -L")
        return Path("ssh-L", "ssh -L", [port], pace=32, relays={"ssh": ssh.pid, "sshd": self.sshd.pid},
                    note=f"{self._note()}; client → ssh → sshd → server")

    def remote_forward(self, procs, server_port):
        """client → sshd (-R listener) → ssh → server"""
        (port,) = netcheck.free_ports(1)
        ssh = self._client(procs, "ssh-R", ["-R", f"127.0.0.1:{port}:127.0.0.1:{server_port}"])
        netcheck.wait_listening([port], START_TIMEOUT, lambda: ssh.poll() is None, "ssh -R")
        return Path("ssh-R", "ssh -R", [port], pace=32, relays={"sshd": self.sshd.pid, "ssh": ssh.pid},
                    note=f"{self._note()}; client → sshd → ssh → server")

    @staticmethod
    def _note():
        return f"one sshd, an ssh client per path, cipher {CIPHER}, no compression"
