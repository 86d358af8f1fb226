#pragma once
// UFS directory entries: variable-length records packed into 512-byte
// chunks that no entry crosses.

#include <cstddef>
#include <cstdint>

#include "sys/dirent.h"

namespace kernel {

constexpr int DIRBLKSIZ = 512;

struct direct {
	uint32_t d_ino;		// 0: unused record; 1: whiteout
	uint16_t d_reclen;	// bytes to the next entry, a multiple of 4
	uint8_t d_type;		// old format: low byte of a 16-bit name length
	uint8_t d_namlen;	// old format: high byte, 0
	char d_name[255 + 1];
};
static_assert(offsetof(direct, d_reclen) == 4 && offsetof(direct, d_name) == 8);

// The entry types are the generic directory's; UFS adds the whiteout.
enum : uint8_t { DT_WHT = 14 };
constexpr uint32_t WINO = 1;

// Bytes an entry with a name of namlen characters needs.
constexpr int
DIRECTSIZ(int namlen)
{
	return (namlen + 12) & ~3;
}

// The name length of an entry, in the current or the old format.
inline int
dir_namlen(const direct *ep, bool oldfmt)
{
	return oldfmt ? ep->d_type : ep->d_namlen;
}

// The first two entries of a new directory.
struct dirtemplate {
	uint32_t dot_ino;
	uint16_t dot_reclen;
	uint8_t dot_type;
	uint8_t dot_namlen;
	char dot_name[4];
	uint32_t dotdot_ino;
	uint16_t dotdot_reclen;
	uint8_t dotdot_type;
	uint8_t dotdot_namlen;
	char dotdot_name[4];
};
static_assert(sizeof(dirtemplate) == 24);

// The templates mkdir copies and fills with the two inode numbers: the
// current format, and the old one whose 16-bit name length takes the
// type byte and the name-length byte (little-endian).
inline constexpr dirtemplate mastertemplate = {
    0, 12, DT_DIR, 1, {'.', 0, 0, 0}, 0, DIRBLKSIZ - 12, DT_DIR, 2, {'.', '.', 0, 0}};
inline constexpr dirtemplate omastertemplate = {
    0, 12, 1, 0, {'.', 0, 0, 0}, 0, DIRBLKSIZ - 12, 2, 0, {'.', '.', 0, 0}};

} // namespace kernel
