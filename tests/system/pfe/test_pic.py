#!/usr/bin/env python3
"""A services card as a PIC peer over TCP: a network namespace of the bench
on a tap device joined to our em0, whose IPv4 family is in route table 1
(10.0.0.1/24, the card 10.0.0.17, the address the internal plan gives the
card of index 1); a second namespace on em1 in table 0
(10.12.0.1/24, an outsider 10.12.0.2). The card is the host's TCP in the
namespace and a peer written from the wire formats: an envelope holding a
PIC control message (type 21, subtype 1) with the peer information.

Shown from the kernel's own lines on the console: the outsider's
connection to port 6234 is refused (the listener belongs to table 1); the
card's connection is established in the first address-keyed listener slot
and attached under the type and index it names; its close drops the
connection; a card that names itself an engine is dropped; and the card
coming back from the same address is served by the same slot again, and
the IPsec message, L2TP event and opaque message it sends reach a
listening program (upicev) as routing-socket messages of types 54, 57 and
79, while an L2TP event of another version is refused. Last, a card that
asks for the route messages and resynchronises is given the kernel's
route tables (IPC type 9) through the PIC class's update vector."""
import re
import subprocess
import sys
import time

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, CARD = "10.0.0.1", "10.0.0.17"
OURS_T0, OUTSIDER = "10.12.0.1", "10.12.0.2"
READY = r"^uifaddr: ready 2$"
PORT = 6234
PEER_TYPE, CARD_INDEX = 11, 1
CLASS_PFE, CLASS_PIC = 0, 2
# The first slot of the address-keyed range, after the 16 of the engines.
SLOT = 16
BOUND = 120

# The card: "connect HOST CLASS INDEX" connects, sends its peer
# information and says "card: sent"; then it holds the connection until a
# line on its input ("card: closed") or the kernel's end of it ("card:
# dropped"). A refused connection says "card: refused".
CARD_PY = r"""
import select, socket, struct, sys, time
host, pclass, index = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mode = sys.argv[4] if len(sys.argv) > 4 else ""
events, replay = mode == "events", mode == "replay"
PORT, PEER_TYPE = %d, %d

def message(mtype, subtype, payload):
    return struct.pack("!HHHBB", mtype, subtype, len(payload), 0, 0) + payload

def unit(*msgs):
    body = b"".join(msgs)
    return struct.pack("!HHHBB", 1, 0, len(body), 0, 0) + body

# uptime (ms), two info words, type, index, slot, class, ack capable,
# reconnect sequence, reserved; compressed ack, PIC delete, padding; the
# receive rules (none asked for).
info = struct.pack("!QIIIIIIIII", 5000, 0, 0, PEER_TYPE, index, 0, pclass, 0, 0, 0)
info += bytes(4) + bytes(1592 - 48)
if replay:
    # Every ifstate type, every slot, and the route messages (IPC type 9,
    # subtypes 1 to 13: rule 4, always) asked for.
    rcv = bytearray(struct.pack("!QI", (1 << 44) - 1, 0xFFFFFFFF) + bytes(1544 - 12))
    for st in range(1, 14):
        rcv[12 + 9 * 41 + st] = 4
    info = info[:48] + bytes(rcv)
s = socket.socket()
s.settimeout(60)
try:
    s.connect((host, PORT))
except ConnectionRefusedError:
    print("card: refused", flush=True)
    sys.exit(0)
s.sendall(unit(message(21, 1, info)))
if events:
    # A services PIC's IPsec message, an L2TP event, an unsolicited
    # opaque message, and last (a refused message ends its unit) an L2TP
    # event of another version.
    s.sendall(unit(message(21, 19, b"ipsec-evt"),
                   message(24, 5, struct.pack("!BBH", 0, 1, 6) + b"l2tp-e"),
                   message(30, 4, b"opaque!"),
                   message(24, 5, struct.pack("!BBH", 0, 2, 6) + b"l2tp-x")))
if replay:
    s.sendall(unit(message(21, 9, struct.pack("!II", PEER_TYPE, index))))
print("card: sent", flush=True)
s.setblocking(False)
stream, seen = b"", set()
start = time.monotonic()
while True:
    r, _, _ = select.select([s, sys.stdin], [], [], 5)
    if replay and time.monotonic() - start > 150 and not any(t == 9 for t, _ in seen):
        print("card: no route message", flush=True)
        start = time.monotonic()
    if sys.stdin in r:
        s.close()
        print("card: closed", flush=True)
        break
    if s in r:
        try:
            data = s.recv(65536)
        except (ConnectionResetError, BlockingIOError):
            data = b""
        if not data:
            print("card: dropped", flush=True)
            break
        # The units the kernel sends: each message's type and subtype
        # told once.
        stream += data
        while len(stream) >= 8:
            ulen = struct.unpack("!H", stream[4:6])[0]
            if len(stream) < 8 + ulen:
                break
            body, stream = stream[8:8 + ulen], stream[8 + ulen:]
            while len(body) >= 8:
                mt, mst, mlen = struct.unpack("!HHH", body[:6])
                if (mt, mst) not in seen:
                    seen.add((mt, mst))
                    print("card: message type %%d subtype %%d" %% (mt, mst), flush=True)
                body = body[8 + mlen:]
""" % (PORT, PEER_TYPE)


def logged(r, text, what):
    """Waits for our kernel's console line holding text (from the last match on)."""
    return r.expect(r"^.*%s.*$" % re.escape(text), BOUND).group(0)


def anywhere(r, text):
    """Whether the console shows text anywhere, waiting for it a while."""
    end = time.monotonic() + BOUND
    while text not in r.text():
        if time.monotonic() > end:
            return False
        time.sleep(0.2)
    return True


class Card:
    """The card's program in its namespace, its lines read one by one."""

    def __init__(self, ns, host, pclass, index, mode=None):
        self.p = subprocess.Popen(ns.command(sys.executable, "-c", CARD_PY, host, str(pclass),
                                             str(index), *([mode] if mode else [])),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def line(self):
        return self.p.stdout.readline().strip()

    def close(self):
        if self.p.poll() is None:
            self.p.stdin.write("close\n")
            self.p.stdin.flush()
        out = self.line()
        self.p.wait(timeout=60)
        return out

    def end(self):
        out = self.line()
        self.p.wait(timeout=60)
        return out


ESTABLISHED = "conn established: listener idx=%d, addr=0xa000011" % SLOT


def card_sessions(b, r, ns, outsider):
    out = Card(outsider, OURS_T0, CLASS_PIC, CARD_INDEX).end()
    b.check(out == "card: refused", "a card on table 0's network: %r" % out)

    card = Card(ns, OURS, CLASS_PIC, CARD_INDEX)
    b.check(card.line() == "card: sent", "the card did not connect")
    logged(r, ESTABLISHED, "the card's connection")
    line = logged(r, "pfe_peer_attach: attached", "the card's attach")
    b.check("type=%d, index=%d" % (PEER_TYPE, CARD_INDEX) in line,
            "attached under the type and index it named: %r" % line)
    b.check(card.close() == "card: closed", "the card's close")
    logged(r, "conn dropped: listener idx=%d, tnpaddr=0xa000011" % SLOT, "the close seen")

    # A card may not name itself an engine: its connection is dropped.
    liar = Card(ns, OURS, CLASS_PFE, CARD_INDEX)
    b.check(liar.line() == "card: sent", "the second connection did not connect")
    logged(r, ESTABLISHED, "the second connection")
    logged(r, "class 0 on a PIC connection refused", "the engine's claim")
    out = liar.end()
    b.check(out == "card: dropped", "the kernel ended the engine's claim: %r" % out)

    # Back from the same address, served by the same slot; its events
    # reach a listening daemon.
    r.send("spawn /bin/upicev 3\n")
    r.expect(r"^upicev: ready\r?$", 60)
    again = Card(ns, OURS, CLASS_PIC, CARD_INDEX, "events")
    b.check(again.line() == "card: sent", "the third connection did not connect")
    logged(r, ESTABLISHED, "the card's return")
    events = [r.expect(r"^upicev: type (\d+) version (\d+) len (\d+) fixlen (\d+) "
                       r"plen (\d+) sub (\d+) data ([0-9a-f]*)\r?$", BOUND).groups()
              for _ in range(3)]
    want = [("54", "89", "40", "28", "9", "0", b"ipsec-evt".hex()),
            ("57", "90", "36", "28", "6", "0", b"l2tp-e".hex()),
            ("79", "88", "40", "32", "7", "4", b"opaque!".hex())]
    b.check(events == want, "the card's events as the daemon heard them: %r" % events)
    r.expect(r"^upicev: done\r?$", 60)
    # The kernel's line and the daemon's race on the console.
    b.check(anywhere(r, "Version mismatch in the for async message fron KELVAD expected: 0:1, "
                     "received 0:2"), "the refused L2TP event's line")
    b.check(again.close() == "card: closed", "the card's last close")
    # A card that asks for the interface state and the route messages and
    # resynchronises is given the kernel's route tables through the PIC
    # class's update vector.
    full = Card(ns, OURS, CLASS_PIC, CARD_INDEX, "replay")
    b.check(full.line() == "card: sent", "the fourth connection did not connect")
    logged(r, ESTABLISHED, "the card's fourth connection")
    end = time.monotonic() + BOUND
    got = []
    while time.monotonic() < end and not any(l.startswith("card: message type 9 ") for l in got):
        got.append(full.line())
        if got[-1] in ("", "card: dropped"):
            break
    b.check(any(l.startswith("card: message type 9 ") for l in got),
            "the card was given no route message: %r" % got)
    full.p.stdin.write("close\n")
    full.p.stdin.flush()
    while got[-1].startswith("card: message "):
        got.append(full.line())
    b.check(got[-1] == "card: closed", "the replayed card's close: %r" % got[-1])
    full.p.wait(timeout=60)
    text = r.text()
    b.check(text.count(ESTABLISHED) == 4, "four connections, one slot")
    b.check("not on the internal network" not in text,
            "the card was never taken for an outsider")


def test_pic(m):
    with netbench.Bench(m, bound=900) as b:
        img = root_with_program(m, "uifaddr", files=[(user_program(m, "upicev"), "bin/upicev")])
        r = b.ours("r1", modules=[img], ports=2, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24,1 "
                          "uifaddr.1=em1,0,%s/24" % (OURS, OURS_T0))
        ns = b.namespace("n1")
        outsider = b.namespace("n2")
        b.link(r.port(0), ns)
        b.link(r.port(1), outsider)
        b.start()
        b.ready()
        ns.up(CARD, OURS)
        outsider.up(OUTSIDER, OURS_T0)
        b.check("if_pic_open: listening on TCP port %d in route table 1" % PORT in r.text(),
                "the listener's line")
        card_sessions(b, r, ns, outsider)


if __name__ == "__main__":
    main([test_pic])
