/*
 * Fixes the byte layout of a 128-byte and a 256-byte inode, with the mode and flag values kept in
 * them. An in-core inode points at one of the two through its i_dinode union, and the DIP_ helpers
 * choose the member by the superblock's magic number. The assertions stop the build if an edit
 * moves a checked field, since existing volumes would then be misread.
 */
#pragma once
// The on-disk inodes of the two UFS variants. Block pointers are fragment
// addresses, 0 for a hole.

#include <cstddef>
#include <cstdint>

#include "ufs/ffs/fs.h"

namespace kernel {

struct ffs1_dinode {
	uint16_t dn_mode;
	int16_t dn_link_count;
	uint16_t dn_old_uid;
	uint16_t dn_old_gid;
	uint64_t dn_size;
	int32_t dn_atime;
	int32_t dn_atime_ns;
	int32_t dn_mtime;
	int32_t dn_mtime_ns;
	int32_t dn_ctime;
	int32_t dn_ctime_ns;
	int32_t dn_direct[UFS_NDADDR];
	int32_t dn_indirect[UFS_NIADDR];
	uint32_t dn_flags;
	// Signed here, so DIP_blocks widens it through uint32_t; a count of 2^31 or more would
	// otherwise sign-extend.
	int32_t dn_blocks;
	int32_t dn_generation;
	uint32_t dn_uid;
	uint32_t dn_gid;
	int32_t dn_reserved[2];
};
static_assert(sizeof(ffs1_dinode) == 128);
static_assert(offsetof(ffs1_dinode, dn_size) == 8 && offsetof(ffs1_dinode, dn_direct) == 40);
static_assert(offsetof(ffs1_dinode, dn_indirect) == 88 && offsetof(ffs1_dinode, dn_flags) == 100);
static_assert(offsetof(ffs1_dinode, dn_uid) == 112);

struct ffs2_dinode {
	uint16_t dn_mode;
	int16_t dn_link_count;
	uint32_t dn_uid;
	uint32_t dn_gid;
	uint32_t dn_io_block_size;
	uint64_t dn_size;
	uint64_t dn_blocks;
	int64_t dn_atime;
	int64_t dn_mtime;
	int64_t dn_ctime;
	int64_t dn_birth_time;
	// Modification comes before access here, the reverse of the seconds above, so the two groups
	// can't be copied as one run.
	int32_t dn_mtime_ns;
	int32_t dn_atime_ns;
	int32_t dn_ctime_ns;
	int32_t dn_birth_time_ns;
	int32_t dn_generation;
	uint32_t dn_kernel_flags;
	uint32_t dn_flags;
	int32_t dn_ext_size;
	int64_t dn_ext_blocks[UFS_NXADDR];
	int64_t dn_direct[UFS_NDADDR];
	int64_t dn_indirect[UFS_NIADDR];
	int64_t dn_reserved[3];
};
static_assert(sizeof(ffs2_dinode) == 256);
static_assert(offsetof(ffs2_dinode, dn_size) == 16 && offsetof(ffs2_dinode, dn_atime) == 32);
static_assert(offsetof(ffs2_dinode, dn_mtime_ns) == 64 && offsetof(ffs2_dinode, dn_generation) == 80);
static_assert(offsetof(ffs2_dinode, dn_ext_blocks) == 96 && offsetof(ffs2_dinode, dn_direct) == 112);
static_assert(offsetof(ffs2_dinode, dn_indirect) == 208);

// The pointer area (direct then indirect) that holds a short link target.
constexpr int UFS1_SHORTLINK_MAX = (UFS_NDADDR + UFS_NIADDR) * 4;
// 12 direct and 3 indirect pointers give 15 * 8 = 120 bytes, against 60 in UFS1; this relies on
// dn_indirect directly following dn_direct (112 + 96 = 208).
constexpr int UFS2_SHORTLINK_MAX = (UFS_NDADDR + UFS_NIADDR) * 8;

// File types in the mode.
enum : uint16_t { IFMT = 0170000, IFIFO = 0010000, IFCHR = 0020000, IFDIR = 0040000,
	// Types are values, not single bits: IFBLK equals IFCHR | IFDIR, so mask with IFMT and compare
	// for equality.
	IFBLK = 0060000, IFREG = 0100000, IFLNK = 0120000, IFSOCK = 0140000, IFWHT = 0160000 };
enum : uint16_t { ISUID = 04000, ISGID = 02000, ISVTX = 01000 };

// File flag bits.
enum : uint32_t { UF_NODUMP = 0x1, UF_IMMUTABLE = 0x2, UF_APPEND = 0x4, UF_OPAQUE = 0x8,
	UF_NOUNLINK = 0x10, SF_ARCHIVED = 0x10000, SF_IMMUTABLE = 0x20000, SF_APPEND = 0x40000,
	SF_NOUNLINK = 0x100000, FILE_SNAPSHOT = 0x200000 };
// Nonzero under & when either the user or the super-user flag is set.
constexpr uint32_t IMMUTABLE = UF_IMMUTABLE | SF_IMMUTABLE;
constexpr uint32_t APPEND = UF_APPEND | SF_APPEND;
constexpr uint32_t NOUNLINK = UF_NOUNLINK | SF_NOUNLINK;

} // namespace kernel
