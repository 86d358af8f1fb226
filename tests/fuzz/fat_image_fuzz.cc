// Fuzz target of the FAT mount and everything a mounted volume reads: the
// boot sector and its geometry checks, FSInfo, the FAT and its cluster
// chains, directories with long names, and, read-write, the allocation
// and freeing of clusters. The input is a sparse image (fs_image_fuzz.h);
// flag bit 1 mounts with long names, bit 2 asks for short names only.
#include "fs/msdosfs/msdosfs.h"
#include "fs_image_fuzz.h"

using namespace kernel;

namespace kernel {
MALLOC_DECLARE(M_MSDOSFSMNT);
MALLOC_DECLARE(M_MSDOSFSFAT);
MALLOC_DECLARE(M_MSDOSFSNODE);
}


namespace {

int
update(struct mount *mp)
{
	return msdosfs_update_mp(mp, fsfuzz::td);
}

std::vector<std::string>
options(uint8_t flags)
{
	std::vector<std::string> o;
	if (flags & fsfuzz::F_OPT1)
		o.push_back("win95");
	if (flags & fsfuzz::F_OPT2)
		o.push_back("shortname");
	return o;
}

// The mount reads every entry of the table, one for each cluster the
// media holds: bound the media by the volume's own sectors (the boot
// sector's size field, 512 to 4096 bytes) rather than by bytes, so that a
// volume of 512-byte sectors costs no more than one of 4 KiB ones. 80,000
// sectors hold the smallest FAT32 volume (65,525 clusters of one sector,
// its tables and reserved area) at every sector size.
uint64_t
media_bound(const fsfuzz::sparse_disk &disk)
{
	uint8_t bps[2];
	disk.read(11, bps, sizeof(bps));
	uint64_t sector = uint64_t(bps[0] | bps[1] << 8);
	if (sector < 512 || sector > 4096)
		sector = 512;
	return sector * 80000;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Up to 320 MiB of media, room for the smallest FAT32 volume of 4 KiB
	// sectors, and at most 80,000 of the volume's sectors (media_bound).
	static const fsfuzz::fs_ops ops = {&msdosfs_vfsconf, mountmsdosfs, false, update, nullptr,
	    {M_MSDOSFSMNT, M_MSDOSFSFAT, M_MSDOSFSNODE, M_TEMP}, 0, false, uint64_t(320) << 20,
	    media_bound};
	return fsfuzz::run(data, size, ops, options);
}
