// Chain operations: building, copying, sharing and editing mbuf chains.
// Copies share external storage and copy internal data; operations that
// fail either leave their input alone or consume it, as each one says.

#include "sys/in_cksum.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "machine/atomic.h"

namespace kernel {

namespace {

uma_zone_t
cluster_zone_of(int ext_type)
{
	switch (ext_type) {
	case EXT_JUMBOP: return zone_jumbop;
	case EXT_JUMBO9: return zone_jumbo9;
	case EXT_JUMBO16: return zone_jumbo16;
	default: return zone_clust;
	}
}

// Room after the data up to the end of the storage, writable or not.
int
m_room(mbuf *m)
{
	return static_cast<int>(m_storage(m) + m_capacity(m) - (m->data + m->len));
}

} // namespace

// n shares m's external storage. A count is attached the first time the
// storage is shared, starting at 2.
static void
mb_dupcl(mbuf *n, mbuf *m)
{
	m_ext &src = m_ext_of(m);
	if (src.ref_cnt != nullptr) {
		atomic_add_int(src.ref_cnt, 1);
	} else {
		src.ref_cnt = uma_find_refcnt(cluster_zone_of(src.ext_type), src.ext_buf);
		*src.ref_cnt = 2;
	}
	n->flags |= M_EXT;
	m_ext_of(n) = src;
}

mbuf *
m_getm(mbuf *m, int len, int how, uint16_t type)
{
	mbuf *top = nullptr, *tail = nullptr;
	auto add = [&](mbuf *n) {
		if (tail != nullptr)
			tail->next = n;
		else
			top = n;
		tail = n;
	};
	for (int i = 0; i < len / MCLBYTES; i++) {
		mbuf *n = m_getcl(how, type, 0);
		if (n == nullptr)
			goto fail;
		add(n);
	}
	if (int rest = len % MCLBYTES; rest > 0) {
		mbuf *n = rest > MINCLSIZE ? m_getcl(how, type, 0) : m_get(how, type);
		if (n == nullptr)
			goto fail;
		add(n);
	}
	if (m != nullptr && top != nullptr) {
		mbuf *last = m;
		while (last->next != nullptr)
			last = last->next;
		last->next = top;
	}
	return top;
fail:
	m_freem(top);
	return nullptr;
}

void
m_move_pkthdr(mbuf *to, mbuf *from)
{
	m_setflags(to, (from->flags & M_COPYFLAGS) | (to->flags & M_EXT));
	if (!(to->flags & M_EXT))
		to->data = to->M_dat.mh.u.pktdat;
	m_pkthdr(to) = m_pkthdr(from);
	m_pkthdr(from).tags = nullptr;
	m_setflags(from, from->flags & ~M_PKTHDR);
}

int
m_dup_pkthdr(mbuf *to, mbuf *from, int how)
{
	m_setflags(to, (from->flags & M_COPYFLAGS) | (to->flags & M_EXT));
	if (!(to->flags & M_EXT))
		to->data = to->M_dat.mh.u.pktdat;
	m_pkthdr(to) = m_pkthdr(from);
	m_pkthdr(to).tags = nullptr;
	return m_tag_copy_chain(to, from, how);
}

mbuf *
m_copym(mbuf *m, int off0, int len, int how)
{
	if (off0 < 0 || len < 0)
		return nullptr;
	int off = off0;
	bool copyhdr = off == 0 && (m->flags & M_PKTHDR);
	while (m != nullptr && off >= m->len && off > 0) {
		off -= m->len;
		m = m->next;
	}
	mbuf *top = nullptr, **np = &top;
	while (len > 0) {
		if (m == nullptr) {
			if (len != M_COPYALL)
				goto nospace;	// the chain is shorter than asked
			break;
		}
		mbuf *n = copyhdr ? m_gethdr(how, m->type) : m_get(how, m->type);
		if (n == nullptr)
			goto nospace;
		*np = n;
		if (copyhdr) {
			if (!m_dup_pkthdr(n, m, how))
				goto nospace;
			m_pkthdr(n).len = len == M_COPYALL ? m_pkthdr(m).len - off0 : len;
			copyhdr = false;
		}
		n->len = len < m->len - off ? len : m->len - off;
		if (m->flags & M_EXT) {
			n->data = m->data + off;
			mb_dupcl(n, m);
		} else {
			bcopy(m->data + off, n->data, n->len);
		}
		if (len != M_COPYALL)
			len -= n->len;
		off = 0;
		m = m->next;
		np = &n->next;
	}
	return top;
nospace:
	m_freem(top);
	mbstat.m_mcfail++;
	return nullptr;
}

mbuf *
m_copypacket(mbuf *m, int how)
{
	mbuf *top = m_get(how, m->type), *n = top;
	if (n == nullptr || !m_dup_pkthdr(n, m, how))
		goto nospace;
	for (;;) {
		n->len = m->len;
		if (m->flags & M_EXT) {
			n->data = m->data;
			mb_dupcl(n, m);
		} else {
			// Same offset: the leading space stays.
			n->data = m_storage(n) + (m->data - m_storage(m));
			bcopy(m->data, n->data, n->len);
		}
		m = m->next;
		if (m == nullptr)
			break;
		mbuf *o = m_get(how, m->type);
		if (o == nullptr)
			goto nospace;
		n->next = o;
		n = o;
	}
	return top;
nospace:
	m_freem(top);
	mbstat.m_mcfail++;
	return nullptr;
}

mbuf *
m_dup(mbuf *m, int how)
{
	if (m == nullptr)
		return nullptr;
	bool copyhdr = m->flags & M_PKTHDR;
	int remain = copyhdr ? m_pkthdr(m).len : m_length(m, nullptr);
	int moff = 0;
	mbuf *top = nullptr, **p = &top;
	while (m != nullptr && (remain > 0 || top == nullptr)) {
		mbuf *n;
		int nsize;
		if (remain >= MINCLSIZE) {
			n = m_getcl(how, m->type, 0);
			nsize = MCLBYTES;
		} else {
			n = m_get(how, m->type);
			nsize = MLEN;
		}
		if (n == nullptr)
			goto nospace;
		*p = n;
		p = &n->next;
		if (copyhdr) {
			if (!m_dup_pkthdr(n, m, how))
				goto nospace;
			if (!(n->flags & M_EXT))
				nsize = MHLEN;
			copyhdr = false;
		}
		while (n->len < nsize && m != nullptr) {
			int chunk = nsize - n->len;
			if (chunk > m->len - moff)
				chunk = m->len - moff;
			bcopy(m->data + moff, n->data + n->len, chunk);
			moff += chunk;
			n->len += chunk;
			remain -= chunk;
			if (moff == m->len) {
				m = m->next;
				moff = 0;
			}
		}
	}
	return top;
nospace:
	m_freem(top);
	mbstat.m_mcfail++;
	return nullptr;
}

mbuf *
m_dup1(mbuf *m, int off, int len, int how)
{
	if (len > MCLBYTES)
		return nullptr;
	bool copyhdr = off == 0 && (m->flags & M_PKTHDR);
	mbuf *n;
	if (len >= MINCLSIZE)
		n = m_getcl(how, m->type, copyhdr ? M_PKTHDR : 0);
	else
		n = copyhdr ? m_gethdr(how, m->type) : m_get(how, m->type);
	if (n == nullptr)
		return nullptr;
	if (copyhdr && !m_dup_pkthdr(n, m, how)) {
		m_free(n);
		return nullptr;
	}
	m_copydata(m, off, len, n->data);
	n->len = len;
	return n;
}

int
m_copydata_nopanic(const mbuf *m, int off, int len, void *buf)
{
	char *cp = static_cast<char *>(buf);
	if (off < 0 || len < 0)
		return 1;
	while (m != nullptr && off >= m->len) {
		off -= m->len;
		m = m->next;
	}
	while (len > 0) {
		if (m == nullptr)
			return 1;
		int count = m->len - off < len ? m->len - off : len;
		bcopy(m->data + off, cp, count);
		len -= count;
		cp += count;
		off = 0;
		m = m->next;
	}
	return 0;
}

void
m_copydata(const mbuf *m, int off, int len, void *buf)
{
	if (m_copydata_nopanic(m, off, len, buf) != 0)
		panic("m_copydata: chain shorter than offset %d + length %d", off, len);
}

mbuf *
m_prepend(mbuf *m, int len, int how)
{
	mbuf *mn = (m->flags & M_PKTHDR) ? m_gethdr(how, m->type) : m_get(how, m->type);
	if (mn == nullptr) {
		m_freem(m);
		return nullptr;
	}
	if (m->flags & M_PKTHDR)
		m_move_pkthdr(mn, m);
	mn->next = m;
	if (len < MHLEN)
		mn->data += (MHLEN - len) & ~3;
	mn->len = len;
	return mn;
}

void
m_cat(mbuf *m, mbuf *n)
{
	while (m->next != nullptr)
		m = m->next;
	while (n != nullptr) {
		char *end = reinterpret_cast<char *>(m) + MSIZE;
		if ((m->flags & M_EXT) || m->data + m->len + n->len > end) {
			m->next = n;
			return;
		}
		bcopy(n->data, m->data + m->len, n->len);
		m->len += n->len;
		n = m_free(n);
	}
}

void
m_adj(mbuf *mp, int req_len)
{
	mbuf *m = mp;
	if (m == nullptr)
		return;
	if (req_len >= 0) {
		int len = req_len;
		while (m != nullptr && len > 0) {
			if (m->len <= len) {
				len -= m->len;
				m->len = 0;
				m = m->next;
			} else {
				m->len -= len;
				m->data += len;
				len = 0;
			}
		}
		if (mp->flags & M_PKTHDR)
			m_pkthdr(mp).len -= req_len - len;
		return;
	}
	int len = -req_len, count = 0;
	for (;;) {
		count += m->len;
		if (m->next == nullptr)
			break;
		m = m->next;
	}
	if (m->len >= len) {
		m->len -= len;
		if (mp->flags & M_PKTHDR)
			m_pkthdr(mp).len -= len;
		return;
	}
	count -= len;
	if (count < 0)
		count = 0;
	if (mp->flags & M_PKTHDR)
		m_pkthdr(mp).len = count;
	for (m = mp; m != nullptr; m = m->next) {
		if (m->len >= count) {
			m->len = count;
			if (m->next != nullptr) {
				m_freem(m->next);
				m->next = nullptr;
			}
			break;
		}
		count -= m->len;
	}
}

mbuf *
m_split(mbuf *m0, int len0, int how)
{
	if (len0 < 0)
		return nullptr;
	int len = len0;
	mbuf *m = m0;
	while (m != nullptr && len > m->len) {
		len -= m->len;
		m = m->next;
	}
	if (m == nullptr)
		return nullptr;
	int remain = m->len - len;
	mbuf *n;
	if (m0->flags & M_PKTHDR) {
		n = m_gethdr(how, m0->type);
		if (n == nullptr)
			return nullptr;
		m_pkthdr(n).rcv_ifl_index = m_pkthdr(m0).rcv_ifl_index;
		m_pkthdr(n).len = m_pkthdr(m0).len - len0;
		if (!(m->flags & M_EXT) && remain > MHLEN) {
			// The tail's header mbuf stays empty; the rest splits behind it.
			n->data += MHLEN & ~3;
			n->next = m_split(m, len, how);
			if (n->next == nullptr) {
				m_free(n);
				return nullptr;
			}
			n->len = 0;
			m_pkthdr(m0).len = len0;
			return n;
		}
		m_pkthdr(m0).len = len0;
		if (!(m->flags & M_EXT))
			n->data += (MHLEN - remain) & ~3;
	} else if (remain == 0) {
		n = m->next;
		m->next = nullptr;
		return n;
	} else {
		n = m_get(how, m->type);
		if (n == nullptr)
			return nullptr;
		if (!(m->flags & M_EXT))
			n->data += (MLEN - remain) & ~3;
	}
	if (m->flags & M_EXT) {
		n->data = m->data + len;
		mb_dupcl(n, m);
	} else {
		bcopy(m->data + len, n->data, remain);
	}
	n->len = remain;
	m->len = len;
	n->next = m->next;
	m->next = nullptr;
	return n;
}

void
m_copyback(mbuf *m0, int off, int len, const void *buf)
{
	const char *cp = static_cast<const char *>(buf);
	mbuf *m = m0;
	int totlen = 0;	// chain offset of the start of m
	if (m0 == nullptr || off < 0 || len < 0)
		return;
	// Walk to the mbuf holding off; a gap past the end is filled with zeros.
	while (off > m->len) {
		if (m->next == nullptr) {
			int grow = m_room(m);
			if (grow > off - m->len)
				grow = off - m->len;
			bzero(m->data + m->len, grow);
			m->len += grow;
			if (off == m->len)
				break;
			mbuf *n = m_get(M_DONTWAIT, m->type);
			if (n == nullptr)
				goto out;
			bzero(n->data, MLEN);
			m->next = n;
		}
		off -= m->len;
		totlen += m->len;
		m = m->next;
	}
	while (len > 0) {
		int room = m->len - off;
		if (m->next == nullptr)
			room += m_room(m);
		int n = len < room ? len : room;
		bcopy(cp, m->data + off, n);
		if (off + n > m->len)
			m->len = off + n;
		cp += n;
		len -= n;
		off += n;
		if (len == 0)
			break;
		if (m->next == nullptr) {
			mbuf *nm = m_get(M_DONTWAIT, m->type);
			if (nm == nullptr)
				break;
			m->next = nm;
		}
		totlen += m->len;
		off -= m->len;
		m = m->next;
	}
out:
	totlen += off;
	if ((m0->flags & M_PKTHDR) && m_pkthdr(m0).len < totlen)
		m_pkthdr(m0).len = totlen;
}

int
m_append(mbuf *m0, int len, const void *buf)
{
	const char *cp = static_cast<const char *>(buf);
	mbuf *m = m0;
	while (m->next != nullptr)
		m = m->next;
	int remainder = len;
	int space = m_trailingspace(m);
	if (space > 0) {
		if (space > remainder)
			space = remainder;
		bcopy(cp, m->data + m->len, space);
		m->len += space;
		cp += space;
		remainder -= space;
	}
	while (remainder > 0) {
		mbuf *n = m_get(M_DONTWAIT, m->type);
		if (n == nullptr)
			break;
		n->len = remainder < MLEN ? remainder : MLEN;
		bcopy(cp, n->data, n->len);
		cp += n->len;
		remainder -= n->len;
		m->next = n;
		m = n;
	}
	if (m0->flags & M_PKTHDR)
		m_pkthdr(m0).len += len - remainder;
	return remainder == 0;
}

int
m_align(mbuf *m, int len)
{
	int adjust = (static_cast<int>(m_capacity(m)) - len) & ~3;
	m->data += adjust;
	return adjust;
}

int
m_length(mbuf *m, mbuf **last)
{
	int len = 0;
	mbuf *l = nullptr;
	for (; m != nullptr; m = m->next) {
		len += m->len;
		l = m;
	}
	if (last != nullptr)
		*last = l;
	return len;
}

int
m_fixhdr(mbuf *m)
{
	int len = m_length(m, nullptr);
	m_pkthdr(m).len = len;
	return len;
}

uint16_t
m_cksum_from(in_cksum_state *st, const mbuf *m, int off, int len)
{
	for (; m != nullptr && off >= m->len; m = m->next)
		off -= m->len;
	for (; m != nullptr && len > 0; m = m->next, off = 0) {
		int n = m->len - off;
		if (n <= 0)
			continue;
		if (n > len)
			n = len;
		in_cksum_add(st, m->data + off, n);
		len -= n;
	}
	return in_cksum_finish(st);
}

uint16_t
m_cksum(const mbuf *m, int off, int len)
{
	in_cksum_state st = {0, false};
	return m_cksum_from(&st, m, off, len);
}

} // namespace kernel
