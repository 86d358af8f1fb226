// Pure helpers of the on-disk format: the fragment-run tables, the block
// bit-map helpers and the checks of a superblock candidate.

#include "ufs/ffs/fs.h"

#include "sys/errno.h"
#include "sys/systm.h"
#include "ufs/ufs/dinode.h"

namespace kernel {

const int sblock_try[5] = {SBLOCK_UFS2, SBLOCK_UFS1, 0, 262144, -1};

namespace {

// For every run of n 1-bits of b bounded by 0 bits or the ends of a field
// of width f, sets bit (n - 1 + shift).
constexpr uint8_t
runs_in_fields(int b, int f, int shift)
{
	uint8_t out = 0;
	for (int start = 0; start < 8; start += f) {
		int run = 0;
		for (int i = start; i <= start + f; i++) {
			if (i < start + f && (b >> i) & 1) {
				run++;
				continue;
			}
			if (run > 0)
				out |= uint8_t(1u << (run - 1 + shift));
			run = 0;
		}
	}
	return out;
}

// Each byte of the free map against the free runs it holds, for blocks
// of 8 fragments and of 1, 2 or 4.
constexpr auto make_fragtbl8()
{
	struct { uint8_t t[256]; } out{};
	for (int b = 0; b < 256; b++)
		out.t[b] = runs_in_fields(b, 8, 0);
	return out;
}

constexpr auto make_fragtbl124()
{
	struct { uint8_t t[256]; } out{};
	for (int b = 0; b < 256; b++)
		out.t[b] = uint8_t(runs_in_fields(b, 1, 1) | runs_in_fields(b, 2, 2) |
		    runs_in_fields(b, 4, 4));
	return out;
}

constexpr auto fragtbl8_data = make_fragtbl8();
constexpr auto fragtbl124_data = make_fragtbl124();
static_assert(fragtbl8_data.t[0xff] == 0x80 && fragtbl8_data.t[0x06] == 0x02 &&
    fragtbl8_data.t[0x05] == 0x01);

constexpr int around[9] = {3, 7, 15, 31, 63, 127, 255, 511, 1023};
constexpr int inside[9] = {0, 2, 6, 14, 30, 62, 126, 254, 510};

bool
is_pow2(int64_t v)
{
	return v > 0 && (v & (v - 1)) == 0;
}

int
log2_of(int64_t v)
{
	int n = 0;
	while ((int64_t(1) << n) < v)
		n++;
	return n;
}

// The summary area is written back with the superblock locked: over the
// superblock's own place (where it is, or the standard one an update puts
// it back to) the write would lock that block twice and overwrite it.
bool
summary_over_superblock(const superblock *fs, bool ufs2)
{
	int64_t lo = fs->fs_summary_frag * int64_t(fs->fs_frag_size);
	int64_t hi = lo + round_up_frag(fs, fs->fs_summary_size);
	const int64_t places[2] = {fs->fs_sblockloc, ufs2 ? SBLOCK_UFS2 : SBLOCK_UFS1};
	for (int64_t at : places)
		if (at >= 0 && at <= INT64_MAX - fs->fs_sb_size && lo < at + fs->fs_sb_size && at < hi)
			return true;
	return false;
}

} // namespace

const uint8_t *const fragtbl8 = fragtbl8_data.t;
const uint8_t *const fragtbl124 = fragtbl124_data.t;
const uint8_t *const fragtbl[9] = {nullptr, fragtbl124_data.t, fragtbl124_data.t, nullptr,
    fragtbl124_data.t, nullptr, nullptr, nullptr, fragtbl8_data.t};

int
ffs_isblock(const superblock *fs, const uint8_t *cp, int64_t h)
{
	switch (fs->fs_frags_per_block) {
	case 8:
		return cp[h] == 0xff;
	case 4: {
		uint8_t mask = uint8_t(0x0f << ((h & 0x1) << 2));
		return (cp[h >> 1] & mask) == mask;
	}
	case 2: {
		uint8_t mask = uint8_t(0x03 << ((h & 0x3) << 1));
		return (cp[h >> 2] & mask) == mask;
	}
	case 1: {
		uint8_t mask = uint8_t(0x01 << (h & 0x7));
		return (cp[h >> 3] & mask) == mask;
	}
	default:
		panic("ffs_isblock");
	}
}

void
ffs_clrblock(const superblock *fs, uint8_t *cp, int64_t h)
{
	switch (fs->fs_frags_per_block) {
	case 8: cp[h] = 0; return;
	case 4: cp[h >> 1] &= uint8_t(~(0x0f << ((h & 0x1) << 2))); return;
	case 2: cp[h >> 2] &= uint8_t(~(0x03 << ((h & 0x3) << 1))); return;
	case 1: cp[h >> 3] &= uint8_t(~(0x01 << (h & 0x7))); return;
	default: panic("ffs_clrblock");
	}
}

void
ffs_setblock(const superblock *fs, uint8_t *cp, int64_t h)
{
	switch (fs->fs_frags_per_block) {
	case 8: cp[h] = 0xff; return;
	case 4: cp[h >> 1] |= uint8_t(0x0f << ((h & 0x1) << 2)); return;
	case 2: cp[h >> 2] |= uint8_t(0x03 << ((h & 0x3) << 1)); return;
	case 1: cp[h >> 3] |= uint8_t(0x01 << (h & 0x7)); return;
	default: panic("ffs_setblock");
	}
}

void
ffs_fragacct(const superblock *fs, int fragmap, uint32_t fraglist[8], int cnt)
{
	int fpb = fs->fs_frags_per_block;
	const uint8_t *tbl = fpb >= 0 && fpb <= 8 ? fragtbl[fpb] : nullptr;
	if (tbl == nullptr)
		panic("ffs_fragacct");
	int inblk = int(tbl[fragmap & 0xff]) << 1;
	fragmap <<= 1;
	for (int siz = 1; siz < fpb; siz++) {
		if ((inblk & (1 << (siz + (fpb % 8)))) == 0)
			continue;
		int field = around[siz];
		int subfield = inside[siz];
		for (int pos = siz; pos <= fpb; pos++) {
			if ((fragmap & field) == subfield) {
				fraglist[siz] += uint32_t(cnt);
				pos += siz;
				field <<= siz;
				subfield <<= siz;
			}
			field <<= 1;
			subfield <<= 1;
		}
	}
}

bool
ffs_sb_candidate(const superblock *fs, int64_t loc)
{
	bool magic = fs->fs_magic_number == FS_UFS1_MAGIC ||
	    (fs->fs_magic_number == FS_UFS2_MAGIC &&
	     (fs->fs_sblockloc == loc || (fs->fs_old_flag_byte & FSF_FLAGS_MOVED) == 0));
	// Both bounds unsigned, so that a negative size is refused too.
	return magic && uint32_t(fs->fs_block_size) <= uint32_t(MAXBSIZE_UFS) &&
	    uint32_t(fs->fs_block_size) > uint32_t(sizeof(superblock) - 1);
}

// Every field the mount and the read path use to index a buffer or compute
// an address, checked once so that no later step can be led astray.
// A UFS1 group's metadata starts a stagger past the group's first fragment
// (cg_meta_start); it must stay inside its group for every group. The
// largest multiplier (c & ~mask) over the groups is at most the smaller of
// ~mask and the last group's number, and exactly that for the masks the
// stagger is made with.
static bool
ufs1_stagger_fits(const superblock *fs, bool ufs2)
{
	if (ufs2)
		return true;
	if (fs->fs_old_cg_stagger < 0)
		return false;
	uint32_t m = ~uint32_t(fs->fs_old_cg_stagger_mask);
	uint32_t last = uint32_t(fs->fs_cg_count - 1);
	int64_t most = int64_t(fs->fs_old_cg_stagger) * int64_t(m < last ? m : last);
	return most + fs->fs_data_frag <= fs->fs_frags_per_cg;
}

int
ffs_sbcheck(const superblock *fs, int64_t volume_bytes, const char *dev)
{
	const char *why = nullptr;
	bool ufs2 = fs->fs_magic_number == FS_UFS2_MAGIC;
	int64_t bsize = fs->fs_block_size, fsize = fs->fs_frag_size;
	int dinode_size = ufs2 ? 256 : 128;
	int ptr_size = ufs2 ? 8 : 4;
	if (fs->fs_sb_size < int(sizeof(superblock)) || fs->fs_sb_size > SBLOCKSIZE)
		why = "superblock size";
	else if (!is_pow2(bsize) || bsize < 4096 || bsize > MAXBSIZE_UFS)
		why = "block size";
	else if (!is_pow2(fsize) || fsize < 512 || fsize > bsize)
		why = "fragment size";
	else if (fs->fs_frags_per_block != bsize / fsize ||
	    (fs->fs_frags_per_block != 1 && fs->fs_frags_per_block != 2 &&
	     fs->fs_frags_per_block != 4 && fs->fs_frags_per_block != 8))
		why = "fragments per block";
	else if (fs->fs_block_shift != log2_of(bsize) || fs->fs_frag_shift != log2_of(fsize) ||
	    fs->fs_block_mask != int32_t(~(bsize - 1)) || fs->fs_frag_mask != int32_t(~(fsize - 1)) ||
	    fs->fs_frags_per_block_shift != log2_of(fs->fs_frags_per_block) ||
	    fs->fs_frag_to_sector_shift != fs->fs_frag_shift - 9 ||
	    fs->fs_block_offset_mask != bsize - 1 || fs->fs_frag_offset_mask != fsize - 1)
		why = "size shifts and masks";
	else if (fs->fs_inodes_per_block != bsize / dinode_size ||
	    fs->fs_ptrs_per_block != bsize / ptr_size)
		why = "entries per block";
	else if (fs->fs_cg_count <= 0 || fs->fs_inodes_per_cg <= 0 || fs->fs_frags_per_cg <= 0 ||
	    fs->fs_inodes_per_cg % fs->fs_inodes_per_block != 0 ||
	    fs->fs_frags_per_cg % fs->fs_frags_per_block != 0 ||
	    int64_t(fs->fs_cg_count) * fs->fs_inodes_per_cg > int64_t(UINT32_MAX_UFS))
		why = "group counts";
	else if (fs->fs_total_frags <= 0 || fs->fs_data_frags < 0 ||
	    fs->fs_data_frags > fs->fs_total_frags ||
	    fs->fs_total_frags > int64_t(fs->fs_cg_count) * fs->fs_frags_per_cg ||
	    (!ufs2 && fs->fs_total_frags > INT32_MAX_UFS) ||
	    (volume_bytes > 0 && fs->fs_total_frags > volume_bytes / fsize))
		why = "volume size";
	else if (fs->fs_sb_frag < 0 || fs->fs_cg_frag < 0 || fs->fs_inode_frag < 0 ||
	    fs->fs_data_frag < 0 || fs->fs_data_frag > fs->fs_frags_per_cg ||
	    fs->fs_inode_frag + blocks_to_frags(fs, fs->fs_inodes_per_cg / fs->fs_inodes_per_block) >
	    fs->fs_data_frag || !ufs1_stagger_fits(fs, ufs2))
		why = "group layout";
	else if (fs->fs_summary_size < int64_t(fs->fs_cg_count) * int64_t(sizeof(cg_summary)) ||
	    fs->fs_summary_size > round_up_block(fs, int64_t(fs->fs_cg_count) * int64_t(sizeof(cg_summary))) ||
	    fs->fs_summary_frag < 0 ||
	    fs->fs_summary_frag >
	    fs->fs_total_frags - frags_in_bytes(fs, round_up_frag(fs, fs->fs_summary_size)))
		why = "summary area";
	else if (summary_over_superblock(fs, ufs2))
		why = "summary area";
	else if (fs->fs_max_symlink_len < 0 ||
	    fs->fs_max_symlink_len > (ufs2 ? UFS2_SHORTLINK_MAX : UFS1_SHORTLINK_MAX))
		why = "symbolic link limit";
	else if (fs->fs_cluster_summary_size > fs->fs_frags_per_cg)
		why = "cluster summary";
	else if (fs->fs_cg_size < int(sizeof(cylgroup)) || fs->fs_cg_size > bsize)
		why = "group block size";
	else if (fs->fs_min_free_pct < 0 || fs->fs_min_free_pct > 99 ||
	    fs->fs_max_blocks_per_group <= 0)
		why = "allocation limits";
	if (why == nullptr)
		return 0;
	printf("%s: bad superblock: %s\n", dev != nullptr ? dev : "ffs", why);
	return EINVAL;
}

} // namespace kernel
