#!/usr/bin/env python3
"""The host identity calls from user mode: process 1 sets the host name,
domain name and host id and reads them back with the old calls and
uname; a child that gave up the super-user gets EPERM for every change,
and the values stay as they were."""
from systest import main, lines_in_order, init_boot, program_root


def identity_root(m):
    return program_root(m, "uhostname")


def test_host_identity(m):
    r = init_boot(m, "uhostname", [identity_root(m)], timeout=240)
    lines_in_order(r, [
        "uhostname: start",
        "uhostname: hostname router-a",
        "uhostname: domainname lab.example",
        "uhostname: domainname of 256 bytes -1 errno 22",
        "uhostname: hostid 5eed",
        "uhostname: oquota -1 errno 78",
        "uhostname: uname node router-a machine i386 version starts #",
        "uhostname: user: sethostname -1 errno 1; setdomainname -1 errno 1; "
        "sethostid -1 errno 1; getdomainname 0 lab.example",
        "uhostname: after user: hostname router-a hostid 5eed",
        "uhostname: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_host_identity])
