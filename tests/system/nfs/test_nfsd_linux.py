#!/usr/bin/env python3
"""The Linux guest's NFS client against our server. Our kernel runs
uifaddr (em0 10.1.0.1/24), then "unfsd serve": a UFS2 volume of its own
(the second memory disk) mounted on /export and exported, UDP and TCP
sockets handed to nfssvc, four nfsd threads and the MOUNT service on UDP
port 2050. The Debian guest mounts 10.1.0.1:/export over version 3, and
again over version 2, both over TCP with its kernel's own mount client (no mount.nfs in its image: the
options name the ports), runs a static workload program (create, write,
read, rename, link, symlink, mkdir, 5000 creates and a readdir of them,
removes, truncate, chmod, exclusive create) and unmounts. Then "unfsd
check" reads what the workload left through UFS; over version 2 the
writes were gathered (fewer file-system writes than WRITE calls). tshark decodes every
NFS reply on the wire, and none of our frames is malformed."""
import os
import re

from systest import main, built, ffs_image  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
HERE = os.path.dirname(os.path.abspath(__file__))


def export_image(m, size="16m"):
    tree = os.path.join(m.tmp, "export-tree")
    os.makedirs(tree, exist_ok=True)
    img = ffs_image(m, tree, "export.img", size, inodes=8000)
    return img


def mount_options(vers, proto):
    return ("vers=%d,proto=%s,port=2049,mountport=2050,mountproto=udp,mountvers=%d,nolock,"
            "addr=%s,mountaddr=%s" % (vers, proto, 3 if vers == 3 else 1, OURS, OURS))


def linux_client(m, vers):
    user = built(m, "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    with netbench.Bench(m, bound=1500) as b:
        r = b.ours("r1", program="uifaddr", ports=1, ready=r"^uifaddr: ready \d+$",
                   files=[(os.path.join(user, "unfsd"), "bin/unfsd"), (keep, "export/keep")],
                   modules=[export_image(m)],
                   append="uifaddr.0=em0,0,%s/24" % OURS)
        h = b.linux("h1", programs=[os.path.join(HERE, "..", "peers", "linux_nfswork.c")],
                    kmods=["nfs", "nfsv3" if vers == 3 else "nfsv2"])
        link = b.link(r.port(0), h.port(0))
        b.start()
        b.ready()
        r.send("run /bin/unfsd serve\n")
        r.expect(r"^unfsd: serving, 0 failed\r?\n", 120)
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
        h.run("mkdir -p /mnt && mount -t nfs -o %s %s:/export /mnt" %
              (mount_options(vers, "tcp"), OURS), timeout=180)
        out = h.run("linux_nfswork /mnt", timeout=900)
        h.run("umount /mnt", timeout=120)
        print(out)
        b.check("nfswork: done, 0 failed" in out, "workload: %s" % out)
        r.send("run /bin/unfsd check\n")
        r.expect(r"^unfsd: checked, \d+ failed\r?\n", 120)
        lines = [l.strip() for l in r.text().splitlines() if l.startswith("unfsd:")]
        b.check("unfsd: checked, 0 failed" in lines,
                "checks: %s" % [l for l in lines if "FAILED" in l])
        st = [re.match(r"unfsd: writes served (\d+) file-system writes (\d+)", l)
              for l in lines]
        st = [x for x in st if x]
        b.check(st, "no write counts")
        served, vop = int(st[-1].group(1)), int(st[-1].group(2))
        # Version 2 writes are gathered: fewer file-system writes than WRITE
        # calls. Version 3 ones (no gather delay) are written one by one.
        b.check(served > 0 and (vop < served if vers == 2 else vop == served),
                "writes served %d, file-system writes %d" % (served, vop))
        print("\n".join(lines))
        pcap = b.pcap(link)
    replies = frames.decode(pcap, ["nfs.status"], "rpc.msgtyp == 1 && nfs")
    calls = frames.decode(pcap, ["rpc.xid"], "rpc.msgtyp == 0 && nfs")
    b.check(len(replies) > 1000 and len(replies) >= len(calls) - 5,
            "replies decoded %d, calls %d" % (len(replies), len(calls)))
    print("nfs replies decoded: %d, calls: %d" % (len(replies), len(calls)))
    bad = frames.not_well_formed(pcap, [r.port(0).mac])
    b.check(not bad, "malformed frames of ours: %s" % bad[:5])


def test_linux_client_v3_tcp(m):
    linux_client(m, 3)


def test_linux_client_v2_tcp(m):
    linux_client(m, 2)


if __name__ == "__main__":
    main([test_linux_client_v3_tcp, test_linux_client_v2_tcp])
