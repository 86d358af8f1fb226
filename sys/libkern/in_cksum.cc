// Internet checksum core. 32-bit words are added into a 64-bit accumulator,
// so carries are never lost and folding happens once, at the end; loads go
// through memcpy so any alignment is fine.

#include "sys/endian.h"
#include "sys/in_cksum.h"

namespace kernel {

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
		acc += uint64_t(host32_get(p)) + host32_get(p + 4) + host32_get(p + 8) +
		    host32_get(p + 12) + host32_get(p + 16) + host32_get(p + 20) +
		    host32_get(p + 24) + host32_get(p + 28);
		p += 32;
		len -= 32;
	}
	while (len >= 4) {
		acc += host32_get(p);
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
