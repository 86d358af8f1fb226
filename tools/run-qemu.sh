#!/bin/sh
# Builds what is missing and boots the kernel in QEMU with the default
# set-up, a router with two e1000 ports on links that
# `tools/linux_guest.py --router` joins (--ports 0: no network); the
# serial console is this terminal (quit with Ctrl-C).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ -d build/default ] || cmake --preset default >/dev/null
cmake --build --preset default --target kernel loader rootimage >/dev/null
exec python3 tools/qemu_run.py "$@"
