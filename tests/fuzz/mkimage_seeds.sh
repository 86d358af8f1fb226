#!/bin/sh
# Makes the seeds of the image fuzz targets with the real tools: FAT
# volumes from mkfs.fat and mtools, ISO 9660 volumes from xorriso, UFS
# volumes from makefs, each a small tree, written in the targets' sparse
# form into tests/fuzz/corpus/{fat,iso,ufs}_image.
# usage: tests/fuzz/mkimage_seeds.sh
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
seed="$top/tools/fuzz_image_seed.py"
corpus=$top/tests/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
src=$work/src
mkdir -p "$src/sub/deeper" "$corpus/fat_image" "$corpus/iso_image" "$corpus/ufs_image"
printf 'hello world\n' > "$src/README.TXT"
printf 'long name\n' > "$src/Long File Name.txt"
printf 'inner\n' > "$src/sub/inner.txt"
printf 'deeper\n' > "$src/sub/deeper/d.txt"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(i * 7 % 251 for i in range(9000)))' \
	> "$src/big.bin"
ln -s sub/inner.txt "$src/rel"

# FAT: name, mkfs.fat flags, size in KiB, fuzz flags (1 read-write, 2 long
# names).
fat() {
	img=$work/$1.img
	mkfs.fat -C $2 -n FUZZ "$img" "$3" > /dev/null
	mcopy -i "$img" "$src/README.TXT" "$src/Long File Name.txt" "$src/big.bin" ::/
	mmd -i "$img" ::/sub ::/sub/deeper
	mcopy -i "$img" "$src/sub/inner.txt" ::/sub/
	mcopy -i "$img" "$src/sub/deeper/d.txt" ::/sub/deeper/
	python3 "$seed" "$img" "$4" "$corpus/fat_image/$1"
}
fat fat12 "-F 12" 160 2
fat fat12-rw "-F 12" 160 3
fat fat12-1k "-F 12 -S 1024" 320 3
fat fat16 "-F 16 -s 1" 2200 2
fat fat16-rw "-F 16 -s 2" 4400 3
fat fat32 "-F 32 -s 1" 34000 2
fat fat32-rw "-F 32 -s 1" 34000 3
fat fat32-4k "-F 32 -S 4096 -s 1" 270000 3

# ISO 9660: name, xorriso flags, fuzz flags (2 no Rock Ridge, 4 no Joliet).
iso() {
	xorriso -as mkisofs -quiet $2 -o "$work/$1.iso" "$src" 2> /dev/null
	python3 "$seed" "$work/$1.iso" "$3" "$corpus/iso_image/$1"
}
iso rr-joliet "-R -J" 0
iso rr "-R" 4
iso joliet "--norock -J" 2
iso plain "--norock" 6

# UFS: name, makefs options, fuzz flags (1 read-write, 2 ACLs).
ufs() {
	makefs -t ffs -s 2m -o "$2" "$work/$1.img" "$src" > /dev/null
	python3 "$seed" "$work/$1.img" "$3" "$corpus/ufs_image/$1"
}
ufs ufs2 "version=2,bsize=4096,fsize=512" 0
ufs ufs2-rw "version=2,bsize=4096,fsize=512" 3
ufs ufs1-rw "version=1,bsize=4096,fsize=512" 1
ufs ufs2-8k "version=2,bsize=8192,fsize=1024" 1
