// Internet checksum core. 32-bit words are added into a 64-bit accumulator,
// so carries are never lost and folding happens once, at the end; loads go
// through memcpy so any alignment is fine.

#include "sys/in_cksum.h"

namespace kernel {

static inline uint32_t
load32(const uint8_t *p)
{
	uint32_t v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

void
in_cksum_add(in_cksum_state *st, const void *data, int len)
{
	auto *p = static_cast<const uint8_t *>(data);
	if (len <= 0)
		return;
	uint64_t acc = st->acc;
	if (st->odd) {
		// Completes the word the previous buffer began.
		acc += uint32_t(*p++) << 8;
		len--;
		st->odd = false;
	}
	while (len >= 32) {
		acc += uint64_t(load32(p)) + load32(p + 4) + load32(p + 8) +
		    load32(p + 12) + load32(p + 16) + load32(p + 20) +
		    load32(p + 24) + load32(p + 28);
		p += 32;
		len -= 32;
	}
	while (len >= 4) {
		acc += load32(p);
		p += 4;
		len -= 4;
	}
	if (len >= 2) {
		acc += uint32_t(p[0]) | uint32_t(p[1]) << 8;
		p += 2;
		len -= 2;
	}
	if (len == 1) {
		acc += *p;
		st->odd = true;
	}
	st->acc = acc;
}

uint16_t
in_cksum_finish(const in_cksum_state *st)
{
	uint64_t s = st->acc;
	while (s >> 16)
		s = (s & 0xFFFF) + (s >> 16);
	return static_cast<uint16_t>(~s & 0xFFFF);
}

} // namespace kernel
