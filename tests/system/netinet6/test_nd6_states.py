#!/usr/bin/env python3
"""Neighbour reachability against the Debian Linux guest: our neighbour
dump (uneigh6 watching net.inet6.nd6_nbrinfo every tenth of a second)
and Linux's `ip -6 neigh` pass through the same states of RFC 4861 7.3
for each other. Our kernel runs uifaddr (em0 gets 2001:db8:1::1/64);
both sides' base reachable time is set to 4 s so that REACHABLE ages
within the test.
- Linux pings us: our entry for it ends REACHABLE, and so does Linux's
  for us.
- Left alone, both entries go STALE.
- We ping Linux: both entries turn DELAY, probe and end REACHABLE.
- Linux drops its address, so it stops answering; from STALE, our ping
  makes our entry DELAY, then PROBE with three unicast solicitations a
  second apart, then it goes (its route was its only holder). tshark sees
  exactly those three probes after our last echo request, and finds every
  frame we sent well formed with hop limit 255 on our solicitations."""
import re
import time

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "2001:db8:1::1", "2001:db8:1::2"
READY = r"^uifaddr: ready 1$"
REACHABLE, STALE, DELAY, PROBE = 1, 2, 3, 4
BASE_REACHABLE_MS = 4000


def ours(r, args, pattern, timeout=60):
    return r.spawn(args, pattern, timeout)


def start_watch(r, until, tenths=600):
    """Starts uneigh6 watching LINUX's entry; returns where its lines
    begin on the console."""
    start = r.pos
    r.send("spawn /bin/uneigh6 watch %s %d %s\n" % (LINUX, tenths, until))
    # The next command is typed only once the first state is printed: the
    # console's echo of a line typed meanwhile lands inside that line.
    r.expect(r"uneigh6: %s (?:state|none)" % re.escape(LINUX))
    return start


def watched(r, start, timeout=120):
    """The states the watch printed, in order (None for no entry), once it
    ended."""
    end = r.expect(r"^uneigh6: watch %s end\r?\n" % re.escape(LINUX), timeout).end()
    text = r.text()[start:end]
    states = []
    for m in re.finditer(r"uneigh6: %s (?:state (-?\d+) probes \d+|none)$" %
                         re.escape(LINUX), text, re.M):
        s = None if m.group(1) is None else int(m.group(1))
        if not states or states[-1] != s:
            states.append(s)
    return states


def linux_state(h):
    out = h.run("ip -6 neigh show %s dev eth0" % OURS, status=None)
    m = re.search(r"\b(REACHABLE|STALE|DELAY|PROBE|INCOMPLETE|FAILED)\b", out)
    return m.group(1) if m else None


def linux_states_until(h, final, bound=90):
    """Linux's states for us, polled, until `final` (in order, repeats
    folded)."""
    seen = []
    end = time.monotonic() + bound
    while time.monotonic() < end:
        s = linux_state(h)
        if s is not None and (not seen or seen[-1] != s):
            seen.append(s)
        if s == final:
            break
        time.sleep(0.2)
    return seen


def in_order(seq, wanted):
    it = iter(seq)
    return all(any(x == w for x in it) for w in wanted)


def our_ping(r, addr, n):
    m = ours(r, "usock6 ping %s %d" % (addr, n),
             r"^usock6: ping sent (\d+) got (\d+) other (\d+)", 120)
    return int(m.group(1)), int(m.group(2))


def through_the_states(b, r, h):
    # Linux learns us (from its solicitation, or our advertisement once our
    # address is confirmed) and pings; our entry for it ends REACHABLE,
    # through STALE and DELAY or through INCOMPLETE, by our reply. The
    # solicitation makes the entry STALE and our echo reply, a few
    # milliseconds later, DELAY: on a loaded host a watch that looks every
    # tenth of a second can miss that STALE.
    start = start_watch(r, REACHABLE)
    b.check(h.reaches(OURS), "our address never answered Linux's ping")
    seen = watched(r, start)
    b.check(seen[-1:] == [REACHABLE] and (in_order(seen, [DELAY, REACHABLE]) or
                                          in_order(seen, [0, REACHABLE])),
            "our entry for Linux after its ping: %r" % seen)
    linux = linux_states_until(h, "REACHABLE")
    b.check(linux[-1:] == ["REACHABLE"], "Linux's entry for us after its ping: %r" % linux)
    h.run("sysctl -w net.ipv6.neigh.eth0.base_reachable_time_ms=%d" % BASE_REACHABLE_MS)
    m = ours(r, "uneigh6 reach %s %d" % (LINUX, BASE_REACHABLE_MS),
             r"^uneigh6: reach old (\d+) error (\d+)")
    b.check(m.group(2) == "0" and m.group(1) == "30000",
            "our base reachable time: %r" % m.group(0))
    # Left alone, both age to STALE.
    seen = watched(r, start_watch(r, STALE))
    b.check(seen[-1:] == [STALE], "our entry left alone: %r" % seen)
    linux = linux_states_until(h, "STALE")
    b.check(linux[-1:] == ["STALE"], "Linux's entry left alone: %r" % linux)
    # Our ping: both sides delay, probe and confirm.
    start = start_watch(r, REACHABLE)
    sent, got = our_ping(r, LINUX, 1)
    b.check(sent == 1 and got == 1, "our ping of Linux: sent %d got %d" % (sent, got))
    linux = linux_states_until(h, "REACHABLE")
    seen = watched(r, start)
    b.check(in_order(seen, [STALE, DELAY, REACHABLE]) and seen[-1] == REACHABLE,
            "our entry through our ping: %r" % seen)
    b.check(in_order(linux, ["DELAY", "REACHABLE"]) or
            in_order(linux, ["PROBE", "REACHABLE"]),
            "Linux's entry through our ping: %r" % linux)
    # Linux stops answering: from STALE our entry delays, probes, goes.
    seen = watched(r, start_watch(r, STALE))
    b.check(seen[-1:] == [STALE], "our entry before Linux goes silent: %r" % seen)
    h.run("ip -6 addr del %s/64 dev eth0" % LINUX)
    start = start_watch(r, "none")
    sent, got = our_ping(r, LINUX, 1)
    b.check(sent == 1 and got == 0, "our ping of the silent Linux: sent %d got %d" %
            (sent, got))
    seen = watched(r, start)
    b.check(in_order(seen, [STALE, DELAY, PROBE, None]) and seen[-1] is None and
            all(s in (STALE, DELAY, PROBE, -1, None) for s in seen),
            "our entry once Linux is silent: %r" % seen)


def on_the_wire(b, link, mac, linux_mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    rows = frames.decode(link["pcap"], ["frame.number", "icmpv6.type", "ipv6.dst",
                                        "ipv6.hlim", "frame.time_relative"],
                         "eth.src == %s && icmpv6 && (ipv6.dst == %s || "
                         "icmpv6.nd.ns.target_address == %s)" % (mac, LINUX, LINUX))
    echoes = [r for r in rows if r[1] == "128"]
    ns = [r for r in rows if r[1] == "135"]
    b.check(ns and all(r[3] == "255" for r in ns),
            "hop limits of our solicitations: %r" % ns)
    b.check(len(echoes) == 2, "our echo requests to Linux: %r" % echoes)
    if len(echoes) != 2:
        return
    last = int(echoes[-1][0])
    # Probing before Linux went silent: unicast, and answered.
    probes = [r for r in ns if r[2] == LINUX and int(r[0]) < last]
    b.check(len(probes) >= 1, "our unicast probes while Linux answered: %r" % ns)
    answers = frames.decode(link["pcap"], ["frame.number"],
                            "eth.src == %s && icmpv6.type == 136 && "
                            "icmpv6.nd.na.flag.s == 1 && "
                            "icmpv6.nd.na.target_address == %s" % (linux_mac, LINUX))
    b.check(any(int(a[0]) > int(probes[0][0]) for a in answers) if probes else False,
            "Linux's solicited answers to our probes: %r" % answers)
    silent = [r for r in ns if int(r[0]) > last]
    b.check(len(silent) == 3 and all(r[2] == LINUX for r in silent),
            "our solicitations after Linux went silent: %r" % silent)
    if len(silent) == 3:
        gaps = [float(silent[i + 1][4]) - float(silent[i][4]) for i in range(2)]
        b.check(all(g >= 0.5 for g in gaps), "the probes' spacing: %r" % gaps)


def test_neighbour_states(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=[
            (user_program(m, p), "bin/" + p)
            for p in ("usock6", "uneigh6")])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/64" % OURS)
        h = b.linux("h1")
        link = b.link(r.port(0), h.port(0))
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad" % LINUX)
        through_the_states(b, r, h)
        mac = r.port(0).mac
        linux_mac = h.port(0).mac
    on_the_wire(b, link, mac, linux_mac)


if __name__ == "__main__":
    main([test_neighbour_states])
