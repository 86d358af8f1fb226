#!/usr/bin/env python3
"""The inbound side of an encryption-services tunnel as the forwarding
engine learns it, with the test engine as the card's FPC. The key daemon
(uescard) makes the es- device and its services unit, gives the unit its
tunnel addresses, binds the inbound ESP SA (SPI 0x1001, from 192.0.2.2 to
192.0.2.1) and the outbound AH SA, sends through the tunnel and takes it
all down again. The engine, which also takes the route and next-hop
messages, must be handed the decrypt route of the inbound SA: a 104-bit
key of the SA's source and destination, protocol 50 and the SPI (written
here from the route key's layout), leading to a local next hop on the
unit; the route and its next hop go with the SA. The SA's keys go to the
card in its SA message only: no other message the engine is sent (routes,
next hops, interface messages, the packets themselves) and no line of
the console holds any of their bytes."""
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0
from pfe.test_pfe import PFPC, wait_has, neighbour_engine, start_peer
from pfe.test_pfe_escard import SUBTYPES, UNIT_INDEX, SHA1_KEY, DES3_KEY, MD5_KEY
from pfe.test_pfe_es_tunnel import Card

# The decrypt route key: source, destination, protocol, SPI.
DECRYPT_KEY = bytes.fromhex("c0000202" "c0000201" "32" "00001001")
DECRYPT_BITS = 104
KEYS = {"HMAC-SHA1": SHA1_KEY, "3DES": DES3_KEY, "HMAC-MD5": MD5_KEY}


def messages(records):
    """Every message of the connection's records as (type, subtype,
    payload), in order."""
    out = []
    for rec in records:
        out += [(t, st, pl) for (t, st, _, pl) in P.parse_unit(rec) or []]
    return out


def test_the_engine_learns_the_decrypt_route(m):
    g = Guest(m, "selftest=pfe,pfeessend", [(MAC0, None)],
              modules=[user_program(m, "uescard") + " type=exec_image"])
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        eng = neighbour_engine(g)
        rules = P.ifm_rules(SUBTYPES) + P.route_rules() + P.nh_rules()
        conn = start_peer(g, eng, guest_mac, 0x4880, rules=rules, index=PFPC)
        wait_has(g, "selftest: pfeescard engine online", 60)
        model = P.EsCard()
        card = Card(conn, guest_mac)
        last = "selftest: pfeescard delete delivered 1"

        def done():
            model.apply_records(conn.records)
            card.take(model)
            return last in g.text().splitlines() and not conn.unacked
        conn.run(300, until=done)
        out = g.text()
        check(last in out.splitlines(), g, "the phases were not all delivered")
        for phase in ("device", "address", "sa", "send", "delete"):
            check("uescard: %s es-%d/0/0 error 0 0 0 0" % (phase, PFPC) in out, g,
                  "phase %s: error" % phase)
        check(not card.faults and not model.faults, g, "faults %r %r" %
              (card.faults, model.faults))
        msgs = messages(conn.records)

        # The decrypt route: added once with its key, deleted with the SA.
        adds, deletes = [], []
        for t, st, pl in msgs:
            if t != P.IPC_ROUTE or st not in (P.PREFIX_ADD, P.PREFIX_DELETE):
                continue
            r = P.decode_route_msg(st, pl)
            if r["plen"] == DECRYPT_BITS:
                (adds if st == P.PREFIX_ADD else deletes).append(r)
        check(len(adds) == 1 and adds[0]["key"] == DECRYPT_KEY, g,
              "decrypt routes %r, not the key %s" % (adds, DECRYPT_KEY.hex()))
        check(len(deletes) == 1 and deletes[0]["key"] == DECRYPT_KEY, g,
              "decrypt route deletes %r" % deletes)
        # Its next hop: local, on the unit, added before the route and
        # deleted with it.
        nh = adds[0]["nh"]
        nh_adds = [P.decode_nh_msg(st, pl) for t, st, pl in msgs
                   if t == P.IPC_NHDB and st == P.NH_ADD and
                   P.decode_nh_msg(st, pl)["index"] == nh]
        check(len(nh_adds) == 1 and nh_adds[0]["type"] == 8 and
              nh_adds[0]["ifl"] == UNIT_INDEX, g, "decrypt next hop %d: %r" % (nh, nh_adds))
        order = [(t, st, pl) for t, st, pl in msgs if
                 (t == P.IPC_NHDB and st in (P.NH_ADD, P.NH_DELETE) and
                  struct.unpack("!I", pl[:4] if st == P.NH_DELETE else pl[44:48])[0] == nh) or
                 (t == P.IPC_ROUTE and st in (P.PREFIX_ADD, P.PREFIX_DELETE) and
                  P.decode_route_msg(st, pl)["plen"] == DECRYPT_BITS)]
        check([(t, st) for t, st, _ in order] ==
              [(P.IPC_NHDB, P.NH_ADD), (P.IPC_ROUTE, P.PREFIX_ADD),
               (P.IPC_ROUTE, P.PREFIX_DELETE), (P.IPC_NHDB, P.NH_DELETE)], g,
              "decrypt route and next hop order %r" % [(t, st) for t, st, _ in order])

        # Key bytes: only in the card's SA messages.
        sa_msgs = [pl for t, st, pl in msgs if t == P.IPC_IFM and st == P.ES_SA_MSG]
        # The card is handed the encryption key itself: the search finds
        # key bytes where they are.
        check(len(sa_msgs) >= 2 and any(DES3_KEY[:8] in pl for pl in sa_msgs), g,
              "SA messages %d without the 3DES key" % len(sa_msgs))
        others = [(t, st, pl) for t, st, pl in msgs if not (t == P.IPC_IFM and
                                                            st == P.ES_SA_MSG)]
        frames = [data for _, _, _, data in card.frames]
        for name, key in KEYS.items():
            held = [(t, st) for t, st, pl in others if key[:8] in pl]
            check(not held, g, "%s key bytes in messages %r" % (name, held))
            check(not any(key[:8] in f for f in frames), g, "%s key bytes in a packet" % name)
            check(key[:8].hex() not in out.replace(" ", "").lower(), g,
                  "%s key bytes on the console" % name)
        check(g.program_status("pfeescard") == "0", g, "program status")
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_the_engine_learns_the_decrypt_route])
