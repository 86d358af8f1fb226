"""Pings from a user program of ours over WAN units, through the test
forwarding engine: the guest's port program (uping) makes each port, its
unit, the IPv4 family and the address through the routing socket, then
pings the far end of each unit; the engine relays every echo request
that leads with the unit's link header and answers it behind the same
header. tshark decodes what went each way with the medium's dissector."""
import os
import re
import shutil
import subprocess

from systest import check, Failure, user_program
import em_peer
import wan_link
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine
PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
DONE = re.compile(r"uping: (\d+) transmitted, (\d+) received")
REPLY = re.compile(r"^uping: \d+ bytes from (\S+): icmp_seq=\d+ ttl=\d+ time=\d+ ms\r?$", re.M)
UNIT_P2P = 0x10


def wan_port(name, porttype, encaps, lladdr, address, uflags=UNIT_P2P, pic=0):
    """A port word of pfewan.ports (ports are joined with ';'); pic: the
    PIC's kind, 0 for none."""
    ll = lladdr.hex() if lladdr is not None else "-"
    pt = "%d/%d" % (porttype, pic) if pic else "%d" % porttype
    return "wan:%s:%d:%s:%d:%s,0,%s" % (pt, encaps, ll, uflags, name, address)


class Port:
    """A port of the test: its word, the far end to ping, the link header
    every echo request must lead with and the one the engine answers
    behind (by default the same)."""

    def __init__(self, name, porttype, encaps, lladdr, ours, theirs, header, reply=None, pic=0):
        self.name, self.ours, self.theirs, self.header = name, ours, theirs, header
        self.reply = reply if reply is not None else header
        self.word = wan_port(name, porttype, encaps, lladdr, ours + "/30", pic=pic)


def ping_ports(m, ports, pings, label, after=None, program="uping", on_port=None, boot="",
               before=(), engine=None, rules=(), late=(), allow=(), then=(),
               relay_type=wan_link.WanRelay, asked=False, warm=0):
    """Boots the guest with the ports, relays until every ping ended and
    checks each port: set up, every reply seen, every echo request behind
    the port's header; the link's own keepalives and PPP control packets
    are the only other frames. program is the port program (uping, or
    the PPP daemon upppd, which pings once its links are open);
    on_port(relay, name, device, unit) runs as each port becomes known
    (to start a link-control peer); boot holds further boot variables;
    before, commands of the program (words joined by commas) run ahead of
    the pings, then, those run after them; engine(conn), when given, runs between relay steps (a PIC
    model answering what the kernel asks of its cards), and rules are the
    subtype rules of the engine's interest record (what it is sent);
    the ports named in late may refuse pings before their units come up
    (refused_before_up); frames behind a link header of allow (another
    family's packets, which the test checks itself) may come too.
    after(guest, relay, devices), when
    given, runs next on the live guest; relay_type makes the relay (a
    benchmark's keeps the time of each answer). With asked the engine
    then hands up echo requests from each port's far end behind its reply
    header, and the kernel's answers must leave behind the port's header
    (answered_up). Returns {port name: (requests,
    replies)}."""
    if shutil.which("tshark") is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    dump = os.path.join(m.tmp, "em0-wan-%s.pcap" % label)
    prog = user_program(m, program)
    append = "selftest=pfe,pfewan pfewan.ports=%s" % ";".join(p.word for p in ports)
    if program != "uping":
        append += " pfewan.program=/bin/%s" % program
    cmds = list(before)
    cmds += ["ping,%s,%d,56" % (p.theirs, warm) for p in ports if warm]
    cmds += ["ping,%s,%d,56" % (p.theirs, pings) for p in ports]
    cmds += list(then)
    for i, c in enumerate(cmds):
        append += " %s.cmd.%d=%s" % (program, i, c)
    if boot:
        append += " " + boot
    g = Guest(m, append, [(MAC0, dump)], modules=[prog + " type=exec_image"])
    by_name = {p.name: p for p in ports}
    devices = {}
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100, rules=rules)
        relay = relay_type(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        if engine is not None:
            relay.tickers.append(lambda: engine(conn))

        def learn():
            for name, dev, unit in PORT.findall(g.text()):
                if name in by_name and name not in devices:
                    devices[name] = int(dev)
                    relay.add_port(int(dev), int(unit), by_name[name].header,
                                   by_name[name].reply)
                    if on_port is not None:
                        on_port(relay, name, int(dev), int(unit))

        def counted(text):
            return [r for r in DONE.findall(text) if not warm or int(r[0]) == pings]

        relay.run(300, until=lambda: len(counted(g.text())) >= len(ports), each=learn)
        out = g.text()
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
        results = counted(out)
        refused = refused_before_up(out, [p.name for p in ports], late)
        want = [pings - refused.get(p.name, 0) for p in ports]
        for p in ports:
            check("%s: %s.0 %s/30 device 0 unit 0 family 0 address 0" % (program, p.name, p.ours)
                  in out.splitlines(), g, "%s was not set up" % p.name)
            check(p.name in devices, g, "%s: its indexes were not printed" % p.name)
        check(len(results) == len(ports) and all(w > 0 for w in want) and
              [int(r[1]) for r in results] == want, g,
              "%s pings: %r; the engine got %r, answered %r" %
              (label, results, {d: [f[:16].hex() for f in fs[:2]] for d, fs in relay.frames.items()},
               {d: len(r) for d, r in relay.replies.items()}))
        replies = REPLY.findall(out)
        for p, w in zip(ports, want):
            check(w <= replies.count(p.theirs) <= w + warm, g,
                  "%s: %d reply lines of %d from %s" % (p.name, replies.count(p.theirs), w, p.theirs))
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        seen = {}
        for p, w in zip(ports, want):
            sent = relay.frames.get(devices[p.name], [])
            requests = [f for f in sent if f.startswith(p.header) and
                        wan_link.echo_reply(f[len(p.header):]) is not None]
            others = [f[:16].hex() for f in sent
                      if not f.startswith(p.header) and not wan_link.keepalive(f) and
                      not wan_link.ppp_control(f) and not f.startswith(tuple(allow))]
            check(len(requests) >= w and not others, g,
                  "%s: echo requests behind %s: %d, other frames %r" %
                  (p.name, p.header.hex(), len(requests), others[:4]))
            seen[p.name] = (requests, relay.replies[devices[p.name]])
        if asked:
            answered_up(g, relay, ports, devices)
        if after is not None:
            after(g, relay, devices)
        return seen
    finally:
        g.stop()


ASKED, ASK_IDENT = 3, 0x5157


def answered_up(g, relay, ports, devices):
    """The engine hands up ASKED echo requests from each port's far end to
    our address, behind the port's reply header, as packets arriving on
    the unit; every one must be answered, from our address, behind the
    port's own header."""
    for p in ports:
        unit = relay.ports[devices[p.name]][0]
        for seq in range(ASKED):
            relay.hand_up(unit, p.reply + wan_link.echo_request(p.theirs, p.ours, ASK_IDENT,
                                                                seq))

    def answers(p):
        return {wan_link.echo_reply_of(f[len(p.header):], ASK_IDENT, p.ours, p.theirs)
                for f in relay.frames.get(devices[p.name], []) if f.startswith(p.header)}

    def done():
        return all(set(range(ASKED)) <= answers(p) for p in ports)
    relay.run(120, until=done)
    for p in ports:
        check(set(range(ASKED)) <= answers(p), g, "%s: echo requests handed up answered %r" %
              (p.name, sorted(s for s in answers(p) if s is not None)))


def refused_before_up(text, names, late):
    """By port (names in the order the program pings them), the pings
    the kernel refused (network down) before the port's unit carried its
    first reply, for the ports of late: a second-generation ATM unit waits
    for the card's answer, which may come after the pings started, and
    its families follow the unit's "UP" a moment later."""
    refused, up, i = {}, set(), 0
    for line in text.splitlines():
        if re.search(r"ping6 reply icmp_seq=| bytes from \S+: icmp_seq=", line) and i < len(names):
            up.add(names[i])
        elif "sendto errno 50" in line and i < len(names):
            if names[i] in late and names[i] not in up:
                refused[names[i]] = refused.get(names[i], 0) + 1
        elif " transmitted, " in line:
            i += 1
    return refused


def verify(cond, what):
    """A check of what the test read after the guest stopped."""
    if not cond:
        raise Failure(what)


def tshark_rows(m, name, frames, linktype, fields):
    """The frames as tshark's dissector for the link type reads them."""
    path = os.path.join(m.tmp, "%s.pcap" % name)
    wan_link.pcap(path, frames, linktype)
    args = ["tshark", "-r", path, "-T", "fields"]
    for f in fields:
        args += ["-e", f]
    res = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if res.returncode != 0:
        raise Failure("tshark failed: %s" % res.stderr)
    return [tuple(r.split("\t")) for r in res.stdout.splitlines()]
