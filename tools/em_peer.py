#!/usr/bin/env python3
"""The far end of a QEMU `-netdev socket,udp=...` link: each UDP datagram
is one Ethernet frame (no CRC). The system tests and the benchmark use it
to send frames to the guest and collect what the guest sends back."""
import fcntl
import os
import random
import socket
import struct
import tempfile
import time


class Peer:
    def __init__(self, port):
        """Listens on 127.0.0.1:port, where QEMU sends; learns QEMU's own
        address from the first datagram or from `qemu_port`."""
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.qemu = None

    def set_qemu_port(self, port):
        self.qemu = ("127.0.0.1", port)

    def send(self, frame):
        self.sock.sendto(frame, self.qemu)

    def recv(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(65536)
            return data
        except socket.timeout:
            return None

    def drain(self, quiet=0.2):
        while self.recv(quiet) is not None:
            pass

    def close(self):
        self.sock.close()


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def frame(dst, src, size, seq, ethertype=0x88b5):
    """A frame of `size` bytes (header included, CRC excluded) whose
    payload carries its sequence number and a pattern."""
    head = dst + src + struct.pack("!H", ethertype) + struct.pack("!I", seq)
    body = bytes((seq + i) & 0xff for i in range(size - len(head)))
    return head + body


# Ports handed out stay reserved this long across every test of the
# machine: QEMU binds its socket netdev's port with SO_REUSEADDR, so two
# emulators given one port would both bind it and split its frames
# silently. A port is asked for before its emulator starts, and by the
# time a reservation lapses the emulator has bound it (then no bind of a
# free port returns it) or is gone.
RESERVED_SECONDS = 600
LEDGER = os.path.join(tempfile.gettempdir(), "systest-udp-ports-%d" % os.getuid())


def _reserved(now):
    """The ledger's ports whose reservation still holds."""
    held = {}
    try:
        with open(LEDGER) as f:
            lines = f.readlines()
    except OSError:
        return held
    for line in lines:
        try:
            port, at = int(line.split()[0]), float(line.split()[1])
        except (IndexError, ValueError):
            continue        # a line cut short: the others still hold
        if now - at < RESERVED_SECONDS:
            held[port] = at
    return held


def port_range():
    """The machine's range of ports for binds that name none."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = map(int, f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_udp_ports(n):
    """n UDP ports of 127.0.0.1, free now and handed to no other caller of
    the machine in the last RESERVED_SECONDS."""
    with open(LEDGER + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        now = time.time()
        held = _reserved(now)
        low, high = port_range()
        candidates = [p for p in range(low, high + 1) if p not in held]
        random.shuffle(candidates)
        socks, ports = [], []
        try:
            # Each socket stays open until all are chosen: a port in use
            # elsewhere fails its bind and is passed over.
            for port in candidates:
                if len(ports) == n:
                    break
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
                ports.append(port)
        finally:
            for s in socks:
                s.close()
        if len(ports) < n:
            raise OSError("no %d free UDP ports of 127.0.0.1: %d of %d-%d reserved, "
                          "the rest in use" % (n, len(held), low, high))
        held.update(dict.fromkeys(ports, now))
        tmp = "%s.%d" % (LEDGER, os.getpid())
        with open(tmp, "w") as f:
            f.writelines("%d %.3f\n" % kv for kv in held.items())
        os.replace(tmp, LEDGER)
    return ports


def wait_for(cond, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()
