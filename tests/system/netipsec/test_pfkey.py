#!/usr/bin/env python3
"""PF_KEY version 2 as a key daemon uses it, against the Linux guest's
af_key as a second implementation. upfkey (user/bin/rtsock/upfkey.c, built for
our kernel and, hosted, for the guest) sends the RFC 2367 sequence
REGISTER, GETSPI, UPDATE, ADD, GET, DUMP, SPDADD, SPDDUMP, DELETE, FLUSH,
SPDFLUSH and a table of malformed or refused messages on one PF_KEY
socket, and prints for each the write's result and every reply's type,
errno, SA type and extension types. Where our messages follow RFC 2367
the two kernels must answer alike; where they differ by design (our
24-byte base header and 144-byte SA extension, the key-chain messages,
and the checks this kernel makes before a handler runs) the test expects
our answer and says why beside it."""
import os
import re

from systest import main, check  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402
import linux_guest  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UPFKEY_C = os.path.join(HERE, "..", "..", "..", "user", "bin", "rtsock", "upfkey.c")
DONE = r"^pfkey: done$"
# af_key, the ESP and AH transforms with the ciphers and digests of the
# sequence, and a random generator for ESP's IV generator.
LINUX_KMODS = ["af_key", "esp4", "ah4", "des_generic", "authenc", "echainiv", "seqiv",
               "sha512_generic", "drbg", "jitterentropy_rng"]


def lines_of(text):
    return [l.strip() for l in text.splitlines() if l.startswith("pfkey: ")]


def ours(m):
    r = m.boot(append="init_path=/sbin/upfkey", modules=[root_with_program(m, "upfkey")],
               marker=DONE, timeout=180)
    check(r.reason == "marker", r, "upfkey did not finish on our kernel")
    return r, lines_of(r.output)


def linux(m):
    r = linux_guest.run("upfkey\n", programs=[UPFKEY_C], kmods=LINUX_KMODS, qemu=m.qemu,
                        timeout=300)
    check(r.script_status == 0, r, "upfkey failed on the Linux guest")
    return r, lines_of(r.script_output)


# A reply line: type, errno and SA type, the RFC 2367 extension types and
# the others, and for dumps the seq.
REPLY = re.compile(r"^pfkey: (\S+) reply type=(\d+) errno=(\d+) satype=(\d+) std=(\S+) x=(\S+)"
                   r"(?: seq=(\d+))?$")
WRITE = re.compile(r"^pfkey: (\S+) write (\S+)$")
CHAIN = re.compile(r"^pfkey: (\S+) reply keychain errno=(\d+) length=(\d+)$")


def exts(field):
    return [] if field == "-" else [int(x) for x in field.split(",")]


def steps_of(lines):
    """Per step: the write's result ("OK" or an errno) and its replies."""
    steps = {}
    for line in lines:
        m = WRITE.match(line)
        if m:
            steps[m.group(1)] = {"write": m.group(2), "replies": []}
            continue
        m = REPLY.match(line)
        if m:
            steps[m.group(1)]["replies"].append({
                "type": int(m.group(2)), "errno": int(m.group(3)), "satype": int(m.group(4)),
                "std": exts(m.group(5)), "x": exts(m.group(6)),
                "seq": int(m.group(7)) if m.group(7) else None})
            continue
        m = CHAIN.match(line)
        if m:
            steps[m.group(1)]["replies"].append({"type": "keychain", "errno": int(m.group(2)),
                                                 "length": int(m.group(3))})
    return steps


def answers(step):
    """What a step drew: the write's result and its distinct replies by type,
    errno and SA type (Linux hands its sender a second copy of a message
    that goes to every socket)."""
    return (step["write"], sorted({(r["type"], r["errno"], r.get("satype"))
                                   for r in step["replies"]}))


# The extensions RFC 2367 puts in each reply (section 3.1), and the policy
# extension of the policy messages.
RFC_EXTS = {
    "register": [14, 15], "getspi": [1, 5, 6], "update": [1, 5, 6], "add": [1, 5, 6],
    "get": [1, 5, 6, 8, 9], "dump": [1, 5, 6, 8, 9], "delete": [1, 5, 6], "flush": [],
    "spdadd": [5, 6], "spddump": [5, 6], "spdflush": [], "add-first": [1, 5, 6],
}
POLICY_STEPS = ("spdadd", "spddump")

# Steps both kernels answer alike.
SAME = ["register", "getspi", "update", "add", "get", "dump", "spdadd", "spddump", "delete",
        "flush", "spdflush", "getspi-no-satype", "add-without-encryption-key", "add-first",
        "add-again", "add-hard-without-soft", "prefix-33", "flush-after"]

# Where this kernel answers otherwise by design: (step, ours, Linux, why).
# Each answer is the write's result and the (type, errno, SA type) of the
# replies.
DIFFERENT = [
    ("version-1", ("OK", [(9, 22, 3)]), ("22", []),
     "our checker answers a header it can read with an error reply, a wrong version too; "
     "Linux fails the write"),
    ("type-99", ("OK", [(99, 22, 3)]), ("22", []),
     "likewise for a message type past the last"),
    ("length-mismatch", ("22", []), ("90", []),
     "a length field that disagrees with the bytes written fails the write with EINVAL "
     "here, EMSGSIZE there"),
    ("duplicate-extension", ("22", []), ("OK", [(5, 22, 3)]),
     "extensions that do not hold together fail the write here, without a reply"),
    ("extension-type-200", ("22", []), ("OK", [(5, 3, 3)]),
     "an unknown extension type fails the write here; Linux passes over it"),
    ("get-unknown", ("OK", [(5, 2, 3)]), ("OK", [(5, 3, 3)]),
     "no such SA is ENOENT here, ESRCH there"),
    ("delete-unknown", ("OK", [(4, 2, 3)]), ("OK", [(4, 3, 3)]),
     "no such SA is ENOENT here, ESRCH there"),
    ("sa-extension-16", ("22", []), ("OK", [(5, 3, 3)]),
     "our SA extension is 144 bytes (an SA name follows the RFC fields): the RFC's "
     "16 bytes fail the write"),
    ("spddelete-unknown", ("OK", [(15, 22, 0)]), ("OK", [(15, 2, 0)]),
     "no such policy on SPDDELETE is EINVAL here"),
    ("dump-resume", ("OK", [(10, 0, 3)]), ("OK", [(10, 0, 3)]),
     "a dump's nonzero seq is the number of SAs already received here (one reply, "
     "the second SA); Linux ignores it (both SAs)"),
]


def test_pfkey_against_linux(m):
    r, mine = ours(m)
    lr, theirs = linux(m)
    print("\n".join(mine))
    print("---- the Linux guest ----")
    print("\n".join(theirs))
    a, b = steps_of(mine), steps_of(theirs)
    report = "ours:\n%s\nLinux:\n%s" % ("\n".join(mine), "\n".join(theirs))
    for name in SAME:
        check(name in a and name in b, r, "step %s missing\n%s" % (name, report))
        check(answers(a[name]) == answers(b[name]), r,
              "%s: ours %s, Linux %s\n%s" % (name, answers(a[name]), answers(b[name]), report))
        for side, steps in (("ours", a), ("Linux", b)):
            for rep in steps[name]["replies"]:
                want = RFC_EXTS.get(name)
                if want is None or rep["errno"] != 0:
                    continue
                check(set(want) <= set(rep["std"]), r, "%s %s: extensions %s lack %s\n%s"
                      % (side, name, rep["std"], want, report))
                if name in POLICY_STEPS:
                    check(18 in rep["x"], r, "%s %s: no policy extension" % (side, name))
    for name, want_ours, want_linux, why in DIFFERENT:
        check(answers(a[name]) == want_ours, r, "%s (%s): ours %s\n%s"
              % (name, why, answers(a[name]), report))
        check(answers(b[name]) == want_linux, r, "%s (%s): Linux %s\n%s"
              % (name, why, answers(b[name]), report))
    for lines in (mine, theirs):
        check("pfkey: getspi in range yes" in lines, r, "an SPI outside the range asked for")
        check("pfkey: dump count 2" in lines, r, "a dump of the two SAs\n%s" % report)
    # RFC 2367 keeps keys out of the answers to UPDATE and ADD, which go to
    # every socket; Linux echoes them. A privileged GET carries them.
    for name in ("update", "add"):
        for rep in a[name]["replies"]:
            check(not {8, 9} & set(rep["std"]), r, "ours echoed keys in %s" % name)
    # Our dump messages count up from 1 (from seq + 2 when resumed); Linux's
    # count down to 0.
    check([x["seq"] for x in a["dump"]["replies"]] == [1, 2], r, "dump seqs\n%s" % report)
    check([x["seq"] for x in a["dump-resume"]["replies"]] == [3], r, "resumed\n%s" % report)
    check(len(b["dump-resume"]["replies"]) == 2, r, "Linux resumed\n%s" % report)
    # Key-chain messages (keytype 2) are ours alone: an 80-byte answer to
    # the writer, with the same result in the write.
    check(answers(a["keychain-add"]) == ("OK", [("keychain", 0, None)]), r, "chain add")
    check(answers(a["keychain-add-again"]) == ("17", [("keychain", 17, None)]), r,
          "chain added twice")
    check("keychain-add" not in b, r, "the guest was sent a key-chain message")


if __name__ == "__main__":
    main([test_pfkey_against_linux])
