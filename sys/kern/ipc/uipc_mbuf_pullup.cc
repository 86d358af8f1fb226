// Making data contiguous: pull-up into the first mbuf, copy-up into a
// fresh one, and pull-down of a range anywhere in the chain. All three
// consume the chain when they fail.

#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

u_int MSFail;

namespace {

inline int
imin(int a, int b)
{
	return a < b ? a : b;
}

inline int
imax(int a, int b)
{
	return a > b ? a : b;
}

// Room to the end of the 256-byte mbuf after its data.
inline int
room_in_mbuf(mbuf *m)
{
	return static_cast<int>(reinterpret_cast<char *>(m) + MSIZE - (m->data + m->len));
}

// Moves up to len bytes from the front of chain n to the end of m's data,
// in pieces of at least max_protohdr; returns what is left of n.
mbuf *
gather(mbuf *m, mbuf *n, int &len, int space)
{
	do {
		int count = imin(imin(imax(len, max_protohdr), space), n->len);
		bcopy(n->data, m->data + m->len, count);
		len -= count;
		m->len += count;
		n->len -= count;
		space -= count;
		if (n->len)
			n->data += count;
		else
			n = m_free(n);
	} while (len > 0 && n != nullptr);
	return n;
}

// Storage another holder may see: not a plain cluster, read-only or
// referenced more than once.
bool
shared(mbuf *m)
{
	if (m->flags & M_RDONLY)
		return true;
	if (!(m->flags & M_EXT))
		return false;
	m_ext &e = m_ext_of(m);
	return e.ext_type != EXT_CLUSTER || (e.ref_cnt != nullptr && *e.ref_cnt > 1);
}

} // namespace

mbuf *
m_pullup(mbuf *n, int len)
{
	mbuf *m;
	bool clust = false;
	int space;
	if (!(n->flags & M_EXT) && n->data + len < reinterpret_cast<char *>(n) + MSIZE &&
	    n->next != nullptr) {
		if (n->len >= len)
			return n;
		m = n;
		n = n->next;
		len -= m->len;
		space = room_in_mbuf(m);
	} else {
		if (len > MCLBYTES)
			goto bad;
		m = m_get(M_DONTWAIT, n->type);
		if (m == nullptr)
			goto bad;
		if (len >= MINCLSIZE) {
			m_clget(m, M_DONTWAIT);
			if (!(m->flags & M_EXT)) {
				m_free(m);
				goto bad;
			}
			clust = true;
		}
		m->len = 0;
		if (n->flags & M_PKTHDR) {
			if (clust) {
				// Header words and tags move; the data stays in the cluster.
				m_setflags(m, (n->flags & M_COPYFLAGS) | M_EXT);
				m_pkthdr(m) = m_pkthdr(n);
				m_pkthdr(n).tags = nullptr;
				m_setflags(n, n->flags & ~M_PKTHDR);
			} else {
				m_move_pkthdr(m, n);
			}
		}
		space = clust ? MCLBYTES : room_in_mbuf(m);
	}
	n = gather(m, n, len, space);
	if (len > 0) {
		m_free(m);
		goto bad;
	}
	m->next = n;
	return m;
bad:
	m_freem(n);
	if (clust)
		mbstat.m_mpfail_clust++;
	else
		mbstat.m_mpfail++;
	return nullptr;
}

mbuf *
m_copyup(mbuf *n, int len, int dstoff)
{
	mbuf *m;
	if (dstoff < 0 || len > MHLEN - dstoff)
		goto bad;
	m = m_get(M_DONTWAIT, n->type);
	if (m == nullptr)
		goto bad;
	m->len = 0;
	if (n->flags & M_PKTHDR)
		m_move_pkthdr(m, n);
	m->data += dstoff;
	n = gather(m, n, len, room_in_mbuf(m));
	if (len > 0) {
		m_free(m);
		goto bad;
	}
	m->next = n;
	return m;
bad:
	m_freem(n);
	MSFail++;
	return nullptr;
}

mbuf *
m_pulldown(mbuf *m, int off, int len, int *offp)
{
	if (m == nullptr)
		panic("m == NULL in m_pulldown()");
	if (len > MCLBYTES || off < 0 || len < 0) {
		m_freem(m);
		return nullptr;
	}
	mbuf *n = m;
	while (n != nullptr && off > 0) {
		if (n->len > off)
			break;
		off -= n->len;
		n = n->next;
	}
	if (n == nullptr) {
		m_freem(m);
		return nullptr;
	}
	bool here_shared = shared(n);
	bool may_offset = off == 0 || offp != nullptr;
	mbuf *o;
	if (len <= n->len - off) {
		if (may_offset && !here_shared)
			goto ok;
		// The range is here, but only a copy may be handed out.
		o = m_dup1(n, off, n->len - off, M_DONTWAIT);
		if (o == nullptr) {
			m_freem(m);
			return nullptr;
		}
		n->len = off;
		o->next = n->next;
		n->next = o;
		n = o;
		off = 0;
		goto ok;
	}
	{
		int hlen = n->len - off, tlen = len - hlen;
		int olen = 0;
		for (o = n->next; o != nullptr; o = o->next)
			olen += o->len;
		if (hlen + olen < len) {
			m_freem(m);
			return nullptr;
		}
		if (may_offset && !here_shared && m_trailingspace(n) >= tlen) {
			m_copydata(n->next, 0, tlen, n->data + n->len);
			n->len += tlen;
			m_adj(n->next, tlen);
			goto ok;
		}
		if (n->next != nullptr && !shared(n->next) && m_leadingspace(n->next) >= hlen) {
			n->next->data -= hlen;
			n->next->len += hlen;
			bcopy(n->data + off, n->next->data, hlen);
			n->len -= hlen;
			n = n->next;
			off = 0;
			goto ok;
		}
		o = len > MLEN ? m_getcl(M_DONTWAIT, m->type, 0) : m_get(M_DONTWAIT, m->type);
		if (o == nullptr) {
			m_freem(m);
			return nullptr;
		}
		o->len = hlen;
		bcopy(n->data + off, o->data, hlen);
		n->len -= hlen;
		m_copydata(n->next, 0, tlen, o->data + o->len);
		o->len += tlen;
		m_adj(n->next, tlen);
		o->next = n->next;
		n->next = o;
		n = o;
		off = 0;
	}
ok:
	if (offp != nullptr)
		*offp = off;
	return n;
}

} // namespace kernel
