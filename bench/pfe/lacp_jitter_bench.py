#!/usr/bin/env python3
"""The timing of the LACPDUs the kernel's own 802.3ad machines send, against
the standard's periods (IEEE 802.1AX: Fast_Periodic_Time 1 s,
Slow_Periodic_Time 30 s).

Ours: an interface daemon (ulacp, "selftest=pfe,pfeaelacp") makes ae0 of
the test engine's ports ge-11/0/0 and ge-11/0/1 with LACP active in the
kernel (net.link.ether.lacp.enable_userspace 0). The script is the engine:
it reads the TTP device frames the kernel sends on the member units and
timestamps each LACPDU as it reads it. With no partner the ports default
to a partner in short timeout and send every second ("fast_*"). Then the
script answers on the first member's unit as a partner in long timeout,
every 5 s, reflecting the kernel's own actor information so that no
answer asks for an extra LACPDU: the port collects and distributes and
falls to the slow rate ("slow_*"). The figures are the mean interval
between consecutive LACPDUs of that port and the largest deviation of an
interval from the period, in microseconds. Time is read on the host: the
figures hold the engine path's delays. Run by hand:

    bench/pfe/lacp_jitter_bench.py --kernel build/default/kernel-selftest \\
        [--fast N] [--slow N] [--rounds N] [--json FILE]
"""
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import wire_bench  # noqa: E402  (first: it puts tools/ on the path)
import pfe_engine as P  # noqa: E402
from systest import Failure, user_program  # noqa: E402
import em_peer  # noqa: E402
from dev.test_em import Guest, MAC0  # noqa: E402
from pfe.test_pfe import GUEST_ADDR  # noqa: E402
from pfe.test_pfe_ether import engine_session, pic_engine  # noqa: E402

SLOW_PROTOCOLS = 0x8809
SLOW_MC = bytes.fromhex("0180c2000002")
PARTNER_SYS = bytes.fromhex("020000000a77")
PARTNER_MAC = bytes.fromhex("020000000a78")
# The partner's actor state (802.1AX): activity, aggregation,
# synchronization, collecting, distributing; long timeout.
PARTNER_STATE = 0x01 | 0x04 | 0x08 | 0x10 | 0x20


def arguments(ap):
    ap.add_argument("--fast", type=int, default=12, help="fast-rate intervals timed")
    ap.add_argument("--slow", type=int, default=3, help="slow-rate intervals timed")


class Lacpdus:
    """The LACPDUs the kernel sends, by the member unit they leave on, each
    with the time the engine read it: taken from the TTP device frames
    (behind the unit's cookie) as the relay reads them."""

    def __init__(self, relay):
        self.relay = relay
        self.seen = 0
        self.by_unit = {}     # unit index -> [(time, frame from its destination)]

    def pump(self):
        self.relay.pump()
        now = time.monotonic()
        for h in self.relay.ttp[self.seen:]:
            if h is None or h[0] != P.TTP_OUT_DEVICE:
                continue
            frame = h[8][:h[4]]
            at = frame.find(struct.pack("!HBB", SLOW_PROTOCOLS, 1, 1))
            if at >= 12:
                self.by_unit.setdefault(h[3], []).append((now, frame[at - 12:]))
        self.seen = len(self.relay.ttp)
        return False


def partner_pdu(ours):
    """A partner's LACPDU answering our last one (a frame from its
    destination): its actor in long timeout, its partner information our
    actor information as sent."""
    actor = struct.pack("!H6sHHHB", 0x8000, PARTNER_SYS, 0x22, 0x8000, 1, PARTNER_STATE)
    pdu = struct.pack("!BB", 1, 1)
    pdu += struct.pack("!BB", 1, 20) + actor + bytes(3)
    pdu += struct.pack("!BB", 2, 20) + ours[18:33] + bytes(3)
    pdu += struct.pack("!BBH", 3, 16, 0) + bytes(12)
    pdu += struct.pack("!BB", 0, 0) + bytes(50)
    return SLOW_MC + PARTNER_MAC + struct.pack("!H", SLOW_PROTOCOLS) + pdu


def intervals(stamps, period, skip):
    """(mean interval, largest deviation from the period), microseconds, of
    the intervals after the first `skip`."""
    gaps = [b - a for a, b in zip(stamps, stamps[1:])][skip:]
    if not gaps:
        raise Failure("no intervals to time")
    mean = sum(gaps) / len(gaps)
    return mean * 1e6, max(abs(g - period) for g in gaps) * 1e6


def ours(a, m):
    g = Guest(m, "selftest=pfe,pfeaelacp", [(MAC0, None)],
              modules=[user_program(m, "ulacp") + " type=exec_image"])
    try:
        eng, model = pic_engine(g)
        conn = engine_session(g, eng, 0x4a40, model, P.ifm_rules(tuple(P.IFM_CFG_SIZES)))
        relay = P.PortRelay(conn, model, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        pdus = Lacpdus(relay)

        def pump_until(pred, seconds):
            return conn.run(seconds, until=lambda: pdus.pump() or pred())

        if not pump_until(lambda: "selftest: pfeaelacp built" in g.text(), 300):
            raise Failure("the bundle was not built:\n" + g.text()[-3000:])
        want = 3 + a.fast
        if not pump_until(lambda: any(len(v) >= want for v in pdus.by_unit.values()),
                          60 + 3 * want):
            raise Failure("fast LACPDUs: %r of %d" % (
                {u: len(v) for u, v in pdus.by_unit.items()}, want))
        # The frames name the member port; the partner answers on its unit 0.
        port = min(pdus.by_unit)
        first = pdus.by_unit[port]
        fast = intervals([t for t, _ in first[-(a.fast + 1):]], 1.0, 0)
        units = [i for i, (dev, num) in model.units.items() if dev == port and num == 0]
        if port in model.units:
            units = [port]
        if not units:
            raise Failure("no unit 0 of device %d: %r" % (port, model.units))
        # Timing starts at the first LACPDU after a silence of more than
        # 20 s (the slow rate has begun); from then on every LACPDU
        # counts, so an extra one an answer asked for shows as jitter.
        start = len(first)
        next_answer = time.monotonic()
        end = time.monotonic() + 120 + 30 * (a.slow + 1)

        def timed():
            sent = [t for t, _ in first[start:]]
            for k in range(1, len(sent)):
                if sent[k] - sent[k - 1] > 20:
                    return sent[k - 1:]
            return []
        while len(timed()) < a.slow + 1 and time.monotonic() < end:
            conn.run(0.2, until=pdus.pump)
            now = time.monotonic()
            if now >= next_answer:
                ttp = P.ttp_to_re(P.TTP_IN_DEVICE, 0, units[0], partner_pdu(first[-1][1]))
                conn.eng.link.send(conn.eng.packet(em_peer.mac_bytes(MAC0), P.PROTO_TTP,
                                                   GUEST_ADDR, ttp))
                next_answer = now + 5
        if len(timed()) < a.slow + 1:
            raise Failure("slow LACPDUs: %d timed, %d sent since the partner came" %
                          (len(timed()), len(first) - start))
        slow = intervals(timed()[:a.slow + 1], 30.0, 0)
        conn.close()
        return [("fast_mean_us", fast[0], "us"), ("fast_jitter_us", fast[1], "us"),
                ("slow_mean_us", slow[0], "us"), ("slow_jitter_us", slow[1], "us")]
    finally:
        g.stop()


def measure(a, m):
    figures = {}
    for i, (name, fn), put in wire_bench.turns(a, figures, [("ours", ours)]):
        wire_bench.take_round(i, name, fn(a, m), put)
    return figures


def main():
    return wire_bench.run("lacp_jitter", __doc__, arguments, measure, "Linux guest",
                          image="kernel-selftest")


if __name__ == "__main__":
    sys.exit(main())
