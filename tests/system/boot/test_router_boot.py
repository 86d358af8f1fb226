#!/usr/bin/env python3
"""The boot the README gives a newcomer: tools/qemu_run.py with its
defaults (what tools/run-qemu.sh runs) boots the default set-up as a
router with two e1000 ports. /sbin/preinit passes its checks and runs
/bin/urouter, which gives em0 and em1 their addresses through the routing
socket, adds a default route through the Linux guest's address on em0's
link and prints the interfaces and the routes as the system holds them;
/sbin/init then takes process 1 over and the system stays up. The Linux
guest, started as the README says (tools/linux_guest.py --router), pings
both addresses and gets every reply. Only the links' UDP ports differ from
the README's: they come from the port ledger.

A second boot names more ports and routes at the loader: an IPv6 address
on em0's unit, which joins that unit's row, and a device the machine
lacks, whose requests are refused with their errors; a route through the
Linux guest's address on em1's link, one whose prefix is no prefix
(refused unsent) and one whose gateway is on no port's subnet (refused by
the kernel). What can be set up is, urouter's status says what failed,
and init still takes over."""
import os
import re
import subprocess
import sys

from systest import main, check, lines_in_order  # noqa: E402
import em_peer  # noqa: E402
import qemu_run  # noqa: E402

TOOLS = os.path.join(qemu_run.TOP, "tools")
PORTS = qemu_run.ROUTER_PORTS
INIT_UP = r"^init: /sbin/init started as pid 1 with option --\n"
BOOT_BOUND = 240
GUEST_BOUND = 240


def router(m, links, append=None):
    """The router booted by tools/qemu_run.py on the given link ports."""
    cmd = [sys.executable, os.path.join(TOOLS, "qemu_run.py"), "--kernel", m.kernel,
           "--loader", m.loader, "--qemu", m.qemu,
           "--link-ports", ",".join(map(str, links))]
    if append:
        cmd.append("--append=" + append)
    return qemu_run.Session(m.qemu, m.loader, m.kernel, command=cmd)


def table(text, first, last):
    """The rows of the table printed between the lines `first` and `last`
    (its heading dropped): each row's words, a line led by blanks (a
    further address of the row above) joined to the row above."""
    block = re.search(r"^%s\n.*?\n(.*?)^%s" % (re.escape(first), re.escape(last)),
                      text, re.M | re.S)
    rows = []
    for line in block.group(1).splitlines() if block else []:
        if line[:1] == " " and rows:
            rows[-1] += line.split()
        elif line.strip():
            rows.append(line.split())
    return rows


def interfaces_and_routes(s):
    """The interface rows by name (state, then the addresses' words) and
    the routes as (destination, gateway, interface) that urouter printed."""
    ifaces = {row[0]: row[1:] for row in table(s.output, "urouter: interfaces",
                                               "urouter: routes")}
    routes = {tuple(row) for row in table(s.output, "urouter: routes", "urouter: ready")
              if len(row) == 3}
    return ifaces, routes


def check_ports(s, ports):
    """Each of the ports is up with its address, and its subnet and its
    own address are routed through it."""
    ifaces, routes = interfaces_and_routes(s)
    for i in range(ports):
        dev, unit, addr = "em%d" % i, "em%d.0" % i, qemu_run.router_address(i)
        subnet = re.sub(r"\.1$", ".0", addr) + "/24"
        check(ifaces.get(dev) == ["up"], s, "%s is not shown up: %r" % (dev, ifaces.get(dev)))
        row = ifaces.get(unit) or []
        check(row[:3] == ["up", "inet", addr + "/24"], s,
              "%s is not shown up with inet %s/24: %r" % (unit, addr, row))
        for route in [(subnet, "resolve", unit), (addr + "/32", "local", unit)]:
            check(route in routes, s, "no route %r among %r" % (route, sorted(routes)))
    for route in [("default", qemu_run.router_peer_address(0), "em0.0"),
                  ("default", "reject", "-")]:
        check(route in routes, s, "no default route %r among %r" % (route, sorted(routes)))


def guest_pings(links, addresses):
    """The Linux guest on the router's links, as the README starts it,
    pinging each address three times: its output and status."""
    pings = "; ".join("ping -c 3 -W 5 %s" % a for a in addresses)
    cmd = ["/usr/bin/python3", os.path.join(TOOLS, "linux_guest.py"), "--router",
           "--link-ports", ",".join(map(str, links)), "--timeout", str(GUEST_BOUND),
           "--run", pings]
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=GUEST_BOUND + 60)
        return r.stdout, r.returncode
    except subprocess.TimeoutExpired as e:
        return "the guest ran past its bound: %r" % (e.output,), None


def test_router_answers_ping(m):
    links = em_peer.free_udp_ports(2 * PORTS)
    s = router(m, links)
    try:
        up = s.expect(INIT_UP, timeout=BOOT_BOUND)
        check(up, s, "init did not take over from preinit")
        lines_in_order(s, ["preinit: all checks passed"] +
                       ["urouter: em%d.0 %s/24 device 0 unit 0 family 0 address 0"
                        % (i, qemu_run.router_address(i)) for i in range(PORTS)] +
                       ["urouter: route 0.0.0.0/0 via %s error 0"
                        % qemu_run.router_peer_address(0),
                        "urouter: interfaces", "urouter: routes",
                        "urouter: ready %d of %d ports, 1 of 1 routes" % (PORTS, PORTS),
                        "preinit: urouter status 0x0, /sbin/init takes over",
                        "init: /sbin/init started as pid 1 with option --"])
        check("preinit: halting" not in s.output, s, "preinit halted the router")
        check_ports(s, PORTS)
        addresses = [qemu_run.router_address(i) for i in range(PORTS)]
        out, status = guest_pings(links, addresses)
        for a in addresses:
            got = re.search(r"^--- %s ping statistics ---\n(\d+) packets transmitted, "
                            r"(\d+) received" % re.escape(a), out, re.M)
            check(got and got.groups() == ("3", "3"), s,
                  "the guest's pings of %s went unanswered (status %s):\n%s" % (a, status, out))
        check(status == 0, s, "the guest's script ended with %s:\n%s" % (status, out))
        check(s.proc.poll() is None, s, "the router did not stay up")
        check(not qemu_run.PANIC.search(s.output), s, "the router panicked")
    finally:
        s.close()


# (the loader variable's port, the line urouter prints for it: its
# requests' errors, 0 when taken)
MORE_PORTS = [
    ("em0,0,2001:db8:1::1/64", r"^urouter: em0\.0 inet6/64 family 0 address 0$"),
    ("em7,0,10.0.7.1/24",
     r"^urouter: em7\.0 10\.0\.7\.1/24 device [1-9]\d* unit [1-9]\d* family [1-9]\d* "
     r"address [1-9]\d*$"),
]
# The same of routes, after the default one.
MORE_ROUTES = [
    ("10.9.0.0/16,10.0.2.2", r"^urouter: route 10\.9\.0\.0/16 via 10\.0\.2\.2 error 0$"),
    ("10.9.0.0/33,10.0.2.2", r'^urouter: refused route "10\.9\.0\.0/33,10\.0\.2\.2"$'),
    ("10.8.0.0/16,192.168.9.9",
     r"^urouter: route 10\.8\.0\.0/16 via 192\.168\.9\.9 error [1-9]\d*$"),
]


def test_more_ports_and_routes_named(m):
    links = em_peer.free_udp_ports(2 * PORTS)
    append = ["urouter.%d=%s" % (PORTS + i, port) for i, (port, _) in enumerate(MORE_PORTS)]
    append += ["urouter.route.%d=%s" % (1 + i, route)
               for i, (route, _) in enumerate(MORE_ROUTES)]
    s = router(m, links, append=" ".join(append))
    try:
        up = s.expect(INIT_UP, timeout=BOOT_BOUND)
        check(up, s, "init did not take over from preinit")
        for word, line in MORE_PORTS + MORE_ROUTES:
            check(re.search(line, s.output, re.M), s, "no line %r for %s" % (line, word))
        named = PORTS + len(MORE_PORTS)
        lines_in_order(s, ["urouter: ready %d of %d ports, 2 of %d routes"
                           % (named - 1, named, 1 + len(MORE_ROUTES)),
                           "preinit: urouter status 0x100, /sbin/init takes over"])
        check_ports(s, PORTS)
        ifaces, routes = interfaces_and_routes(s)
        check(("10.9.0.0/16", "10.0.2.2", "em1.0") in routes, s,
              "no route to 10.9.0.0/16 through 10.0.2.2: %r" % sorted(routes))
        check(not any(r[0] in ("10.8.0.0/16", "10.9.0.0/33") for r in routes), s,
              "a refused route is in the table: %r" % sorted(routes))
        check("2001:db8:1::1/64" in ifaces["em0.0"][3:], s,
              "em0.0 does not show its IPv6 address: %r" % ifaces["em0.0"])
        check("em7" not in ifaces and "em7.0" not in ifaces, s, "em7 is shown: %r" % ifaces)
    finally:
        s.close()


if __name__ == "__main__":
    main([test_router_answers_ping, test_more_ports_and_routes_named])
