#!/usr/bin/env python3
"""The gpio device from a user program. The emulator identifies as an
rk570 board, so start-up creates the device and runs the board's handler;
the emulator has no GPIO block, so the test module puts two memory-backed
chips in place of the board's and runs the handler again over them. Process
1 sets and reads LEDs (the board's LED pair 4 and 5 shares one light), has
out-of-range LEDs and slot 0 refused, registers for button 1's event and
gets its signal and the event bit when the module raises the button's
event, reads the press time, and a process of another user cannot open
the node."""
import os
import shutil
import subprocess
from systest import main, check, lines_in_order, user_program, built

BRASTEL = ["-machine", "pc,smbios-entry-point-type=32",
           "-smbios", "type=2,manufacturer=VELORIN NETWORKS,product=ZARVEL_MBD_865"]


def gpio_root(m):
    tree = os.path.join(m.tmp, "gpio-tree")
    for d in ("sbin", "dev"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    shutil.copy(user_program(m, "ugpio"), os.path.join(tree, "sbin", "ugpio"))
    os.chmod(os.path.join(tree, "sbin", "ugpio"), 0o555)
    img = os.path.join(m.tmp, "gpio.img")
    subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "minfree=0", img, tree],
                   check=True, stdout=subprocess.DEVNULL)
    return img


def test_gpio_device(m):
    mods = [gpio_root(m), built(m, "modules", "kldtest_gpio.ko")]
    r = m.boot(append="init_path=/sbin/ugpio", modules=mods,
               marker=r"^ugpio: (done, \d+ failed|FAILED)", timeout=240, extra=BRASTEL)
    lines_in_order(r, [
        "kldtest_gpio: memory chips, board handler 0",
        "ugpio: led set 0 0 get 0 1 0 0",
        "ugpio: led 6 22",
        "ugpio: reset slot 0 22",
        "ugpio: register 0",
        "ugpio: register bad signal 22",
        "ugpio: event 0 signals 1 read 0 bits 1",
        "ugpio: button 0 pressed yes released 0",
        # The node is root's and the wheel group's, mode 0640.
        "ugpio: user open 13",
        "ugpio: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_gpio_device])
