#!/usr/bin/env python3
"""TCP's administration sysctls from a user program, over connections to
127.0.0.1 inside our kernel: uifaddr puts 127.0.0.1/8 on lo0 and runs
utcbadm, which lists an established pair and then the client's TIME_WAIT
entry (state 10) with no kernel address in the exported images, is
refused a drop of mixed families (22) and of an unknown pair (3), drops a
listener's ends without harm (0, the listener still accepts), reads the
owner of a connection, and drops it: the dropped end reads 53
(ECONNABORTED), its peer is reset (54). The timer settings read in
milliseconds, and a listener takes a per-table MSS record and refuses
one with an unknown operation (22)."""
import os

from systest import main, built  # noqa: E402
import netbench  # noqa: E402

READY = r"^uifaddr: ready 1$"


def test_tcp_admin(m):
    user = built(m, "user")
    with netbench.Bench(m, bound=1200) as b:
        r = b.ours("r1", program="uifaddr", ports=0, ready=READY,
                   files=[(os.path.join(user, "utcbadm"), "bin/utcbadm")],
                   append="uifaddr.0=lo0,0,127.0.0.1/8")
        b.start()
        b.ready()
        r.send("run /bin/utcbadm\n")
        r.expect(r"^utcbadm: done, \d+ failed\r?\n", 600)
        lines = [l.strip() for l in r.text().splitlines() if l.startswith("utcbadm:")]
        failed = [l for l in lines if "FAILED" in l]
        b.check(not failed, "failed checks: %s" % failed)
        want = [
            "utcbadm: net.inet.tcp.keepidle 7200000",
            "utcbadm: net.inet.tcp.keepintvl 75000",
            "utcbadm: net.inet.tcp.msl 30000",
            "utcbadm: net.inet.tcp.rexmit_min 1000",
            "utcbadm: net.inet.tcp.mssdflt 512",
            "utcbadm: net.inet.tcp.tcbhashsize 512",
            "utcbadm: stats 376 bytes",
            "utcbadm: established state 4",
            "utcbadm: closed-first state 10",
            "utcbadm: kernel addresses 0",
            "utcbadm: drop mixed 22",
            "utcbadm: drop unknown 3",
            "utcbadm: drop listener 0",
            "utcbadm: listener still accepts 1",
            "utcbadm: getcred 0 uid 0",
            "utcbadm: drop connection 0",
            "utcbadm: dropped read -1 errno 53",
            "utcbadm: peer read -1 errno 54",
            "utcbadm: mss table add 0",
            "utcbadm: mss table bad op 22",
            "utcbadm: mss table delete 0",
            "utcbadm: done, 0 failed",
        ]
        missing = [w for w in want if w not in lines]
        b.check(not missing, "missing lines: %s\nall: %s" % (missing, lines))


if __name__ == "__main__":
    main([test_tcp_admin])
