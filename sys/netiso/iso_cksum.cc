// Fletcher's checksum of ISO 8473 over the leading bytes of a chain.

#include "netiso/iso_cksum.h"

#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The byte at off, walking the chain; null past its end.
uint8_t *
byte_at(mbuf *m, int off)
{
	for (; m != nullptr; m = m->next) {
		if (off < m->len)
			return reinterpret_cast<uint8_t *>(m->data) + off;
		off -= m->len;
	}
	return nullptr;
}

// The two running sums over len bytes (fewer when the chain is shorter).
void
sums(const mbuf *m, int len, long &c0, long &c1)
{
	c0 = c1 = 0;
	for (; m != nullptr && len > 0; m = m->next) {
		const auto *p = reinterpret_cast<const uint8_t *>(m->data);
		int n = m->len < len ? m->len : len;
		for (int i = 0; i < n; i++) {
			c0 += p[i];
			c1 += c0;
		}
		len -= n;
	}
}

} // namespace

int
iso_check_csum(const mbuf *m, int len)
{
	long c0, c1;
	sums(m, len, c0, c1);
	c0 %= 255;
	c1 %= 255;
	return int(c1) | int(c0 << 8);
}

void
iso_gen_csum(mbuf *m, int off, int len)
{
	uint8_t *x = byte_at(m, off);
	uint8_t *y = byte_at(m, off + 1);
	if (x == nullptr || y == nullptr)
		return;
	*x = 0;
	*y = 0;
	long c0, c1;
	sums(m, len, c0, c1);
	long cx = ((len - off - 1) * c0 - c1) % 255;
	if (cx < 0)
		cx += 255;
	long cy = -(cx + c0) % 255;
	if (cy < 0)
		cy += 255;
	// As ISO 8473 has it, a zero byte is written as 255: the same value
	// modulo 255, and the field never reads as unused.
	*x = uint8_t(cx == 0 ? 255 : cx);
	*y = uint8_t(cy == 0 ? 255 : cy);
}

} // namespace kernel
