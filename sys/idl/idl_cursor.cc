// The slow paths of the codec cursors: writes and reads that cross mbufs.

#include "idl/idl.h"

namespace kernel::idl {

void
put_slow(wcur &c, const void *src, uint32_t n, bool zeros)
{
	const char *s = static_cast<const char *>(src);
	while (n > 0) {
		while (c.m != nullptr && c.off >= m_capacity(c.m)) {
			c.off -= m_capacity(c.m);
			c.m = c.m->next;
		}
		if (c.m == nullptr)
			return;	// the chain ended: the rest is dropped
		uint32_t room = m_capacity(c.m) - c.off;
		uint32_t k = n < room ? n : room;
		if (zeros)
			zero(m_storage(c.m) + c.off, k);
		else {
			copy(m_storage(c.m) + c.off, s, k);
			s += k;
		}
		c.off += k;
		if (static_cast<uint32_t>(c.m->len) < c.off)
			c.m->len = static_cast<int32_t>(c.off);
		n -= k;
	}
}

uint32_t
start_slow(rcur &c, int32_t len)
{
	exhausted(c);
	if (len >= 0)
		return static_cast<uint32_t>(len);
	uint64_t have = 0;
	if (c.m != nullptr) {
		have = c.m->len - c.off;
		for (mbuf *n = c.m->next; n != nullptr; n = n->next)
			have += n->len;
	}
	return have > 0x7fffffff ? 0x7fffffff : static_cast<uint32_t>(have);
}

bool
get_slow(rcur &c, void *dst, uint32_t n)
{
	char *d = static_cast<char *>(dst);
	while (n > 0) {
		if (exhausted(c))
			return false;
		uint32_t have = c.m->len - c.off;
		uint32_t k = n < have ? n : have;
		copy(d, c.m->data + c.off, k);
		d += k;
		c.off += k;
		n -= k;
	}
	return true;
}

bool
skip_slow(rcur &c, uint32_t n)
{
	while (n > 0) {
		if (exhausted(c))
			return false;
		uint32_t have = c.m->len - c.off;
		uint32_t k = n < have ? n : have;
		c.off += k;
		n -= k;
	}
	return true;
}

} // namespace kernel::idl
