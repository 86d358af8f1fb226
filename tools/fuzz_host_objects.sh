#!/bin/sh
# Makes sure the default build's host library and generated headers, which
# the kernel fuzz targets link and include, exist and are current: from a
# fresh clone it configures the default preset first. fuzz_all.sh runs it
# once before its parallel runs and sets FUZZ_HOST_OBJECTS_READY, so that
# the targets' builds do not run the build side by side.
set -e
[ -n "${FUZZ_HOST_OBJECTS_READY:-}" ] && exit 0
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build build/default --target kern_host_lib >/dev/null
