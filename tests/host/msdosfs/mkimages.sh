#!/bin/sh
# Builds the FAT test volumes with Debian's mkfs.fat and mtools: FAT12,
# FAT16 and FAT32 images holding the same small tree, and an empty FAT12
# floppy. Usage: mkimages.sh OUTDIR
set -eu
out=$1
src=$out/src
export MTOOLS_SKIP_CHECK=1
rm -rf "$src"
mkdir -p "$src/sub"
printf 'hello world\n' > "$src/README.TXT"
printf 'long name\n' > "$src/Long File Name.txt"
printf 'inner file\n' > "$src/sub/inner.txt"
python3 -c 'import struct,sys; sys.stdout.buffer.write(b"".join(struct.pack("<I", i*4) for i in range(25600)))' > "$src/big.bin"
make_one() {
    img=$out/$1.img
    rm -f "$img"
    mkfs.fat -C -F "$2" $3 -n TESTVOL "$img" "$4" > /dev/null
    mcopy -i "$img" "$src/README.TXT" "$src/Long File Name.txt" "$src/big.bin" ::/
    mmd -i "$img" ::/sub
    mcopy -i "$img" "$src/sub/inner.txt" ::/sub/
}
make_one fat12 12 "" 1440
make_one fat16 16 "-s 4" 16384
make_one fat32 32 "-s 1" 34000
rm -f "$out/empty12.img"
mkfs.fat -C -F 12 "$out/empty12.img" 360 > /dev/null
# Empty volumes of large sectors, one sector per cluster: FAT32 of 4, 16
# and 32 KiB sectors, FAT12 of 16 and 32 KiB sectors.
for vol in "32 4096 8192" "32 16384 8192" "32 32768 8192" "12 16384 4096" "12 32768 4096"; do
    set -- $vol
    rm -f "$out/sect$2-fat$1.img"
    mkfs.fat -C -F "$1" -S "$2" -s 1 "$out/sect$2-fat$1.img" "$3" > /dev/null 2>&1
done
# A floppy whose directory "straddle" has a long name whose pieces lie in
# two clusters (its 16th entry and the next cluster's first two), and a
# directory "other" to look up in meanwhile.
rm -f "$out/names12.img"
mkfs.fat -C -F 12 "$out/names12.img" 1440 > /dev/null
mmd -i "$out/names12.img" ::/straddle ::/other
for i in 01 02 03 04 05 06 07 08 09 10 11 12 13; do
    printf '%s\n' "$i" > "$src/F$i.TXT"
    mcopy -i "$out/names12.img" "$src/F$i.TXT" ::/straddle/
done
printf 'straddling\n' > "$src/A Long Name Here.txt"
mcopy -i "$out/names12.img" "$src/A Long Name Here.txt" ::/straddle/
mcopy -i "$out/names12.img" "$src/sub/inner.txt" ::/other/
