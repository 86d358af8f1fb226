#!/bin/sh
# Makes sure the default build's host objects and generated headers, which
# the kernel fuzz targets link and include, exist and are current: from a
# fresh clone it configures the default preset first. fuzz_all.sh runs it
# once before its parallel runs and sets FUZZ_HOST_OBJECTS_READY, so that
# the targets' scripts do not run the build side by side.
# It also lists the objects the targets link, in
# build/default/fuzz_host_objects.txt, once for all of them (the walk
# over some two thousand objects took a third of a second a target).
set -e
[ -n "${FUZZ_HOST_OBJECTS_READY:-}" ] && exit 0
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build build/default --target kern_host >/dev/null
# An object whose source has gone (a file moved or removed since the build
# dir was made) would link old code beside the new: keep only live ones.
build=$top/build/default
dir=$build/CMakeFiles/kern_host.dir
find "$dir" -name '*.o' | sort | while read -r o; do
	s=${o#"$dir/"}
	s=${s%.o}
	if [ -e "$top/$s" ] || [ -e "$build/$s" ]; then echo "$o"; fi
done >"$build/fuzz_host_objects.txt.new"
mv "$build/fuzz_host_objects.txt.new" "$build/fuzz_host_objects.txt"
