#!/usr/bin/env python3
"""Link aggregation from a user program: the LACP settings (the daemon
runs LACP by default, a system MAC address that does not parse keeps the
one before it), a VLAN unit made a bundle member through family 45 with
the routing socket (wrong record type and short records refused, a bundle
not configured yet accepted, a second member family refused, the delete
taken), the bundle device ae0 made through the routing socket (another
port type and a group address refused) with a member waiting while the
bundle has no unit, and the raw interface sockets of every protocol and the SNA
socket: open to the superuser, refused with 13 to another user (a PPPoE or PPP
socket reads every unit's PPP authentication)."""
from systest import main, check, uprog_boot, lines_in_order


def test_lacp_settings_members_and_sockets(m):
    r = uprog_boot(m, "ulacp", timeout=180)
    lines_in_order(r, [
        "ulacp: LACP runs in the daemon by default ok",
        "ulacp: system MAC address written ok",
        "ulacp: system MAC text 02:zz",
        "ulacp: routing socket open ok",
        "ulacp: port ge-0/0/0 added ok",
        "ulacp: unit 10 added ok",
        "ulacp: member record of type 6 refused ok",
        "ulacp: member record of 86 bytes refused ok",
        "ulacp: member of ae0.0 not configured yet accepted ok",
        "ulacp: second member family refused ok",
        "ulacp: member family deleted ok",
        "ulacp: bundle ae0 added ok",
        "ulacp: bundle of port type 7 refused ok",
        "ulacp: bundle with a group address refused ok",
        "ulacp: member waits for a unit of ae0 ok",
        "ulacp: waiting member deleted ok",
        "ulacp: bundle ae0 deleted ok",
        "ulacp: unit 10 deleted ok",
        "ulacp: port deleted ok",
        "ulacp: superuser rawif 0 error 0",
        "ulacp: superuser rawif 1 error 0",
        "ulacp: superuser rawif 2 error 0",
        "ulacp: superuser rawif 3 error 0",
        "ulacp: superuser rawif 4 error 0",
        "ulacp: superuser rawif 5 error 0",
        "ulacp: superuser rawif 6 error 0",
        "ulacp: superuser rawif 8 error 0",
        "ulacp: superuser rawif 9 error 0",
        "ulacp: superuser opens the SNA socket ok",
        "ulacp: setuid 1000 ok",
        "ulacp: user rawif 0 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 1 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 2 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 3 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 4 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 5 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 6 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 8 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user rawif 9 error 13",
        "ulacp: user refused a link-protocol socket ok",
        "ulacp: user refused the SNA socket ok",
        "ulacp: 0 failed",
        "selftest: uprog status 0",
    ], after_logs=True)
    out = r.output
    check("sysctl_system_mac_address Invalid LACP system mac address 02:zz" in out, r,
          "the bad system MAC address was logged")
    check("ge-0/0/0: sdl type 6 is invalid" in out, r, "the wrong record type was logged")
    check("ge-0/0/0: sdl address length 86 is invalid" in out, r, "the short record was logged")
    check("ae_ifd_add: Add attempted with unknown port type" in out, r,
          "the bundle of another port type was logged")
    check("ae1: improper sockaddr_dl" in out, r, "the group address was logged")
    check("joins ae0" not in out, r, "a member joined a bundle without its unit")


if __name__ == "__main__":
    main([test_lacp_settings_members_and_sockets])
