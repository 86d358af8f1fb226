#pragma once
// Little-endian field access for on-disk partition tables, byte by byte so
// that alignment and the machine's own order never matter.

#include "sys/types.h"

namespace kernel {

inline uint16_t g_part_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t
g_part_le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t g_part_le64(const uint8_t *p)
{
	return uint64_t(g_part_le32(p)) | uint64_t(g_part_le32(p + 4)) << 32;
}
inline void
g_part_le16enc(uint8_t *p, uint16_t v)
{
	p[0] = uint8_t(v);
	p[1] = uint8_t(v >> 8);
}
inline void
g_part_le32enc(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = uint8_t(v >> (8 * i));
}
inline void
g_part_le64enc(uint8_t *p, uint64_t v)
{
	g_part_le32enc(p, uint32_t(v));
	g_part_le32enc(p + 4, uint32_t(v >> 32));
}

// A byte range a partition table offers as a slice; length 0: unused.
struct g_part_range {
	int64_t offset;
	int64_t length;
};

} // namespace kernel
