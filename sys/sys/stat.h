#pragma once
// The stat records of the system-call interface: the current 96-byte
// record, the old 64-byte one and the wide 96-byte one, with the
// converters between them.

#include <cstddef>

#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

// Host test programs see the C library's names of the mode bits.
#undef S_IFMT
#undef S_IFIFO
#undef S_IFCHR
#undef S_IFDIR
#undef S_IFBLK
#undef S_IFREG
#undef S_IFLNK
#undef S_IFSOCK
#undef st_atime
#undef st_mtime
#undef st_ctime
#undef st_atimespec
#undef st_mtimespec
#undef st_ctimespec

enum : uint16_t { S_IFMT = 0xf000, S_IFIFO = 0x1000, S_IFCHR = 0x2000, S_IFDIR = 0x4000,
	S_IFBLK = 0x6000, S_IFREG = 0x8000, S_IFLNK = 0xa000, S_IFSOCK = 0xc000 };

struct stat {
	uint32_t st_dev;	// file-system id
	uint32_t st_ino;
	uint16_t st_mode;	// type and permission bits
	uint16_t st_nlink;
	uint32_t st_uid;
	uint32_t st_gid;
	uint32_t st_rdev;	// device number of a device file
	timespec st_atimespec;
	timespec st_mtimespec;
	timespec st_ctimespec;
	int64_t st_size;
	int64_t st_blocks;	// of 512 bytes
	uint32_t st_blksize;
	uint32_t st_flags;
	uint32_t st_gen;
	int32_t st_lspare;
	timespec st_birthtimespec;
	uint8_t st_pad[8];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(stat) == 96);
static_assert(offsetof(stat, st_mode) == 8 && offsetof(stat, st_nlink) == 10 &&
    offsetof(stat, st_uid) == 12 && offsetof(stat, st_rdev) == 20 &&
    offsetof(stat, st_atimespec) == 24 && offsetof(stat, st_mtimespec) == 32 &&
    offsetof(stat, st_ctimespec) == 40 && offsetof(stat, st_size) == 48 &&
    offsetof(stat, st_blocks) == 56 && offsetof(stat, st_blksize) == 64 &&
    offsetof(stat, st_flags) == 68 && offsetof(stat, st_gen) == 72 &&
    offsetof(stat, st_lspare) == 76 && offsetof(stat, st_birthtimespec) == 80);

// The old record: 16-bit ids and device numbers, a 32-bit size.
struct ostat {
	uint16_t st_dev;
	uint16_t st_pad0;
	uint32_t st_ino;
	uint16_t st_mode;
	uint16_t st_nlink;
	uint16_t st_uid;
	uint16_t st_gid;
	uint16_t st_rdev;
	uint16_t st_pad1;
	int32_t st_size;
	timespec st_atimespec;
	timespec st_mtimespec;
	timespec st_ctimespec;
	int32_t st_blksize;
	int32_t st_blocks;
	uint32_t st_flags;
	uint32_t st_gen;
};
static_assert(sizeof(ostat) == 64);
static_assert(offsetof(ostat, st_ino) == 4 && offsetof(ostat, st_mode) == 8 &&
    offsetof(ostat, st_uid) == 12 && offsetof(ostat, st_rdev) == 16 &&
    offsetof(ostat, st_size) == 20 && offsetof(ostat, st_atimespec) == 24 &&
    offsetof(ostat, st_mtimespec) == 32 && offsetof(ostat, st_ctimespec) == 40 &&
    offsetof(ostat, st_blksize) == 48 && offsetof(ostat, st_blocks) == 52 &&
    offsetof(ostat, st_flags) == 56 && offsetof(ostat, st_gen) == 60);

// The wide record: every id 32 bits.
struct nstat {
	uint32_t st_dev;
	uint32_t st_ino;
	uint32_t st_mode;
	uint32_t st_nlink;
	uint32_t st_uid;
	uint32_t st_gid;
	uint32_t st_rdev;
	timespec st_atimespec;
	timespec st_mtimespec;
	timespec st_ctimespec;
	int64_t st_size;
	int64_t st_blocks;
	uint32_t st_blksize;
	uint32_t st_flags;
	uint32_t st_gen;
	timespec st_birthtimespec;
	uint8_t st_spare[8];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(nstat) == 96);
static_assert(offsetof(nstat, st_rdev) == 24 && offsetof(nstat, st_atimespec) == 28 &&
    offsetof(nstat, st_mtimespec) == 36 && offsetof(nstat, st_ctimespec) == 44 &&
    offsetof(nstat, st_size) == 52 && offsetof(nstat, st_blocks) == 60 &&
    offsetof(nstat, st_blksize) == 68 && offsetof(nstat, st_flags) == 72 &&
    offsetof(nstat, st_gen) == 76 && offsetof(nstat, st_birthtimespec) == 80);

// Cleared first; see the records for what each keeps.
void cvtstat(const stat *st, ostat *ost);
void cvtnstat(const stat *sb, nstat *nsb);

} // namespace kernel
