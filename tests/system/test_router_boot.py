#!/usr/bin/env python3
"""The boot the README gives a newcomer: tools/qemu_run.py with its
defaults (what tools/run-qemu.sh runs) boots the default set-up as a
router with two e1000 ports. /sbin/preinit passes its checks and runs
/bin/urouter, which gives em0 and em1 their addresses through the routing
socket and prints the interfaces and the routes as the system holds them;
/sbin/init then takes process 1 over and the system stays up. The Linux
guest, started as the README says (tools/linux_guest.py --router), pings
both addresses and gets every reply. Only the links' UDP ports differ from
the README's: they come from the port ledger.

A second boot names a third port that the machine lacks: its requests are
refused with their errors, the other two ports are set up all the same,
urouter's status says one failed, and init still takes over."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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
    (its heading dropped): each row's words."""
    block = re.search(r"^%s\n.*?\n(.*?)^%s" % (re.escape(first), re.escape(last)),
                      text, re.M | re.S)
    return [line.split() for line in block.group(1).splitlines()] if block else []


def interfaces_and_routes(s):
    """The interface rows by name and the routes as (destination,
    gateway, interface) that urouter printed."""
    ifaces = {row[0]: row[1:] for row in table(s.output, "urouter: interfaces",
                                               "urouter: routes") if row}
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
        check(ifaces.get(unit) == ["up", "inet", addr + "/24"], s,
              "%s is not shown up with inet %s/24: %r" % (unit, addr, ifaces.get(unit)))
        for route in [(subnet, "resolve", unit), (addr + "/32", "local", unit)]:
            check(route in routes, s, "no route %r among %r" % (route, sorted(routes)))
    check(("default", "reject", "-") in routes, s, "no default route: %r" % sorted(routes))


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
                       ["urouter: interfaces", "urouter: routes",
                        "urouter: ready %d of %d ports" % (PORTS, PORTS),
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


def test_missing_port_refused(m):
    links = em_peer.free_udp_ports(2 * PORTS)
    s = router(m, links, append="urouter.%d=em7,0,10.0.7.1/24" % PORTS)
    try:
        up = s.expect(INIT_UP, timeout=BOOT_BOUND)
        check(up, s, "init did not take over from preinit")
        refused = re.search(r"^urouter: em7\.0 10\.0\.7\.1/24 device (\d+) unit (\d+) "
                            r"family (\d+) address (\d+)$", s.output, re.M)
        check(refused and all(int(e) != 0 for e in refused.groups()), s,
              "the requests for the missing em7 were not all refused")
        lines_in_order(s, ["urouter: ready %d of %d ports" % (PORTS, PORTS + 1),
                           "preinit: urouter status 0x100, /sbin/init takes over"])
        check_ports(s, PORTS)
        ifaces, _ = interfaces_and_routes(s)
        check("em7" not in ifaces and "em7.0" not in ifaces, s, "em7 is shown: %r" % ifaces)
    finally:
        s.close()


if __name__ == "__main__":
    main([test_router_answers_ping, test_missing_port_refused])
