#!/usr/bin/env python3
"""ESP and AH between our kernel and the Linux guest's xfrm on one wire.
Each case of the table is an SA pair with keys of its own, in transport
and in tunnel mode, over IPv4 and over IPv6: ESP with 3DES-CBC, Blowfish,
CAST-128, DES and null encryption, each with HMAC-MD5-96, HMAC-SHA1-96
and HMAC-SHA-256 truncated to 96 bits, ESP with HMAC-SHA-384 and
HMAC-SHA-512 truncated to 96 bits, and AH with each of these five and
AES-XCBC-MAC-96. Linux is keyed by hand with `ip xfrm state` and
`ip xfrm policy` (its policies ask for ESP both ways, so a datagram of
ours in clear would be dropped), our kernel through the routing socket
(uesp, type 41), the pair bound by name to the UDP sockets of the case's
port (option 0x1021). UDP datagrams go both ways, each echoed back: from
our kernel to an echo on Linux, and from Linux to an echo on our kernel.
tshark, given every ESP SA in an esp_sa table, decrypts every ESP frame
on the wire and finds every ICV it can check good (it checks no 96-bit
SHA-384 or SHA-512 ICV: Linux's answers vouch for those), and no IV of
ours repeats under an SA; every AH frame holds a case's SPI and datagram,
tshark finds no fault in it, and our sequence numbers under each SA count
up from 1. Then a Python end of the segment sends one of Linux's ESP
frames and one of its AH frames again (replayed) and with their sequence
number changed (altered) for each family: each is refused, and the
counters our sysctl gives (in_esp_replay and in_esp_auth_fail, or
in_ah_replay and in_ah_auth_fail) grow by one each while in_ok does not.

Last, a tunnel to Linux carries datagrams to an address Linux holds on
its loopback, for which our own route is a discard next hop: they reach
Linux's echo and come back, so the tunnel's outer header took the route
of its own destination, not the inner one's."""
import os
import re
import shutil
import tempfile

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether  # noqa: E402
from scapy.layers.inet import IP  # noqa: E402
from scapy.layers.inet6 import IPv6  # noqa: E402
from scapy.utils import rdpcap  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ESPPEER_C = os.path.join(HERE, "..", "peers", "esppeer.c")
OURS4, LINUX4 = "10.9.0.1", "10.9.0.2"
OURS6, LINUX6 = "fd09::1", "fd09::2"
INNER4 = "10.9.7.2"             # Linux's loopback; our route to it discards
ROUTE_CASES = "/etc/esp.route"
READY = r"^uifaddr: ready 1$"
CASES = "/etc/esp.cases"
COUNT = 3
# The guest's ESP and AH, its AEAD wrapper and IV generators (with the random
# source they draw on, which wants SHA-512), and the ciphers its kernel
# builds as modules.
KMODS = ["esp4", "esp6", "ah4", "ah6", "xcbc", "xfrm_user", "authenc", "echainiv", "seqiv", "sha512_generic",
         "jitterentropy_rng", "drbg", "ecb", "des_generic", "blowfish_generic",
         "cast5_generic"]

# Our SA numbers, Linux's xfrm names, tshark's esp_sa names, key bytes.
CIPHERS = [
    (3, "cbc(des3_ede)", "TripleDES-CBC [RFC2451]", 24),
    (7, "cbc(blowfish)", "BLOWFISH-CBC [RFC2451]", 16),
    (6, "cbc(cast5)", "CAST5-CBC [RFC2144]", 16),
    (2, "cbc(des)", "DES-CBC [RFC2405]", 8),
    (11, "ecb(cipher_null)", "NULL", 0),
]
AUTHS = [
    (2, "hmac(md5)", "HMAC-MD5-96 [RFC2403]", 16),
    (3, "hmac(sha1)", "HMAC-SHA-1-96 [RFC2404]", 20),
    (5, "hmac(sha256)", "HMAC-SHA-256-96 [draft-ietf-ipsec-ciph-sha-256-00]", 32),
]
# tshark checks no 96-bit ICV of these.
WIDE_AUTHS = [
    (6, "hmac(sha384)", "ANY 96 bit authentication [no checking]", 48),
    (7, "hmac(sha512)", "ANY 96 bit authentication [no checking]", 64),
]
XCBC = (9, "xcbc(aes)", None, 16)
# AH has no cipher: its cases' ENC word.
NO_CIPHER = ("ah", None, None, 0)


def case_table():
    """Both modes, both families: ESP with every cipher and each of the
    first authentications, ESP with each wider SHA-2 and one cipher, AH
    with every authentication. A case: port, protocol, family, mode, SPIs
    (ours in, ours out), algorithms and keys."""
    pairs = ([("esp", enc, auth) for enc in CIPHERS for auth in AUTHS] +
             [("esp", CIPHERS[i], auth) for i, auth in enumerate(WIDE_AUTHS)] +
             [("ah", NO_CIPHER, auth) for auth in AUTHS + WIDE_AUTHS + [XCBC]])
    cases = []
    for af in (4, 6):
        for mode in ("tr", "tu"):
            for proto, enc, auth in pairs:
                i = len(cases)
                cases.append({
                    "port": 5000 + i, "proto": proto, "af": af, "mode": mode,
                    "spi_in": 0x1000 + i, "spi_out": 0x2000 + i,
                    "enc": enc, "ekey": os.urandom(enc[3]).hex(),
                    "auth": auth, "akey": os.urandom(auth[3]).hex(),
                    "ours": OURS4 if af == 4 else OURS6,
                    "peer": LINUX4 if af == 4 else LINUX6})
    return cases


def of(cases, proto):
    return [c for c in cases if c["proto"] == proto]


def routed_case():
    """A tunnel to Linux for datagrams to its loopback address."""
    return {"port": 5100, "proto": "esp", "af": 4, "mode": "tu", "spi_in": 0x1100, "spi_out": 0x2100,
            "enc": CIPHERS[0], "ekey": os.urandom(CIPHERS[0][3]).hex(),
            "auth": AUTHS[1], "akey": os.urandom(AUTHS[1][3]).hex(),
            "ours": OURS4, "peer": INNER4, "outer": LINUX4}


def case_lines(cases):
    return "".join("%d %d %s %x %x %s %s %d %s %s %s%s\n" % (
        c["port"], c["af"], c["mode"], c["spi_in"], c["spi_out"], c["enc"][0],
        c["ekey"] or "-", c["auth"][0], c["akey"], c["ours"], c["peer"],
        " " + c["outer"] if "outer" in c else "") for c in cases)


def xfrm_commands(c):
    """Linux's two states and four policies of a case, one shell line."""
    mode = "transport" if c["mode"] == "tr" else "tunnel"
    algs = "auth-trunc '%s' 0x%s 96" % (c["auth"][1], c["akey"])
    if c["proto"] == "esp":
        algs += " enc '%s' %s" % (c["enc"][1], "0x" + c["ekey"] if c["ekey"] else "''")
    proto = c["proto"]
    lx, us, port, reqid = c["peer"], c["ours"], c["port"], c["port"]
    far = c.get("outer", lx)
    cmds = [
        "ip xfrm state add src %s dst %s proto %s spi 0x%x reqid %d mode %s "
        "replay-window 32 %s" % (far, us, proto, c["spi_in"], reqid, mode, algs),
        "ip xfrm state add src %s dst %s proto %s spi 0x%x reqid %d mode %s "
        "replay-window 32 %s" % (us, far, proto, c["spi_out"], reqid, mode, algs)]
    for d, src, dst, tsrc, tdst in (("out", lx, us, far, us), ("in", us, lx, us, far)):
        for which in ("sport", "dport"):
            cmds.append("ip xfrm policy add src %s dst %s proto 17 %s %d dir %s tmpl src %s "
                        "dst %s proto %s reqid %d mode %s" % (src, dst, which, port, d, tsrc,
                                                              tdst, proto, reqid, mode))
    return " && ".join(cmds)


def uat(cases):
    """tshark's esp_sa table: every ESP SA of the table, both directions."""
    rows = []
    for c in of(cases, "esp"):
        proto = "IPv4" if c["af"] == 4 else "IPv6"
        ekey = "0x" + c["ekey"] if c["ekey"] else ""
        far = c.get("outer", c["peer"])
        for spi, src, dst in ((c["spi_in"], far, c["ours"]), (c["spi_out"], c["ours"], far)):
            rows.append('"%s","%s","%s","0x%08x","%s","%s","%s","0x%s"\n' % (
                proto, src, dst, spi, c["enc"][2], ekey, c["auth"][2], c["akey"]))
    return "".join(rows)


def run_ours(r, cmd, timeout=120):
    """Runs a program from our console and waits for its end: its lines."""
    begin = r.pos
    path = cmd.split()[0]
    r.send("run %s\n" % cmd)
    r.expect(r"^uifaddr: run %s status -?\d+\r?$" % re.escape(path), timeout)
    return [l.rstrip("\r") for l in r.text()[begin:].splitlines()]


def stats(r):
    """Our IPsec counters, by family and name."""
    got = {}
    for line in run_ours(r, "/sbin/uesp stats"):
        m = re.match(r"^uesp: stats (\d) (.*)$", line)
        if m:
            got[int(m.group(1))] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)",
                                                                       m.group(2))}
    return got


def exchanged(b, lines, prefix, cases, what):
    got = {int(p): int(g) for p, g in re.findall(r"^%s (\d+) got (\d+)\r?$" % prefix,
                                                lines, re.M)}
    bad = ["%d (%s %s %s %s/%s): %s" % (c["port"], c["proto"], c["af"], c["mode"], c["enc"][1],
                                        c["auth"][1], got.get(c["port"])) for c in cases
           if got.get(c["port"]) != COUNT]
    b.check(not bad, "%s: cases short of %d datagrams: %r" % (what, COUNT, bad))


def tshark_checks(b, pcap, cases, cfg, our_mac):
    """Every ESP frame of the cases' SAs decrypted to a datagram of its
    case with a good ICV where tshark checks one, no IV of ours repeated;
    our frames of every case."""
    cases = of(cases, "esp")
    env_home = os.environ.get("XDG_CONFIG_HOME")
    os.environ["XDG_CONFIG_HOME"] = cfg
    try:
        # The datagrams' bytes are data: a dissector guessing at them by
        # port would cut the ESP trailer's dissection short.
        rows = frames.decode(pcap, ["eth.src", "esp.spi", "esp.icv_good", "udp.srcport",
                                    "udp.dstport", "esp.iv"],
                             "esp.spi in {%s}" % ", ".join(
                                 "0x%x, 0x%x" % (c["spi_in"], c["spi_out"]) for c in cases),
                             prefs=("esp.enable_encryption_decode:TRUE",
                                    "esp.enable_authentication_check:TRUE"),
                             decode_as=("udp.port==%d-%d,data" % (
                                 cases[0]["port"], cases[-1]["port"]),))
    finally:
        if env_home is None:
            del os.environ["XDG_CONFIG_HOME"]
        else:
            os.environ["XDG_CONFIG_HOME"] = env_home
    ports = {c["port"] for c in cases}
    checked = {spi for c in cases if not c["auth"][2].startswith("ANY")
               for spi in (c["spi_in"], c["spi_out"])}
    bad = [r for r in rows if (int(r[1], 16) in checked and r[2] != "1") or
           not (set(map(int, filter(None, r[3:5]))) & ports)]
    b.check(rows and not bad, "ESP frames tshark did not decrypt to a case's datagram with a "
            "good ICV: %r of %d" % (bad[:10], len(rows)))
    ivs = [(r[1], r[5]) for r in rows if r[0] == our_mac and r[5]]
    b.check(ivs and len(set(ivs)) == len(ivs),
            "an IV of ours used twice under one SA: %d IVs, %d distinct" % (len(ivs),
                                                                           len(set(ivs))))
    ours = {int(r[1], 16) for r in rows if r[0] == our_mac}
    missing = [c["port"] for c in cases if c["spi_out"] not in ours]
    b.check(not missing, "cases with no ESP frame of ours: %r" % missing)


def ah_checks(b, pcap, cases, our_mac):
    """Every AH frame of the cases' SAs holds a datagram of its case and
    no fault tshark finds; our sequence numbers under each SA count up
    from 1 and every case has frames of ours."""
    cases = of(cases, "ah")
    spis = {spi for c in cases for spi in (c["spi_in"], c["spi_out"])}
    ports = {c["port"] for c in cases}
    data = ("udp.port==%d-%d,data" % (cases[0]["port"], cases[-1]["port"]),)
    rows = frames.decode(pcap, ["eth.src", "ah.spi", "ah.sequence", "udp.srcport",
                                "udp.dstport"], "ah", decode_as=data)
    bad = [r for r in rows if int(r[1], 16) not in spis or not r[2].isdigit() or
           not (set(map(int, filter(None, r[3:5]))) & ports)]
    b.check(rows and not bad, "AH frames without a case's SPI, sequence and datagram: "
            "%r of %d" % (bad[:10], len(rows)))
    faults = frames.decode(pcap, ["frame.number", "frame.protocols", "_ws.expert.message"],
                           "ah && (_ws.malformed || _ws.expert.severity >= %d)" %
                           frames.SEVERITY["error"], decode_as=data)
    b.check(not faults, "frames tshark finds at fault: %r" % faults[:10])
    seqs = {}
    for r in rows:
        if r[0] == our_mac:
            seqs.setdefault(int(r[1], 16), []).append(int(r[2]))
    wrong = {spi: s for spi, s in seqs.items() if s != list(range(1, len(s) + 1))}
    b.check(not wrong, "our AH sequence numbers out of order: %r" % wrong)
    missing = [c["port"] for c in cases if c["spi_out"] not in seqs]
    b.check(not missing, "cases with no AH frame of ours: %r" % missing)


# Per protocol: its number, where its SPI and sequence number are in its
# header, and the counters of a replayed and of an altered packet.
TAMPER = {"esp": (50, 0, 4, "in_esp_replay", "in_esp_auth_fail"),
          "ah": (51, 4, 8, "in_ah_replay", "in_ah_auth_fail")}


def tampered(b, r, w, pcap, cases, linux_mac, proto):
    """Linux's frames of a transport case of the protocol and of each
    family, sent again as they were and with their sequence number moved:
    refused and counted."""
    number, spi_at, seq_at, replay, auth_fail = TAMPER[proto]
    spis = {c["spi_in"]: c["af"] for c in of(cases, proto) if c["mode"] == "tr"}
    picked = {}
    for f in rdpcap(pcap):
        if f.src.lower() != linux_mac.lower():
            continue
        ip = f.getlayer(IP) if f.haslayer(IP) else f.getlayer(IPv6)
        if ip is None or (ip.proto if isinstance(ip, IP) else ip.nh) != number:
            continue
        spi = int.from_bytes(bytes(ip.payload)[spi_at:spi_at + 4], "big")
        if spi in spis and spis[spi] not in picked:
            picked[spis[spi]] = f
    b.check(sorted(picked) == [4, 6], "no %s frame of Linux's to replay: %r" % (proto, picked))
    for af, f in sorted(picked.items()):
        raw = bytearray(bytes(f))
        seq = 14 + (20 if af == 4 else 40) + seq_at
        for kind, counter in (("replayed", replay), ("altered", auth_fail)):
            frame = bytes(raw)
            if kind == "altered":
                moved = bytearray(raw)
                moved[seq:seq + 4] = (int.from_bytes(moved[seq:seq + 4], "big") +
                                      40).to_bytes(4, "big")
                frame = bytes(moved)
            before = stats(r)[af]
            w.send(Ether(frame))
            after = before
            for _ in range(60):
                after = stats(r)[af]
                if after[counter] != before[counter]:
                    break
            b.check(after[counter] == before[counter] + 1 and after["in_ok"] == before["in_ok"],
                    "IPv%d %s %s packet: %s %d -> %d, in_ok %d -> %d" % (
                        af, kind, proto, counter, before[counter], after[counter],
                        before["in_ok"], after["in_ok"]))


def outer_route(b, r, h, routed):
    """Datagrams to Linux's loopback address through the tunnel, while our
    route to that address discards."""
    h.run("ip addr add %s/32 dev lo" % INNER4)
    h.run("printf '%s' > routed" % case_lines([routed]).replace("\n", "\\n"))
    h.run(xfrm_commands(routed))
    lines = "\n".join(run_ours(r, "/sbin/uesp discard %s" % INNER4))
    b.check("uesp: discard %s error 0" % INNER4 in lines, "our discard route: %s" % lines)
    lines = "\n".join(run_ours(r, "/sbin/uesp load %s" % ROUTE_CASES))
    b.check("uesp: sa c%d in 0 out 0" % routed["port"] in lines, "the tunnel's SAs: %s" % lines)
    h.background("esppeer echo routed %d 60" % COUNT, "routed.log")
    h.wait_file("routed.log", "echo ready", 60)
    exchanged(b, "\n".join(run_ours(r, "/sbin/uesp send %s %d" % (ROUTE_CASES, COUNT))),
              "uesp: send", [routed], "ours to Linux's loopback through the tunnel")


def test_esp_with_linux(m):
    cases = case_table()
    routed = routed_case()
    tmp = tempfile.mkdtemp(prefix="esp-", dir=m.tmp)
    table = os.path.join(tmp, "esp.cases")
    with open(table, "w") as f:
        f.write(case_lines(cases))
    route_table = os.path.join(tmp, "esp.route")
    with open(route_table, "w") as f:
        f.write(case_lines([routed]))
    cfg = os.path.join(tmp, "config")
    os.makedirs(os.path.join(cfg, "wireshark"))
    with open(os.path.join(cfg, "wireshark", "esp_sa"), "w") as f:
        f.write(uat(cases + [routed]))
    with netbench.Bench(m, bound=1500) as b:
        r = b.ours("r1", program="uifaddr", programs=["uesp"], files=[(table, CASES[1:]), (route_table, ROUTE_CASES[1:])],
                   ports=1, ready=READY,
                   append="uifaddr.0=em0,0,%s/24 uifaddr.1=em0,0,%s/64" % (OURS4, OURS6))
        h = b.linux("h1", programs=[ESPPEER_C], kmods=KMODS)
        w = b.wire("w1")
        seg = b.segment("esp", [r.port(0), h.port(0), w])
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && "
              "ip -6 addr add %s/64 dev eth0 nodad" % (LINUX4, LINUX6))
        for addr in (OURS4, OURS6):
            out = h.run("for i in $(seq 90); do ping -c 1 -W 1 %s > /dev/null && echo up "
                        "&& break; done" % addr, timeout=200, status=None)
            b.check("up" in out, "our address %s never answered Linux's ping" % addr)
        # A console line holds a few cases at a time.
        for i in range(0, len(cases), 8):
            h.run("printf '%s' >> cases" % case_lines(cases[i:i + 8]).replace("\n", "\\n"))
        for c in cases:
            h.run(xfrm_commands(c))

        lines = "\n".join(run_ours(r, "/sbin/uesp load %s" % CASES))
        b.check("uesp: loaded %d" % len(cases) in lines and
                len(re.findall(r"^uesp: sa c\d+ in 0 out 0$", lines, re.M)) == len(cases),
                "our SAs: %s" % lines)

        # From our kernel to Linux's echo and back.
        h.background("esppeer echo cases %d 60" % COUNT, "echo.log")
        h.wait_file("echo.log", "echo ready", 60)
        exchanged(b, "\n".join(run_ours(r, "/sbin/uesp send %s %d" % (CASES, COUNT),
                                        timeout=600)), "uesp: send", cases, "ours to Linux")
        exchanged(b, h.wait_file("echo.log", "echo %d got" % cases[-1]["port"], 120),
                  "esppeer: echo", cases, "Linux's echo")

        # From Linux to our echo and back.
        r.send("spawn /sbin/uesp echo %s %d 60\n" % (CASES, COUNT))
        r.expect(r"^uesp: echo ready\r?$", 60)
        exchanged(b, h.run("esppeer send cases %d" % COUNT, timeout=600),
                  "esppeer: send", cases, "Linux to ours")
        r.expect(r"^uesp: echo %d got \d+\r?$" % cases[-1]["port"], 120)
        exchanged(b, r.text(), "uesp: echo", cases, "our echo")

        counts = stats(r)
        for af in (4, 6):
            for proto in ("esp", "ah"):
                n = sum(1 for c in of(cases, proto) if c["af"] == af)
                got = counts[af]
                b.check(got["in_%s_auth_ok" % proto] >= 2 * COUNT * n and
                        got["in_%s_auth_fail" % proto] == 0 and
                        got["in_%s_replay" % proto] == 0,
                        "IPv%d %s counters after the exchanges: %r" % (af, proto, got))
        clean = os.path.join(tmp, "exchanges.pcap")
        shutil.copy(seg.pcap, clean)
        for proto in ("esp", "ah"):
            tampered(b, r, w, clean, cases, h.port(0).mac, proto)
        outer_route(b, r, h, routed)
    tshark_checks(b, clean, cases, cfg, r.port(0).mac)
    ah_checks(b, clean, cases, r.port(0).mac)
    tshark_checks(b, seg.pcap, [routed], cfg, r.port(0).mac)


if __name__ == "__main__":
    main([test_esp_with_linux])
