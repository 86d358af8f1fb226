#!/usr/bin/env python3
"""The board's bus-access and slot-lock devices from user programs: the
"smb" device reads and writes the emulator's EEPROMs while two processes
contend for the bus, each with its own handle; the "iic" device, attached
by the test image without the controller's hooks, answers ENOENT to every
transfer; and the "ixp" slot locks: a reader waits until the loader has
cleared the reload flag, a writer asks the reader to let go, a holder that
exits leaves its slot free, and only the super-user opens the node."""
from systest import main, check, lines_in_order, init_boot
from vfs.test_fifo import root_with_program


def test_bus_and_slot_lock_devices(m):
    r = init_boot(m, "ubusdev", [root_with_program(m, "ubusdev")], append="debug.iic_attach=1",
                  timeout=240)
    lines_in_order(r, [
        "ubusdev: start",
        "ubusdev: smb child without a handle: -1 errno 22",
        "ubusdev: smb handles with the child 2",
        "ubusdev: smb contended rounds bad 0 0",
        "ubusdev: smb handles after the child 1",
        "ubusdev: smb read of 300: 256; register then offset: 1 1 right",
        "ubusdev: iic read -1 errno 2 write -1 errno 2",
        "ubusdev: iic stats 0 written 0 collisions 0 open 1",
        "ubusdev: iic id memory 0 bad command 19",
        "ubusdev: ixp fresh slot conditional 0",
        "ubusdev: ixp loader releasing",
        "ubusdev: ixp reader in, already 0",
        "ubusdev: ixp reader asked to let go yes",
        "ubusdev: ixp writer in after the reader",
        "ubusdev: ixp unlock requests when free 0, reader status 0",
        "ubusdev: ixp holder has slot 2, already 0",
        "ubusdev: ixp slot 2 after its holder died: already 0",
        "pfpc_cleanup_register IXP at exit is already registered!",
        "ubusdev: ixp bad command 25",
        "ubusdev: ixp user open 13",
        "ubusdev: done, 0 failed",
    ])
    check("Not write locked!" not in r.output, r, "the loader held the write lock")


if __name__ == "__main__":
    main([test_bus_and_slot_lock_devices])
