#!/usr/bin/env python3
"""Ping over ESP between our kernel and the Linux guest, keyed through
PF_KEY on our side: uesp adds each case's two SAs (SADB_ADD) and the
policies requiring them for ICMP both ways (SADB_X_SPDADD); Linux is
keyed by hand with `ip xfrm`, its policies requiring ESP for the echo
requests it sends and the replies it takes, so that an answer of ours in
clear is dropped. Our kernel's own echo replies therefore reach Linux's
ping only through our outbound policy. One case a family, 3DES-CBC with
HMAC-SHA1-96 in transport mode. tshark, given the SAs, decrypts every
ESP frame to an echo request or reply with a good ICV, and finds our
replies under our outbound SPI and no echo reply of ours in clear once
the policies are in."""
import os
import re
import tempfile

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from netipsec.test_ipsec_linux import (CIPHERS, AUTHS, KMODS, OURS4, LINUX4, OURS6, LINUX6,  # noqa: E402
                              READY, case_lines, run_ours, stats, uat)

CASES = "/etc/ping.cases"
PINGS = 4
PATTERN = "5a"      # the keyed pings' payload bytes


def case_table():
    return [{"port": 6000 + i, "proto": "esp", "af": af, "mode": "tr",
             "spi_in": 0x3000 + i, "spi_out": 0x4000 + i,
             "enc": CIPHERS[0], "ekey": os.urandom(CIPHERS[0][3]).hex(),
             "auth": AUTHS[1], "akey": os.urandom(AUTHS[1][3]).hex(),
             "ours": ours, "peer": peer}
            for i, (af, ours, peer) in enumerate(((4, OURS4, LINUX4), (6, OURS6, LINUX6)))]


def xfrm_commands(c):
    """Linux's two states and the policies of its echo requests out and
    our replies in, one shell line."""
    algs = "auth-trunc '%s' 0x%s 96 enc '%s' 0x%s" % (c["auth"][1], c["akey"], c["enc"][1],
                                                      c["ekey"])
    lx, us, reqid = c["peer"], c["ours"], c["port"]
    icmp = ("proto 1", "proto 1") if c["af"] == 4 else \
        ("proto 58 type 128", "proto 58 type 129")
    return " && ".join([
        "ip xfrm state add src %s dst %s proto esp spi 0x%x reqid %d mode transport "
        "replay-window 32 %s" % (lx, us, c["spi_in"], reqid, algs),
        "ip xfrm state add src %s dst %s proto esp spi 0x%x reqid %d mode transport "
        "replay-window 32 %s" % (us, lx, c["spi_out"], reqid, algs),
        "ip xfrm policy add src %s dst %s %s dir out tmpl src %s dst %s proto esp reqid %d "
        "mode transport" % (lx, us, icmp[0], lx, us, reqid),
        "ip xfrm policy add src %s dst %s %s dir in tmpl src %s dst %s proto esp reqid %d "
        "mode transport" % (us, lx, icmp[1], us, lx, reqid)])


def test_esp_ping(m):
    cases = case_table()
    tmp = tempfile.mkdtemp(prefix="ping-", dir=m.tmp)
    table = os.path.join(tmp, "ping.cases")
    with open(table, "w") as f:
        f.write(case_lines(cases))
    cfg = os.path.join(tmp, "config")
    os.makedirs(os.path.join(cfg, "wireshark"))
    with open(os.path.join(cfg, "wireshark", "esp_sa"), "w") as f:
        f.write(uat(cases))
    with netbench.Bench(m, bound=1500) as b:
        r = b.ours("r1", program="uifaddr", programs=["uesp"], files=[(table, CASES[1:])],
                   ports=1, ready=READY,
                   append="uifaddr.0=em0,0,%s/24 uifaddr.1=em0,0,%s/64" % (OURS4, OURS6))
        h = b.linux("h1", kmods=KMODS)
        seg = b.segment("ping", [r.port(0), h.port(0), b.wire("w1")])
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && "
              "ip -6 addr add %s/64 dev eth0 nodad" % (LINUX4, LINUX6))
        # In clear first: the neighbours learn each other.
        for addr in (OURS4, OURS6):
            out = h.run("for i in $(seq 90); do ping -c 1 -W 1 %s > /dev/null && echo up "
                        "&& break; done" % addr, timeout=200, status=None)
            b.check("up" in out, "our address %s never answered Linux's ping" % addr)
        for c in cases:
            h.run(xfrm_commands(c))
        lines = "\n".join(run_ours(r, "/sbin/uesp policy %s" % CASES))
        for c in cases:
            b.check(re.search(r"^uesp: policy c%d 0 0 0 0$" % c["port"], lines, re.M),
                    "our PF_KEY SAs and policies of c%d: %s" % (c["port"], lines))
        before = stats(r)
        for c in cases:
            out = h.run("ping -c %d -i 0.3 -W 3 -p %s %s; echo status $?" % (
                PINGS, PATTERN, c["ours"]),
                        timeout=120, status=None)
            got = re.search(r"(\d+) received", out)
            b.check(got and int(got.group(1)) == PINGS and "status 0" in out,
                    "Linux's ping of %s over ESP: %s" % (c["ours"], out))
        after = stats(r)
        for af in (4, 6):
            b.check(after[af]["in_esp_auth_ok"] - before[af]["in_esp_auth_ok"] >= PINGS and
                    after[af]["in_esp_auth_fail"] == before[af]["in_esp_auth_fail"],
                    "IPv%d ESP counters over the pings: %r -> %r" % (af, before[af], after[af]))
    our_mac = r.port(0).mac
    env_home = os.environ.get("XDG_CONFIG_HOME")
    os.environ["XDG_CONFIG_HOME"] = cfg
    try:
        rows = frames.decode(seg.pcap, ["frame.number", "eth.src", "esp.spi", "esp.icv_good",
                                        "icmp.type", "icmpv6.type"], "esp",
                             prefs=("esp.enable_encryption_decode:TRUE",
                                    "esp.enable_authentication_check:TRUE"))
    finally:
        if env_home is None:
            del os.environ["XDG_CONFIG_HOME"]
        else:
            os.environ["XDG_CONFIG_HOME"] = env_home
    bad = [x for x in rows if x[3] != "1" or not ({"0", "8"} & set(x[4].split(",")) or
                                                   {"128", "129"} & set(x[5].split(",")))]
    b.check(rows and not bad, "ESP frames not an echo with a good ICV: %r of %d" % (bad[:8],
                                                                                   len(rows)))
    for c in cases:
        ours = [x for x in rows if x[1] == our_mac and int(x[2], 16) == c["spi_out"] and
                ({"0"} & set(x[4].split(",")) or {"129"} & set(x[5].split(",")))]
        b.check(len(ours) >= PINGS, "our echo replies under SPI 0x%x: %d" % (c["spi_out"],
                                                                             len(ours)))
    clear = [x for x in frames.decode(seg.pcap, ["frame.number", "eth.src"],
                                      "!esp && (icmp.type == 0 || icmpv6.type == 129) && "
                                      "frame contains %s" % ":".join([PATTERN] * 16))
             if x[1] == our_mac]
    b.check(not clear, "echo replies of ours in clear to the keyed pings: %r" % clear[:8])


if __name__ == "__main__":
    main([test_esp_ping])
