#pragma once
// The on-disk records of a UFS volume (superblock, cylinder-group header,
// group summary) and the unit conversions and fragment bit-map helpers
// that every part of UFS uses. All integers are little-endian, the byte
// order of the machine.

#include <cstddef>
#include <cstdint>

namespace kernel {

constexpr int SBLOCKSIZE = 8192;	// bytes read for a superblock candidate
constexpr int SBLOCK_UFS1 = 8192;
constexpr int SBLOCK_UFS2 = 65536;
// Byte offsets tried for the superblock, in order, ended by -1.
extern const int sblock_try[5];

constexpr int32_t FS_UFS1_MAGIC = 0x011954;
constexpr int32_t FS_UFS2_MAGIC = 0x19540119;
constexpr int32_t CG_MAGIC = 0x090255;

constexpr uint32_t UFS_ROOTINO = 2;
constexpr int UFS_NDADDR = 12;	// direct block pointers
constexpr int UFS_NIADDR = 3;	// indirect block pointers
constexpr int UFS_NXADDR = 2;	// extended-attribute block pointers
constexpr int UFS_MAXNAMLEN = 255;

// Bits of fs_feature_flags.
enum : int32_t { FSF_UNCLEAN = 0x01, FSF_SOFTDEP = 0x02, FSF_NEEDS_FSCK = 0x04,
	FSF_INDEXED_DIRS = 0x08, FSF_ACLS = 0x10, FSF_MULTILABEL = 0x20,
	FSF_FLAGS_MOVED = 0x80 };

// One group's counts, and the whole volume's in 32 bits (UFS1).
struct cg_summary {
	int32_t cs_ndir;
	int32_t cs_nbfree;
	int32_t cs_nifree;
	int32_t cs_nffree;
};
static_assert(sizeof(cg_summary) == 16);

// The whole volume's counts in 64 bits.
struct cg_summary64 {
	int64_t cs_ndir;
	int64_t cs_nbfree;
	int64_t cs_nifree;
	int64_t cs_nffree;
	int64_t cs_numclusters;
	int64_t cs_spare[3];
};
static_assert(sizeof(cg_summary64) == 64);

constexpr int FS_MAX_SNAPSHOTS = 20;

struct superblock {
	int32_t fs_reserved0[2];
	int32_t fs_sb_frag;
	int32_t fs_cg_frag;
	int32_t fs_inode_frag;
	int32_t fs_data_frag;
	int32_t fs_old_cg_stagger;
	int32_t fs_old_cg_stagger_mask;
	int32_t fs_old_write_time;
	int32_t fs_old_total_frags;
	int32_t fs_old_data_size;
	int32_t fs_cg_count;
	int32_t fs_block_size;
	int32_t fs_frag_size;
	int32_t fs_frags_per_block;
	int32_t fs_min_free_pct;
	int32_t fs_legacy0[2];
	int32_t fs_block_mask;
	int32_t fs_frag_mask;
	int32_t fs_block_shift;
	int32_t fs_frag_shift;
	int32_t fs_max_contig;
	int32_t fs_max_blocks_per_group;
	int32_t fs_frags_per_block_shift;
	int32_t fs_frag_to_sector_shift;
	int32_t fs_sb_size;
	int32_t fs_reserved1[2];
	int32_t fs_ptrs_per_block;
	int32_t fs_inodes_per_block;
	int32_t fs_legacy1;
	int32_t fs_alloc_policy;
	int32_t fs_legacy2[3];
	int32_t fs_ident[2];
	int32_t fs_old_summary_frag;
	int32_t fs_summary_size;
	int32_t fs_cg_size;
	int32_t fs_legacy3[5];
	int32_t fs_inodes_per_cg;
	int32_t fs_frags_per_cg;
	cg_summary fs_old_totals;
	int8_t fs_modified;
	int8_t fs_clean_flag;
	int8_t fs_read_only;
	int8_t fs_old_flag_byte;
	char fs_mount_point[468];
	char fs_volume_name[32];
	int32_t fs_reserved2[3];
	int32_t fs_cg_rotor;
	uint8_t fs_incore[112];
	// In core only; both machines are 32-bit, so these pointers fill the
	// 4-byte slots the volume leaves for them.
	uint8_t *fs_contig_dirs;
	cg_summary *fs_summaries;
	int32_t *fs_max_cluster;
	uint8_t *fs_active_map;
	int32_t fs_legacy4;
	int32_t fs_max_block_size;
	int32_t fs_reserved3[34];
	int64_t fs_sblockloc;
	cg_summary64 fs_totals;
	int64_t fs_write_time;
	int64_t fs_total_frags;
	int64_t fs_data_frags;
	int64_t fs_summary_frag;
	int64_t fs_pending_blocks;
	int32_t fs_pending_inodes;
	uint32_t fs_snapshot_inodes[FS_MAX_SNAPSHOTS];
	int32_t fs_avg_file_size;
	int32_t fs_avg_files_per_dir;
	int32_t fs_saved_cg_size;
	int32_t fs_reserved4[26];
	int32_t fs_feature_flags;
	int32_t fs_cluster_summary_size;
	int32_t fs_max_symlink_len;
	int32_t fs_old_inode_format;
	uint64_t fs_max_file_size;
	int64_t fs_block_offset_mask;
	int64_t fs_frag_offset_mask;
	int32_t fs_reserved5[5];
	int32_t fs_magic_number;
};
static_assert(sizeof(superblock) == 1376);
static_assert(offsetof(superblock, fs_cg_count) == 0x2c);
static_assert(offsetof(superblock, fs_block_mask) == 0x48);
static_assert(offsetof(superblock, fs_sb_size) == 0x68);
static_assert(offsetof(superblock, fs_ptrs_per_block) == 0x74);
static_assert(offsetof(superblock, fs_ident) == 0x90);
static_assert(offsetof(superblock, fs_inodes_per_cg) == 0xb8);
static_assert(offsetof(superblock, fs_old_totals) == 0xc0);
static_assert(offsetof(superblock, fs_modified) == 0xd0);
static_assert(offsetof(superblock, fs_old_flag_byte) == 0xd3);
static_assert(offsetof(superblock, fs_mount_point) == 0xd4);
static_assert(offsetof(superblock, fs_volume_name) == 0x2a8);
static_assert(offsetof(superblock, fs_cg_rotor) == 0x2d4);
static_assert(offsetof(superblock, fs_contig_dirs) == 0x348);
static_assert(offsetof(superblock, fs_active_map) == 0x354);
static_assert(offsetof(superblock, fs_max_block_size) == 0x35c);
static_assert(offsetof(superblock, fs_sblockloc) == 0x3e8);
static_assert(offsetof(superblock, fs_totals) == 0x3f0);
static_assert(offsetof(superblock, fs_write_time) == 0x430);
static_assert(offsetof(superblock, fs_pending_blocks) == 0x450);
static_assert(offsetof(superblock, fs_snapshot_inodes) == 0x45c);
static_assert(offsetof(superblock, fs_avg_file_size) == 0x4ac);
static_assert(offsetof(superblock, fs_saved_cg_size) == 0x4b4);
static_assert(offsetof(superblock, fs_feature_flags) == 0x520);
static_assert(offsetof(superblock, fs_max_file_size) == 0x530);
static_assert(offsetof(superblock, fs_frag_offset_mask) == 0x540);
static_assert(offsetof(superblock, fs_magic_number) == 0x55c);

struct cylgroup {
	int32_t cg_reserved0;
	int32_t cg_magic_number;
	int32_t cg_old_write_time;
	uint32_t cg_index;
	int16_t cg_old_cyl_count;
	int16_t cg_old_inode_count;
	uint32_t cg_data_frag_count;
	cg_summary cg_totals;
	uint32_t cg_block_rotor;
	uint32_t cg_frag_rotor;
	uint32_t cg_inode_rotor;
	uint32_t cg_frag_run_counts[8];
	int32_t cg_legacy0[2];
	uint32_t cg_inode_map_off;
	uint32_t cg_free_map_off;
	uint32_t cg_next_free_off;
	uint32_t cg_cluster_sum_off;
	uint32_t cg_cluster_map_off;
	uint32_t cg_cluster_block_count;
	uint32_t cg_inode_count;
	uint32_t cg_inited_inodes;
	int32_t cg_reserved1[3];
	int64_t cg_write_time;
	int32_t cg_reserved2[6];
};
static_assert(sizeof(cylgroup) == 0xa8);
static_assert(offsetof(cylgroup, cg_totals) == 0x18);
static_assert(offsetof(cylgroup, cg_frag_run_counts) == 0x34);
static_assert(offsetof(cylgroup, cg_inode_map_off) == 0x5c);
static_assert(offsetof(cylgroup, cg_inode_count) == 0x74);
static_assert(offsetof(cylgroup, cg_write_time) == 0x88);

// Unit conversions (all integer arithmetic, 64-bit where a byte offset or
// a UFS2 address is involved).
inline int64_t frag_to_sector(const superblock *fs, int64_t f) { return f << fs->fs_frag_to_sector_shift; }
inline int64_t sector_to_frag(const superblock *fs, int64_t s) { return s >> fs->fs_frag_to_sector_shift; }
inline int64_t cg_first_frag(const superblock *fs, int64_t c) { return int64_t(fs->fs_frags_per_cg) * c; }
inline int64_t
cg_meta_start(const superblock *fs, int64_t c)
{
	if (fs->fs_magic_number == FS_UFS2_MAGIC)
		return cg_first_frag(fs, c);
	return cg_first_frag(fs, c) + int64_t(fs->fs_old_cg_stagger) * (c & ~int64_t(fs->fs_old_cg_stagger_mask));
}
inline int64_t cg_sb_frag(const superblock *fs, int64_t c) { return cg_meta_start(fs, c) + fs->fs_sb_frag; }
inline int64_t cg_header_frag(const superblock *fs, int64_t c) { return cg_meta_start(fs, c) + fs->fs_cg_frag; }
inline int64_t cg_inode_start(const superblock *fs, int64_t c) { return cg_meta_start(fs, c) + fs->fs_inode_frag; }
inline int64_t cg_data_start(const superblock *fs, int64_t c) { return cg_meta_start(fs, c) + fs->fs_data_frag; }
inline uint32_t inum_to_cg(const superblock *fs, uint32_t i) { return i / uint32_t(fs->fs_inodes_per_cg); }
inline int64_t blocks_to_frags(const superblock *fs, int64_t b) { return b << fs->fs_frags_per_block_shift; }
inline int64_t frags_to_blocks(const superblock *fs, int64_t f) { return f >> fs->fs_frags_per_block_shift; }
inline int64_t
ino_to_frag(const superblock *fs, uint32_t i)
{
	return cg_inode_start(fs, inum_to_cg(fs, i)) +
	    blocks_to_frags(fs, (i % uint32_t(fs->fs_inodes_per_cg)) / uint32_t(fs->fs_inodes_per_block));
}
inline uint32_t ino_in_block(const superblock *fs, uint32_t i) { return i % uint32_t(fs->fs_inodes_per_block); }
inline int64_t frag_to_cg(const superblock *fs, int64_t f) { return f / fs->fs_frags_per_cg; }
inline int64_t frag_in_cg(const superblock *fs, int64_t f) { return f % fs->fs_frags_per_cg; }
inline int64_t lbn_of_offset(const superblock *fs, int64_t o) { return o >> fs->fs_block_shift; }
inline int64_t lbn_to_offset(const superblock *fs, int64_t b) { return b << fs->fs_block_shift; }
inline int64_t offset_in_block(const superblock *fs, int64_t o) { return o & fs->fs_block_offset_mask; }
inline int64_t offset_in_frag(const superblock *fs, int64_t o) { return o & fs->fs_frag_offset_mask; }
inline int64_t frags_in_bytes(const superblock *fs, int64_t n) { return n >> fs->fs_frag_shift; }
inline int64_t round_up_block(const superblock *fs, int64_t n) { return (n + fs->fs_block_offset_mask) & int64_t(fs->fs_block_mask); }
inline int64_t round_up_frag(const superblock *fs, int64_t n) { return (n + fs->fs_frag_offset_mask) & int64_t(fs->fs_frag_mask); }
inline int64_t frag_in_block(const superblock *fs, int64_t f) { return f % fs->fs_frags_per_block; }
inline int64_t block_start_frag(const superblock *fs, int64_t f) { return f - frag_in_block(fs, f); }
inline int64_t
logical_block_size(const superblock *fs, uint64_t size, int64_t b)
{
	if (b >= UFS_NDADDR || size >= uint64_t(lbn_to_offset(fs, b + 1)))
		return fs->fs_block_size;
	return round_up_frag(fs, offset_in_block(fs, int64_t(size)));
}

// Fragment bit maps, one block's fs_frags_per_block bits at a time.
int ffs_isblock(const superblock *fs, const uint8_t *map, int64_t block);
void ffs_setblock(const superblock *fs, uint8_t *map, int64_t block);
void ffs_clrblock(const superblock *fs, uint8_t *map, int64_t block);
void ffs_fragacct(const superblock *fs, int map_byte, uint32_t run_counts[8], int delta);
extern const uint8_t *const fragtbl8;
extern const uint8_t *const fragtbl124;
extern const uint8_t *const fragtbl[9];

// Superblock candidates: accepted as a UFS superblock read at byte offset
// loc (the first two tests of a mount), and the geometry this kernel needs
// to trust before it reads the rest of the volume (0 or EINVAL, with a
// console message naming the field).
bool ffs_sb_candidate(const superblock *fs, int64_t loc);
[[nodiscard]] int ffs_sbcheck(const superblock *fs, int64_t volume_bytes, const char *dev);

} // namespace kernel

namespace kernel {
constexpr int32_t MAXBSIZE_UFS = 65536;
constexpr int64_t UINT32_MAX_UFS = 0xffffffffLL;
constexpr int64_t INT32_MAX_UFS = 0x7fffffffLL;
} // namespace kernel
