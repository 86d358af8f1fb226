#!/usr/bin/env python3
"""A protected aggregated Ethernet bundle through the routing socket and a
test engine. An interface daemon (ulacp) makes the ports ge-11/0/0 and
ge-11/0/1, the bundle ae0 with link protection, its unit 0 with IPv4, unit
0 of each port a member (ge-11/0/0 the primary, ge-11/0/1 the backup) and
a route through ae0.0. The engine (the FPC of both ports) is handed the
memberships, the route's next hop as an aggregate parent of one child per
member, weighted 1 on the active member and 100 on the other; the member
ports take the bundle's MAC address, which the engine learns from their
configurations. The engine then
raises an alarm on the primary's port and reports its link down: traffic
moves to the backup (the primary's child leaves the parent, the backup's
weighs 1) and the kernel's link protection says the backup is active; the
link coming back gives the primary its child again (weighted 100) and
leaves the backup active
until the daemon's revert command makes the primary active again. After
each step the engine's view, taken after exactly as many messages as the
kernel says it sent, matches the kernel's."""
import re

from systest import main, check, user_program
import pfe_engine
from dev.test_em import Guest, MAC0
from pfe.test_pfe import PFPC
from pfe.test_pfe_ether import engine_session, pic_engine
from pfe.test_pfe_agg import kernel_view, units_by_name

P = pfe_engine
PORTS = ("ge-%d/0/0" % PFPC, "ge-%d/0/1" % PFPC)
BUNDLE_MAC = bytes([0x02, 0x05, 0x85, 0x7f, 0x00, 0xae])
# Each step: the state the kernel reports (link-protection state, active
# member, primary and backup links up), the member whose child carries
# weight 1, and the members that have children (a member whose port is
# down leaves the bundle's next hops until it returns).
STEPS = (
    ("built", "lp 2 active %s primary 1 backup 1" % PORTS[0], 0, (0, 1)),
    ("failed", "lp 4 active %s primary 0 backup 1" % PORTS[1], 1, (1,)),
    ("returned", "lp 4 active %s primary 1 backup 1" % PORTS[1], 1, (0, 1)),
    ("reverted", "lp 2 active %s primary 1 backup 1" % PORTS[0], 0, (0, 1)),
)


def boot(m):
    return Guest(m, "selftest=pfe,pfeae", [(MAC0, None)],
                 modules=[user_program(m, "ulacp") + " type=exec_image"])


def devices_by_name(msgs):
    """Device index by name, from the IFD adds the engine was sent."""
    out = {}
    for t, st, pl in msgs:
        f = P.decode_ifm(st, pl) if t == P.IPC_IFM else None
        if f is not None and st == P.IFD_ADD:
            out[f["name"]] = f["index"]
    return out


def test_link_failure_moves_the_bundle_to_the_backup(m):
    g = boot(m)
    try:
        eng, model = pic_engine(g)
        rules = P.ifm_rules(tuple(P.IFM_CFG_SIZES) + (P.IFM_AGG_ADD, P.IFM_AGG_REMOVE)) + \
            P.nh_rules()
        conn = engine_session(g, eng, 0x4a00, model, rules)
        view = P.AggView()

        def pump(pred, seconds):
            def step():
                view.apply_records(conn.records)
                return pred()
            return conn.run(seconds, until=step)

        check(pump(lambda: "selftest: pfeae waiting for %s to fail" % PORTS[0] in g.text(),
                   300), g, "the bundle was not built")
        devs = devices_by_name(view.msgs)
        check(all(p in devs for p in PORTS), g, "ports the engine was told of: %r" % devs)
        # The alarm, then the link down, of the primary's port.
        conn.send_record(P.ipc_unit(
            P.bulk_alarm_msg(True, [(devs[PORTS[0]], [1], [1])]),
            P.ifd_media_msg(devs[PORTS[0]], up=False)))
        check(pump(lambda: "selftest: pfeae waiting for %s to return" % PORTS[0] in g.text(),
                   300), g, "the link down was not taken")
        conn.send_record(P.ipc_unit(
            P.bulk_alarm_msg(False, [(devs[PORTS[0]], [1], [0])]),
            P.ifd_media_msg(devs[PORTS[0]], up=True)))
        check(pump(lambda: re.search(r"selftest: pfeae program status \d+", g.text()), 300), g,
              "the steps did not all run")
        out = g.text()
        check("selftest: pfeae link down 1" in out and "selftest: pfeae link up 1" in out, g,
              "the engine's link reports")
        check("ulacp: build 0 failed" in out and "ulacp: revert 0 failed" in out and
              "ulacp: teardown 0 failed" in out, g, "the daemon's phases")
        for step, state, active, carrying in STEPS:
            check("selftest: pfeae state %s %s" % (step, state) in out.splitlines(), g,
                  "kernel state after %s, want %r" % (step, state))
            parents, peers = kernel_view(out, step, "pfeae")
            check(len(parents) == 1, g, "kernel parents after %s: %r" % (step, parents))
            sent, told = peers[(11, PFPC)]
            check(pump(lambda: len(view.msgs) >= sent, 60), g,
                  "the engine got %d of %d messages by %s" % (len(view.msgs), sent, step))
            at = view.upto(sent)
            check(not at.faults, g, "after %s: faults %r" % (step, at.faults[:4]))
            units = units_by_name(view.msgs[:sent])
            members = [units[p] for p in PORTS]
            check({mm for _, mm in at.members} == told == set(members), g,
                  "after %s the engine was told members %r, the kernel %r, the ports' units %r"
                  % (step, sorted(at.members), sorted(told), members))
            (parent, kids), = parents.items()
            check(at.children(parent) == kids and
                  set(kids.values()) == {members[i] for i in carrying}, g,
                  "after %s: children %r, the kernel's %r" % (step, at.children(parent), kids))
            ifl, entries = at.parents[parent]
            check(ifl == units["ae0"], g, "after %s: parent on unit %d" % (step, ifl))
            weights = {kids[c]: w for c, _, w in entries}
            want = {members[i]: 1 if i == active else 100 for i in carrying}
            check(weights == want, g, "after %s: weights by member %r, want %r" %
                  (step, weights, want))
            # The engine learnt each member port's address from its last
            # whole configuration: the bundle's.
            cfgs = [P.decode_ifm(st, pl) for t, st, pl in view.msgs[:sent]
                    if t == P.IPC_IFM and st == P.IFD_CONFIG]
            for p in PORTS:
                last = [f for f in cfgs if f is not None and f["index"] == devs[p]]
                check(last and last[-1]["lladdr"] == BUNDLE_MAC, g, "after %s the engine has %s "
                      "at %r" % (step, p, last[-1]["lladdr"].hex(":") if last else None))
        # Both ports carry the bundle's address while they are members.
        for step, _, _, _ in STEPS:
            for p in PORTS:
                check("selftest: pfeae mac %s %s %s" % (step, p, BUNDLE_MAC.hex(":")) in
                      out.splitlines(), g, "%s's address after %s" % (p, step))
        check(g.program_status("pfeae") == "0", g, "program status")
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_link_failure_moves_the_bundle_to_the_backup])
