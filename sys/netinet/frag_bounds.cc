// The reassembly bounds both families share: the accounting of what a
// queue holds and the copying of small fragments out of clusters.

#include "netinet/frag_bounds.h"

#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A bound of the settings: negative means none.
inline bool
over(uint32_t held, int limit)
{
	// The limit itself is still allowed: 256 held against a limit of 256 is not over, 257 is. A
	// limit of 0 allows nothing.
	return limit >= 0 && held > uint32_t(limit);
}

bool
chain_has_ext(const mbuf *m)
{
	for (; m != nullptr; m = m->next)
		if (m->flags & M_EXT)
			return true;
	return false;
}

} // namespace

void
frag_bounds_init(frag_bounds *b)
{
	b->datagram_frags = FRAG_FRAGS_PER_DATAGRAM;
	b->datagram_bytes = FRAG_BYTES_PER_DATAGRAM;
	b->frags = nmbclusters / 4;
	b->bytes = nmbclusters / 4 * MCLBYTES;
}

void
frag_account(frag_bounds *b, frag_held *d, frag_held now)
{
	// The unsigned differences wrap, so a datagram that shrinks lowers the sums too: going from 5
	// fragments to 3 adds 2^32 - 2, which is minus 2.
	b->held.frags += now.frags - d->frags;
	b->held.bytes += now.bytes - d->bytes;
	*d = now;
}

bool
frag_datagram_over(const frag_bounds *b, const frag_held *d)
{
	return over(d->frags, b->datagram_frags) || over(d->bytes, b->datagram_bytes);
}

bool
frag_queue_over(const frag_bounds *b)
{
	return over(b->held.frags, b->frags) || over(b->held.bytes, b->bytes);
}

// Counts capacity, not data: a few bytes in a cluster cost the whole cluster.
uint32_t
frag_chain_bytes(const mbuf *m)
{
	uint32_t n = 0;
	for (; m != nullptr; m = m->next)
		n += MSIZE + ((m->flags & M_EXT) ? m_capacity(m) : 0);
	return n;
}

bool
frag_append_copy(mbuf *n, mbuf *m, uint32_t off, uint32_t len)
{
	// Copies through the stack in pieces: 600 bytes go as 256, 256 and 88. After a failure n keeps
	// the pieces already appended, so both callers here free it.
	uint8_t buf[256];
	while (len > 0) {
		uint32_t k = len < sizeof buf ? len : uint32_t(sizeof buf);
		m_copydata(m, int(off), int(k), buf);
		if (!m_append(n, int(k), buf))
			return false;
		off += k;
		len -= k;
	}
	return true;
}

bool
frag_small_in_cluster(const mbuf *m, uint32_t len)
{
	return len <= FRAG_COPYMAX && chain_has_ext(m);
}

mbuf *
frag_copied(mbuf *m, uint32_t off, uint32_t len, uint32_t lead)
{
	mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n != nullptr) {
		m_move_pkthdr(n, m);
		// The moved header still carries the old packet's length; it restarts at zero because the
		// bytes are appended afresh.
		m_pkthdr(n).len = 0;
		n->len = 0;
		// Must come before the append, so that the data lands behind the free room.
		n->data += lead;
		if (!frag_append_copy(n, m, off, len)) {
			m_freem(n);
			n = nullptr;
		}
	}
	m_freem(m);
	return n;
}

mbuf *
frag_unclustered(mbuf *m, uint32_t len)
{
	// A null chain also comes back null, so null alone does not prove that buffers ran out.
	if (m == nullptr || !frag_small_in_cluster(m, len))
		return m;
	mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (n != nullptr) {
		n->len = 0;
		if (!frag_append_copy(n, m, 0, len)) {
			m_freem(n);
			n = nullptr;
		}
	}
	m_freem(m);
	return n;
}

} // namespace kernel
