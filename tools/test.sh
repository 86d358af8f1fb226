#!/bin/sh
# Installs every package, builds everything and runs every test:
# host tests (GoogleTest) and system tests (the kernel booted in QEMU).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ "$(id -u)" -eq 0 ]; then
    tools/setup.sh
else
    sudo tools/setup.sh
fi
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$(nproc)" "$@"
