#!/usr/bin/env python3
"""The IPv4 layer's sysctl nodes from user mode: process 1 reads the
receive queues' limits, the rations and the TTL-zero setting under
net.inet.ip, the statistics record of 43 words, sets a ration and reads
it back, and is refused a write to a read-only drop counter; then the
ICMP statistics record of 96 words and the net.inet.icmp settings, of
which a zero token rate is put back to its default."""
from systest import main, check, lines_in_order, init_boot, program_root


def inet_root(m):
    return program_root(m, "uinet")


def test_inet_sysctls(m):
    r = init_boot(m, "uinet", [inet_root(m)], timeout=240)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "uinet: start",
        "uinet: net.inet.ip.net_Q_maxlen 1000000",
        "uinet: net.inet.ip.net_Q_rate 500",
        "uinet: net.inet.ip.option_Q_maxlen 200000",
        "uinet: net.inet.ip.mismatch_Q_maxlen 200000",
        "uinet: net.inet.ip.splfwd_Q_maxlen 1000000",
        "uinet: net.inet.ip.icmp_Q_maxlen 50000",
        "uinet: net.inet.ip.option_rate 10000",
        "uinet: net.inet.ip.mismatch_rate 10",
        "uinet: net.inet.ip.ip_ttl_zero_reject 1",
        "uinet: net.inet.ip.splfwd_Q_drops 0",
        "uinet: stats 172 bytes",
        "uinet: mismatch_rate now 5",
        "uinet: set drops -1 errno 1",
        "uinet: icmp stats 384 bytes",
        "uinet: net.inet.icmp.bmcastecho 1",
        "uinet: net.inet.icmp.maskrepl 0",
        "uinet: net.inet.icmp.tokenrate 1000",
        "uinet: net.inet.icmp.bucketsize 5",
        "uinet: tokenrate after 0 1000",
        "uinet: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_inet_sysctls])
