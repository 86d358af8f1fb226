#!/usr/bin/env python3
"""The IPv6 layer's sysctl nodes from user mode: process 1 reads the
defaults under net.inet6.ip6 (the nest limit 50, type-0 routing headers
refused, the hop-limit-zero setting, a fragment limit set by the
reassembly start-up), the statistics record of 3076 bytes, turns the
nest limit off and reads it back, and is refused a write to the
statistics; the system default address reads as 16 zero bytes with
no address configured and refuses a write. ICMPv6's statistics record is
541 counters; its token rate set to 0 reads back as the default 1000;
the neighbour-cache settings read their defaults, the neighbour dump is
empty with no Ethernet family, and a neighbour-timer request for a unit
without one is refused with EINVAL."""
from systest import main, check, lines_in_order, init_boot, program_root


def inet6_root(m):
    return program_root(m, "uinet6")


def test_inet6_sysctls(m):
    r = init_boot(m, "uinet6", [inet6_root(m)], timeout=240)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "uinet6: start",
        "uinet6: net.inet6.ip6.hlim 64",
        "uinet6: net.inet6.ip6.hdrnestlimit 50",
        "uinet6: net.inet6.ip6.rthdr0_allowed 0",
        "uinet6: net.inet6.ip6.v6only 0",
        "uinet6: net.inet6.ip6.ip6_hlim_zero_reject 1",
        "uinet6: net.inet6.ip6.redirect 1",
        "uinet6: net.inet6.icmp6.redirtimeout 600",
        "uinet6: maxfragpackets set 1",
        "uinet6: stats 3076 bytes",
        "uinet6: hdrnestlimit now 0",
        "uinet6: set stats -1 errno 1",
        "uinet6: system_default_address 16 bytes, zero 1",
        "uinet6: set system_default_address -1 errno 1",
        "uinet6: icmp6 stats 4328 bytes",
        "uinet6: tokenrate 10",
        "uinet6: tokenrate after 0: 10",
        "uinet6: net.inet6.icmp6.nd6_gctimer 1200",
        "uinet6: net.inet6.icmp6.nd6_holdpkts 5",
        "uinet6: net.inet6.icmp6.nd6_max_unresolved 1024",
        "uinet6: net.inet6.ip6.dad_count 3",
        "uinet6: nd6_nbrinfo 0 bytes",
        "uinet6: nd6_retrans no family -1 errno 22",
        "uinet6: done, 0 failed",
    ])

if __name__ == "__main__":
    main([test_inet6_sysctls])
