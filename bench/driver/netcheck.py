"""Loopback ports: free ones to give to relays, and waiting until one is listening."""
import socket
import time


def free_ports(count):
    """Distinct ports the system considers free now (they stay free unless someone else
    takes one before the relay binds it; the relay then fails to start and says so)."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            held.append(s)
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def listening_ports():
    """Ports on which a TCP socket listens, from /proc/net/tcp (no connection made)."""
    ports = set()
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[3] == "0A":
                ports.add(int(fields[1].split(":")[1], 16))
    return ports


def wait_listening(ports, timeout, alive=lambda: True, what="relay"):
    deadline = time.monotonic() + timeout
    while True:
        missing = set(ports) - listening_ports()
        if not missing:
            return
        if not alive():
            raise RuntimeError(f"{what} ended before listening on {sorted(missing)}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} not listening on {sorted(missing)} after {timeout} s")
        time.sleep(0.05)
