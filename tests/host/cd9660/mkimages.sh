#!/bin/sh
# Builds the ISO 9660 test volumes with Debian's xorriso: a source tree, and
# images of it with Rock Ridge and Joliet, with Joliet only, and plain.
# Usage: mkimages.sh OUTDIR
set -eu
out=$1
src=$out/src
rm -rf "$src"
mkdir -p "$src/sub" "$src/d/a/b/c/d/e/f/g/h/i/j"
printf 'hello world\n' > "$src/README.TXT"
printf 'inner file\n' > "$src/sub/inner.txt"
printf 'deep\n' > "$src/d/a/b/c/d/e/f/g/h/i/j/deep.txt"
printf 'long name\n' > "$src/Long File Name With Spaces.txt"
printf '#!/bin/sh\n' > "$src/exec.sh"
chmod 0750 "$src/exec.sh"
# 200 KiB whose every 4-byte word is its own offset.
python3 -c 'import struct,sys; sys.stdout.buffer.write(b"".join(struct.pack("<I", i*4) for i in range(51200)))' > "$src/big.bin"
ln -s /usr/bin "$src/lnk"
ln -s sub/inner.txt "$src/rel"
touch -d '2020-06-15 12:34:56 UTC' "$src/README.TXT"
xorriso -as mkisofs -quiet -R -J -rr_reloc_dir RR_MOVED -o "$out/rr.iso" "$src"
xorriso -as mkisofs -quiet --norock -J -o "$out/joliet.iso" "$src"
xorriso -as mkisofs -quiet --norock -o "$out/plain.iso" "$src"
