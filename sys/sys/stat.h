#pragma once
// The file status record that fstat returns (the 96-byte form).

#include <cstddef>

#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

#undef S_IFMT
#undef S_IFSOCK
struct stat {
	uint32_t st_dev;
	uint32_t st_ino;
	uint16_t st_mode;
	uint16_t st_nlink;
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
	int32_t st_lspare;
	timespec st_birthtimespec;
	uint32_t st_spare[2];
};
static_assert(sizeof(stat) == 96);
static_assert(offsetof(stat, st_size) == 48 && offsetof(stat, st_blksize) == 64);

enum : uint16_t { S_IFMT = 0xf000, S_IFSOCK = 0xc000 };

} // namespace kernel
