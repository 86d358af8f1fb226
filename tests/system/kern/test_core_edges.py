#!/usr/bin/env python3
"""The edges of core dumping, from user mode (ucoreedge as process 1,
cores in /cores): five dumps fill the numbered slots and the sixth
reuses the last; a core limit below the dump's size leaves an empty
file; a symbolic link at the core name is not followed; a set-id
process gets no core while set-id dumps are off, and otherwise a core
owned by kern.sugid_core_uid/gid with the no-dump flag."""
from systest import main, check, lines_in_order, program_root


def edge_root(m):
    return program_root(m, "ucoreedge", "16m")


def test_core_edges(m):
    img = edge_root(m)
    r = m.boot(append="init_path=/sbin/ucoreedge", modules=[img],
               marker=r"^ucoreedge: done$", timeout=280)
    check("FAILED" not in r.output, r, "a preparation step failed")
    lines_in_order(r, ["ucoreedge: start"] + [
        "ucoreedge: dump %d core 1, slot %d written" % (i + 1, i) for i in range(5)] + [
        "ucoreedge: dump 6 core 1, slot 4 size grew after 0, slot 5 absent",
        "ucoreedge: limit 1000 uncompressed: core 0, file size 0",
        "ucoreedge: limit 1000 compressed: core 0, file holds no core",
        "ucoreedge: symlink made: core 0, victim absent, link kept",
        "ucoreedge: set-id with sugid_coredump 0: core 0, file absent",
        "ucoreedge: set-id: core 1, owner 7 group 8 mode 0x1b0 nodump 1",
        "ucoreedge: plain with nodump_coredump 0: core 1, owner 0, nodump 0",
        "ucoreedge: done",
    ])
    check("exited on signal 11 (core dumped)" in r.output, r, "the signal-exit log line")


if __name__ == "__main__":
    main([test_core_edges])
