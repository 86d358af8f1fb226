#!/usr/bin/env python3
"""The far end of a QEMU `-netdev socket,udp=...` link: each UDP datagram
is one Ethernet frame (no CRC). The system tests and the benchmark use it
to send frames to the guest and collect what the guest sends back."""
import socket
import struct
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


def free_udp_ports(n):
    socks, ports = [], []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        socks.append(s)
        ports.append(s.getsockname()[1])
    for s in socks:
        s.close()
    return ports


def wait_for(cond, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()
