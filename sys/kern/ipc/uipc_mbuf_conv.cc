// Chains from device buffers and user I/O, defragmenting and unsharing
// chains, and the walks over a chain's bytes.

#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

inline int
imin(int a, int b)
{
	return a < b ? a : b;
}

// The kernel printf knows %b and %D; the compiler's format check does not.
int (*const printf_ext)(const char *, ...) = printf;

} // namespace

mbuf *
m_devget(const char *buf, int totlen, int off, uint32_t ifl_index,
    void (*copy)(const char *from, caddr_t to, u_int len))
{
	if (off < 0 || off > MHLEN || totlen < 0)
		return nullptr;
	const int total = totlen;
	mbuf *top = nullptr, **mp = &top;
	while (totlen > 0) {
		mbuf *m;
		int len;
		bool cluster = totlen + off >= MINCLSIZE;
		if (top == nullptr) {
			if (cluster) {
				m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
				len = MCLBYTES;
			} else {
				m = m_gethdr(M_DONTWAIT, MT_DATA);
				len = MHLEN;
				// Room for a link header in front, when it all still fits.
				if (m != nullptr && totlen + off + max_linkhdr <= MLEN) {
					m->data += max_linkhdr;
					len -= max_linkhdr;
				}
			}
		} else if (cluster) {
			m = m_getcl(M_DONTWAIT, MT_DATA, 0);
			len = MCLBYTES;
		} else {
			m = m_get(M_DONTWAIT, MT_DATA);
			len = MLEN;
		}
		if (m == nullptr) {
			m_freem(top);
			return nullptr;
		}
		if (off) {
			m->data += off;
			len -= off;
			off = 0;
		}
		len = imin(totlen, len);
		m->len = len;
		if (copy != nullptr)
			copy(buf, m->data, len);
		else
			bcopy(buf, m->data, len);
		buf += len;
		*mp = m;
		mp = &m->next;
		totlen -= len;
	}
	if (top != nullptr) {
		m_pkthdr(top).rcv_ifl_index = ifl_index;
		m_pkthdr(top).len = total;
	}
	return top;
}

mbuf *
m_uiotombuf(uio *uio, int how, int len, int align)
{
	if (align < 0 || align >= MHLEN)
		return nullptr;
	int total = len > 0 ? imin(uio->uio_resid, len) : uio->uio_resid;
	mbuf *mb = align + total < MINCLSIZE ? m_gethdr(how, MT_DATA) :
	    m_getcl(how, MT_DATA, M_PKTHDR);
	if (mb == nullptr)
		return nullptr;
	mb->data += align;
	mbuf *m = mb;
	int room = static_cast<int>(m_capacity(m)) - align;
	for (;;) {
		int length = imin(room, total);
		if (uiomove(m->data, length, uio) != 0) {
			m_freem(mb);
			return nullptr;
		}
		m->len = length;
		total -= length;
		if (total <= 0)
			break;
		mbuf *n = total <= MLEN ? m_get(how, MT_DATA) : m_getcl(how, MT_DATA, 0);
		if (n == nullptr) {
			m_freem(mb);
			return nullptr;
		}
		m->next = n;
		m = n;
		room = static_cast<int>(m_capacity(m));
	}
	m_fixhdr(mb);
	return mb;
}

mbuf *
m_defrag(mbuf *m0, int how)
{
	if (!(m0->flags & M_PKTHDR))
		return m0;
	int total = m_fixhdr(m0);
	mbuf *m_final = total < MINCLSIZE ? m_gethdr(how, MT_DATA) :
	    m_getcl(how, MT_DATA, M_PKTHDR);
	if (m_final == nullptr)
		return nullptr;
	if (!m_dup_pkthdr(m_final, m0, how)) {
		m_freem(m_final);
		return nullptr;
	}
	for (int progress = 0; progress < total;) {
		int length = imin(total - progress, MCLBYTES);
		mbuf *m_new = m_final;
		if (progress > 0) {
			m_new = length <= MLEN ? m_get(how, MT_DATA) : m_getcl(how, MT_DATA, 0);
			if (m_new == nullptr) {
				m_freem(m_final);
				return nullptr;
			}
		}
		m_copydata(m0, progress, length, m_new->data);
		m_new->len = length;
		progress += length;
		if (m_new != m_final)
			m_cat(m_final, m_new);
	}
	m_freem(m0);
	return m_final;
}

mbuf *
m_unshare(mbuf *m0, int how)
{
	mbuf *mprev = nullptr;
	for (mbuf *m = m0; m != nullptr; m = mprev != nullptr ? mprev->next : m0) {
		// Plain and read-only mbufs fold into a previous cluster with room.
		if (!(m->flags & M_EXT) || !m_writable(m)) {
			if (mprev != nullptr && (mprev->flags & M_EXT) &&
			    m->len <= m_trailingspace(mprev)) {
				bcopy(m->data, mprev->data + mprev->len, m->len);
				mprev->len += m->len;
				mprev->next = m->next;
				m_free(m);
				continue;
			}
		}
		if (m_writable(m)) {
			mprev = m;
			continue;
		}
		// A copy in fresh clusters takes its place; the copy is writable.
		const int32_t keep = m->flags & ~(M_RDONLY | M_PKTHDR | M_EXT);
		mbuf *n;
		if (mprev == nullptr && (m->flags & M_PKTHDR)) {
			n = m_gethdr(how, m->type);
			if (n == nullptr) {
				m_freem(m0);
				return nullptr;
			}
			m_move_pkthdr(n, m);
			m_clget(n, how);
			if (!(n->flags & M_EXT)) {
				m_free(n);
				m_freem(m0);
				return nullptr;
			}
			n->flags &= ~M_RDONLY;
		} else {
			n = m_getcl(how, m->type, keep);
			if (n == nullptr) {
				m_freem(m0);
				return nullptr;
			}
		}
		mbuf *mfirst = n, *mlast = nullptr;
		int len = m->len, off = 0;
		for (;;) {
			int cc = imin(len, MCLBYTES);
			bcopy(m->data + off, n->data, cc);
			n->len = cc;
			if (mlast != nullptr)
				mlast->next = n;
			mlast = n;
			len -= cc;
			if (len <= 0)
				break;
			off += cc;
			n = m_getcl(how, m->type, keep);
			if (n == nullptr) {
				m_freem(mfirst);
				m_freem(m0);
				return nullptr;
			}
		}
		n->next = m->next;
		if (mprev == nullptr)
			m0 = mfirst;
		else
			mprev->next = mfirst;
		m_free(m);
		mprev = mlast;
	}
	return m0;
}

int
m_apply(mbuf *m, int off, int len, int (*f)(void *arg, void *data, u_int len), void *arg)
{
	while (off > 0) {
		if (m == nullptr)
			panic("m_apply: offset beyond the chain");
		if (off < m->len)
			break;
		off -= m->len;
		m = m->next;
	}
	while (len > 0) {
		if (m == nullptr)
			panic("m_apply: length beyond the chain");
		int count = imin(m->len - off, len);
		if (int rval = f(arg, m->data + off, count); rval != 0)
			return rval;
		len -= count;
		off = 0;
		m = m->next;
	}
	return 0;
}

mbuf *
m_getptr(mbuf *m, int loc, int *off)
{
	while (m != nullptr && loc >= 0) {
		if (m->len > loc) {
			*off = loc;
			return m;
		}
		loc -= m->len;
		if (m->next == nullptr) {
			if (loc == 0) {
				*off = m->len;
				return m;
			}
			return nullptr;
		}
		m = m->next;
	}
	return nullptr;
}

void
m_print(const mbuf *m, int maxlen)
{
	// Without a header every mbuf is printed; with one, until its length
	// is used up, which may happen inside an mbuf.
	const bool counted = m->flags & M_PKTHDR;
	int len = counted ? const_cast<mbuf *>(m)->M_dat.mh.hdr.len : 0;
	for (const mbuf *m2 = m; m2 != nullptr && (!counted || len > 0); m2 = m2->next) {
		int pdata = m2->len;
		if (maxlen != -1 && pdata > maxlen)
			pdata = maxlen;
		printf_ext("mbuf: %p len: %d, next: %p, %b%s", static_cast<const void *>(m2), m2->len,
		    static_cast<const void *>(m2->next), m2->flags, M_FLAG_BITS, pdata ? "" : "\n");
		if (pdata)
			printf_ext(", %*D\n", pdata, reinterpret_cast<const u_char *>(m2->data), "-");
		len -= m2->len;
	}
	if (counted && len > 0)
		printf("%d bytes unaccounted for.\n", len);
}

} // namespace kernel
