#pragma once
// The directory entry record that directory reads deliver.

#include "sys/types.h"

namespace kernel {

constexpr int MAXNAMLEN = 255;

struct dirent {
	uint32_t d_fileno;
	uint16_t d_reclen;	// whole record, a multiple of 4
	uint8_t d_type;
	uint8_t d_namlen;
	char d_name[MAXNAMLEN + 1];
};
static_assert(sizeof(dirent) == 264);
static_assert(offsetof(dirent, d_reclen) == 4 && offsetof(dirent, d_name) == 8);

enum : uint8_t { DT_UNKNOWN = 0, DT_FIFO = 1, DT_CHR = 2, DT_DIR = 4, DT_BLK = 6, DT_REG = 8,
	DT_LNK = 10, DT_SOCK = 12 };

// The size of the record holding a name of namlen bytes and its NUL.
constexpr uint16_t GENERIC_DIRSIZ(int namlen)
{
	return uint16_t(8 + ((namlen + 1 + 3) & ~3));
}

} // namespace kernel
