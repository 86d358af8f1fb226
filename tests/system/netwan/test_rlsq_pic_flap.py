#!/usr/bin/env python3
"""A redundant lsq pair whose PICs fail and come back, as the forwarding
engine sees it. urlsqflap makes, through the routing socket, rlsq0.1 with
a child bundle on lsq-0/0/0 (the primary) and on lsq-0/1/0 (the
secondary), four SONET members on rlsq0.1, and a lone lsq device
lsq-0/3/0 with a bundle of its own; a second redundant bundle rlsq0.2 is
deleted while its children still stand for it, and they then go by
their own units, each once. The test engine (the FPC of slot 0,
standing in for the PICs) keeps its own view of each PIC's bundles and
member links: both children hold the bundle and the four links, each
link with the same next hop on both. Then the PICs report their health
as PICs do: the secondary comes up (the pair still waits for the
primary), the primary comes up (the pair goes to it), the primary fails
(the pair switches to the secondary), comes back (no automatic return),
the secondary fails (the pair switches back to the primary) and comes
back. The engine hears of every switch and, after each, still holds the
same bundles and links: nothing lost or doubled. Health reports of the
lone lsq device and of the redundant device itself are ignored. Then the
engine leaves and comes back: the replay hands it the same bundles and
links, each flagged with the child now active."""

from systest import main, check, user_program
import pfe_engine as P
import rlsq_pic as R
from dev.test_em import Guest, MAC0
from netwan.test_lsq_bundle_engine import session
from pfe.test_pfe import wait_has, neighbour_engine

PRIMARY, SECONDARY, LONE = "lsq-0/0/0", "lsq-0/1/0", "lsq-0/3/0"
PORTS = ["so-0/2/%d" % i for i in range(4)]
DONE = "Event %s procesing complete for rlsq0, "


def changed(old, new, reason):
    return 'RLSQ: %s, changed state of interface rlsq0, from "%s" to "%s"' % (reason, old, new)


def test_rlsq_pair_through_pic_health_flaps(m):
    g = Guest(m, "selftest=pfe,pfewan pfewan.program=/bin/urlsqflap pfewan.ports=-",
              [(MAC0, None)], modules=[user_program(m, "urlsqflap") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = session(g, eng, 0x4b30)
        view = R.RlsqPicView()

        def settled():
            view.apply_records(conn.records)
            return "selftest: pfewan program status" in g.text() and not conn.unacked
        conn.run(240, until=settled)
        # What the kernel sent last may still be on its way.
        conn.run(60, until=lambda: view.apply_records(conn.records) or
                 (len(view.links) == 2 * len(PORTS) and LONE + ".1" in view.picture()[0]))
        out = g.text()
        check("urlsqflap: kept, 0 failed" in out.splitlines() and
              "selftest: pfewan program status 0" in out, g, "the program failed")
        check(not view.faults, g, "the engine's view broke: %r" % view.faults)
        # rlsq0.2, deleted before its children: each child bundle was
        # announced once and went once, by its own unit.
        for c in (PRIMARY + ".2", SECONDARY + ".2"):
            codes = [code for code, unit, _ in view.log if view.named(unit) == c]
            check(codes.count(R.BUNDLE_ADD) == 1 and codes.count(R.BUNDLE_DELETE) <= 1 and
                  P.IFL_REMOVE in codes, g, "%s went %r" % (c, codes))
            check("%s leaves rlsq0.2: the redundant bundle is deleted" % c in out, g,
                  "%s did not leave the deleted bundle" % c)
        children = [PRIMARY + ".1", SECONDARY + ".1"]
        want = ({PRIMARY + ".1": PRIMARY, SECONDARY + ".1": SECONDARY, LONE + ".1": LONE}, {})
        nhs = {}
        for c in children:
            for i, p in enumerate(PORTS):
                at = view.picture()[1].get((c, p + ".0"))
                nhs.setdefault(p, at[1] if at else None)
                want[1][(c, p + ".0")] = (i, nhs[p])
        check(view.picture() == want and all(nhs.values()), g,
              "the engine holds %r, not %r; log %r" % (view.picture(), want, view.log))
        check(len(set(nhs.values())) == len(PORTS), g, "links share next hops: %r" % nhs)
        index = {n: i for i, n in view.devices.items()}
        rlsq = index.get("rlsq0")
        check(all(n in index for n in (PRIMARY, SECONDARY, LONE)), g,
              "devices the engine was told of: %r" % view.devices)

        def events():
            return sum(1 for l in g.text().splitlines() if "procesing complete for rlsq0" in l)

        # The links were announced while the pair waited for its primary:
        # each child's as standby, the primary's 0x01, the secondary's 0x02.
        check(view.flags() == {k: 0x01 if k[0] == children[0] else 0x02 for k in want[1]}, g,
              "redundancy flags of the links %r" % view.flags())
        check(not view.updates, g, "redundancy updates before any switch: %r" % view.updates)
        pair = (rlsq, index[PRIMARY], index[SECONDARY])

        def report(dev, status, want_line, flags=None):
            """The PIC of dev reports; the pair logs want_line for it and,
            when it switches, tells the engine which child is active now
            (flags), else nothing."""
            before, updates = events(), list(view.updates)
            conn.send_record(R.health(index[dev], status))
            told = updates + ([pair + (flags,)] if flags is not None else [])
            conn.run(120, until=lambda: view.apply_records(conn.records) or
                     (want_line in g.text() and events() > before and not conn.unacked and
                      len(view.updates) >= len(told)))
            check(want_line in g.text() and events() == before + 1, g,
                  "no %r after the health report of %s" % (want_line, dev))
            check(not view.faults, g, "the engine's view broke: %r" % view.faults)
            check(view.picture() == want, g, "after %s reported %d the engine holds %r, not "
                  "%r" % (dev, status, view.picture(), want))
            check(view.updates == told, g, "redundancy updates %r, not %r" %
                  (view.updates, told))

        keep = DONE % "RLSQ_EV_HSTATUS_UP" + "state change is not required"
        report(SECONDARY, R.HEALTH_UP, keep)
        report(PRIMARY, R.HEALTH_UP, changed("Wait for primary", "On Primary", "Unknown"),
               R.PRIMARY_ACTIVE)
        report(PRIMARY, R.HEALTH_DOWN, changed("On Primary", "On Secondary",
                                               "PIC Reboot or Failure"), R.SECONDARY_ACTIVE)
        report(PRIMARY, R.HEALTH_UP, keep)
        report(SECONDARY, R.HEALTH_DOWN, changed("On Secondary", "On Primary",
                                                 "PIC Reboot or Failure"), R.PRIMARY_ACTIVE)
        report(SECONDARY, R.HEALTH_UP, keep)

        # Devices outside the pair: nothing moves.
        before = events()
        for dev in (LONE, "rlsq0"):
            for status in (R.HEALTH_DOWN, R.HEALTH_UP):
                conn.send_record(R.health(index[dev], status))
        conn.run(60, until=lambda: view.apply_records(conn.records) or not conn.unacked)
        text = g.text()
        check(events() == before and "for rlsq0 on %s" % LONE not in text, g,
              "a device outside the pair moved it")
        check(not view.faults and view.picture() == want and len(view.updates) == 3, g,
              "the view moved: %r, updates %r" % (view.picture(), view.updates))
        check(not any("panic" in l for l in text.splitlines()), g, "panic")

        # The engine leaves and comes back: the replay hands it the same
        # bundles and links, now flagged with the primary active.
        conn.close()
        wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Closed", 60)
        again = session(g, eng, 0x4b40)
        replay = R.RlsqPicView()
        again.run(120, until=lambda: replay.apply_records(again.records) or
                  (replay.picture() == want and not again.unacked))
        check(not replay.faults, g, "the replay broke: %r" % replay.faults)
        check(replay.picture() == want, g, "replayed %r; held before %r; log %r" %
              (replay.picture(), want, replay.log))
        check(replay.flags() == {k: 0x05 if k[0] == children[0] else 0x02 for k in want[1]},
              g, "replayed redundancy flags %r" % replay.flags())
        again.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_rlsq_pair_through_pic_health_flaps])
