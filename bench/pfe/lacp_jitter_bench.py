#!/usr/bin/env python3
"""The timing of the LACPDUs the kernel's own 802.3ad machines send, against
the standard's fast period (IEEE 802.1AX: Fast_Periodic_Time, 1 s).

Ours: an interface daemon (ulacp, "selftest=pfe,pfeaelacp") makes ae0 of
the test engine's ports ge-11/0/0 and ge-11/0/1 with LACP active in the
kernel (net.link.ether.lacp.enable_userspace 0). The script is the engine:
it reads the TTP device frames the kernel sends on the member units and
timestamps each LACPDU as it reads it. With no partner the ports default
to a partner in short timeout and send every second. The figures are the
mean interval between consecutive LACPDUs of one port and the largest
deviation of an interval from the period, in microseconds, over the last
--fast intervals. Time is read on the host: the figures hold the engine
path's delays. The slow period (30 s, a long-timeout partner) is not
timed here. Run by hand:

    bench/pfe/lacp_jitter_bench.py --kernel build/default/kernel-selftest \\
        [--fast N] [--rounds N] [--json FILE]
"""
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import wire_bench  # noqa: E402  (first: it puts tools/ on the path)
import pfe_engine as P  # noqa: E402
from systest import Failure, user_program  # noqa: E402
import em_peer  # noqa: E402
from test_em import Guest, MAC0  # noqa: E402
from test_pfe import GUEST_ADDR  # noqa: E402
from test_pfe_ether import engine_session, pic_engine  # noqa: E402

SLOW_PROTOCOLS = 0x8809


def arguments(ap):
    ap.add_argument("--fast", type=int, default=12, help="fast-rate intervals timed")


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
        unit = min(pdus.by_unit)
        first = pdus.by_unit[unit]
        fast = intervals([t for t, _ in first[-(a.fast + 1):]], 1.0, 0)
        conn.close()
        return [("fast_mean_us", fast[0], "us"), ("fast_jitter_us", fast[1], "us")]
    finally:
        g.stop()


def measure(a, m):
    figures = {}
    for i, (name, fn), put in wire_bench.turns(a, figures, [("ours", ours)]):
        wire_bench.take_round(i, name, fn(a, m), put)
    return figures


def main():
    return wire_bench.run("lacp_jitter", __doc__, arguments, measure, "Linux guest")


if __name__ == "__main__":
    sys.exit(main())
