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

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Up to 320 MiB of media, room for the smallest FAT32 volume of 4 KiB
	// sectors: the mount walks every cluster of the table, so a volume of
	// millions of clusters would take the run's time.
	static const fsfuzz::fs_ops ops = {&msdosfs_vfsconf, mountmsdosfs, false, update, nullptr,
	    {M_MSDOSFSMNT, M_MSDOSFSFAT, M_MSDOSFSNODE, M_TEMP}, 0, false, uint64_t(320) << 20};
	return fsfuzz::run(data, size, ops, options);
}
