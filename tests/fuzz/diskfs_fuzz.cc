// Fuzz target for the parsers of disk file-system records that need no
// device: the Rock Ridge walk of one ISO 9660 directory record (names,
// links, attributes, the mount-time probe) with ISO and Joliet name
// translation, and the FAT directory-entry scan (long-name pieces,
// checksums, short names) with the name conversions. The first input byte
// picks the parser; the rest is the record or the entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fs/cd9660/iso.h"
#include "fs/msdosfs/msdosfs.h"
#include "sys/dirent.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

void
iso_record(const uint8_t *data, size_t size)
{
	// Callers hand the walk a whole record that fits its block: build one.
	uint8_t rec[256];
	size_t n = size < 255 ? size : 255;
	memset(rec, 0, sizeof(rec));
	memcpy(rec, data, n);
	rec[0] = uint8_t(n);
	auto *ep = reinterpret_cast<const iso_directory_record *>(rec);
	if (!iso_record_ok(ep, reinterpret_cast<const char *>(rec) + n))
		return;
	struct mount mnt{};
	memcpy(mnt.mnt_stat.f_mntonname, "/cdrom", 7);
	iso_mnt imp{};
	imp.logical_block_size = 2048;
	imp.im_bshift = 11;
	imp.im_bmask = 2047;
	imp.volume_space_size = 0;	// every continuation area lies beyond it
	imp.root_extent = int(isonum_733(ep->extent));
	imp.iso_ftype = ISO_FTYPE_RRIP;
	imp.im_mountp = &mnt;
	imp.rr_skip = data[0] % 4;
	char name[MAXNAMLEN_ISO];
	u_short len = 0;
	iso_ino_t ino = 0;
	(void)cd9660_rrip_getname(ep, name, &len, &ino, &imp);
	if (len > 255)
		abort();
	char link[1024];
	(void)cd9660_rrip_getsymname(ep, link, &len, &imp);
	if (len > 1024)
		abort();
	iso_node ip{};
	ip.i_mnt = &imp;
	(void)cd9660_rrip_analyze(ep, &ip, &imp);
	(void)cd9660_rrip_offset(ep, &imp);
	for (int jl = 0; jl < 2; jl++) {
		u_char out[MAXNAMLEN_ISO];
		u_short olen;
		isofntrans(ep->name, ep->name_len, out, &olen, jl, 1, jl, 0, nullptr);
		(void)isofncmp(reinterpret_cast<const u_char *>(data), int(n > 40 ? 40 : n), ep->name,
		    ep->name_len, jl, 0, nullptr, nullptr);
	}
}

void
fat_entries(const uint8_t *data, size_t size)
{
	// A directory scan over the entries, as lookup and the listing do it.
	mbnambuf nb;
	mbnambuf_init(&nb);
	int chksum = -1;
	dirent d;
	for (size_t at = 0; at + 32 <= size; at += 32) {
		const auto *ep = reinterpret_cast<const direntry *>(data + at);
		if (ep->deName[0] == SLOT_DELETED) {
			chksum = -1;
			mbnambuf_init(&nb);
			continue;
		}
		if (ep->deAttributes == ATTR_WIN95) {
			chksum = win2unixfn(&nb, reinterpret_cast<const winentry *>(ep), chksum, nullptr);
			continue;
		}
		uint8_t un[16];
		(void)dos2unixfn(ep->deName, un, ep->deLowerCase, nullptr);
		if (chksum >= 0 && chksum == winChksum(ep->deName)) {
			if (mbnambuf_flush(&nb, &d) != nullptr && d.d_namlen > 255)
				abort();
		} else {
			(void)winChkName(&nb, data, int(size > 255 ? 255 : size), chksum, nullptr);
		}
		chksum = -1;
	}
	// The input as a name to convert.
	int len = int(size > 300 ? 300 : size);
	uint8_t dn[12];
	for (u_int gen = 0; gen < 3; gen++)
		(void)unix2dosfn(data, dn, len, gen, nullptr);
	int slots = winSlotCnt(data, len, nullptr);
	for (int cnt = 1; cnt <= slots; cnt++) {
		winentry we;
		if (!unix2winfn(data, len, &we, cnt, 0, nullptr))
			break;
	}
}

} // namespace

FUZZ_TARGET(nullptr, 1, SIZE_MAX)
{
	if (data[0] & 1)
		fat_entries(data + 1, size - 1);
	else
		iso_record(data + 1, size - 1);
}
