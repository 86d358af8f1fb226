// Fuzz target of the UFS superblock check and directory-block walk. The
// first byte picks the target; the rest is a superblock candidate (placed
// in a zeroed 8192-byte buffer) or a directory block. Whatever it holds,
// the check must answer without reading past the buffer or stopping the
// system, and an accepted superblock must keep every address the mount and
// the inode lookup compute inside the volume it claims.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_sched.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufs_extern.h"

using namespace kernel;

FUZZ_TARGET(host_kernel_init, 1, SIZE_MAX)
{
	if (data[0] % 2 == 0) {
		std::vector<uint8_t> block(SBLOCKSIZE, 0);
		memcpy(block.data(), data + 1, size - 1 < block.size() ? size - 1 : block.size());
		superblock fs;
		memcpy(&fs, block.data(), sizeof(fs));
		for (int64_t loc : {65536, 8192, 0}) {
			if (!ffs_sb_candidate(&fs, loc))
				continue;
			ufsmount ump{};
			superblock copy = fs;
			ffs_oldfscompat_read(&copy, &ump, loc);
			if (ffs_sbcheck(&copy, 0, "fuzz") != 0)
				continue;
			uint32_t last = uint32_t(int64_t(copy.fs_cg_count) * copy.fs_inodes_per_cg - 1);
			if (ino_to_frag(&copy, last) < 0 ||
			    copy.fs_summary_frag + frags_in_bytes(&copy, copy.fs_summary_size) >
			    copy.fs_total_frags)
				std::abort();
		}
		return;
	}
	size_t n = (size - 1) & ~size_t(DIRBLKSIZ - 1);
	if (n == 0)
		return;
	std::vector<uint8_t> block(data + 1, data + 1 + n);
	for (bool oldfmt : {false, true}) {
		int bad = ufs_dirblock_check(block.data(), int(n), oldfmt);
		if (bad < -1 || bad >= int(n))
			std::abort();
	}
}
