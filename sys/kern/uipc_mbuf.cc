// Packet buffers and the chain helpers. Early form: mbufs and clusters come
// from kernel malloc; the zones replace that without changing the callers.

#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Builds, fills, reads and frees packet data kept as chains of mbufs linked through next. A single
// mbuf starts empty with internal storage, may be given a cluster by m_clget, and is strung into
// longer chains by m_getm and m_copyback. The M_EXT flag ties allocation to release: m_clget sets
// it once external storage is in place, and m_free reads it to choose between a plain free and
// mb_free_ext. The copy routines address bytes by chain offset, counting just the len bytes each
// mbuf holds.
MALLOC_DEFINE(M_MBUF, "mbuf", "packet buffers");
MALLOC_DEFINE(M_MBUF_CLUSTER, "mbuf_cluster", "packet buffer clusters");

static void
mb_init_mbuf(mbuf *m, int32_t flags, uint16_t type)
{
	m->next = nullptr;
	m->nextpkt = nullptr;
	m->len = 0;
	m->flags = flags;
	m->type = type;
	// The header shares the mbuf's own storage, so data begins behind it at pktdat. The fields are
	// set one by one because the allocation does not ask for zeroed memory.
	if (flags & M_PKTHDR) {
		m->data = m->M_dat.mh.u.pktdat;
		pkthdr &h = m_pkthdr(m);
		h.rcv_ifl_index = null_ifl_idx;
		h.lookup_ifl_index = null_ifl_idx;
		h.len = 0;
		h.proto_ptr = nullptr;
		h.proto_word1 = 0;
		h.proto_word2 = 0;
		h.tags = nullptr;
	} else {
		m->data = m->M_dat.dat;
	}
}

static int
malloc_flags(int how)
{
	return how == M_DONTWAIT ? M_NOWAIT : M_WAITOK;
}

mbuf *
m_get(int how, uint16_t type)
{
	auto *m = static_cast<mbuf *>(malloc(MSIZE, M_MBUF, malloc_flags(how)));
	if (m != nullptr)
		mb_init_mbuf(m, 0, type);
	return m;
}

mbuf *
m_gethdr(int how, uint16_t type)
{
	auto *m = static_cast<mbuf *>(malloc(MSIZE, M_MBUF, malloc_flags(how)));
	if (m != nullptr)
		mb_init_mbuf(m, M_PKTHDR, type);
	return m;
}

// Returns nothing: on failure the mbuf keeps its internal storage, so a caller has to test M_EXT
// afterwards, as m_getm does.
void
m_clget(mbuf *m, int how)
{
	auto *c = static_cast<char *>(malloc(MCLBYTES, M_MBUF_CLUSTER, malloc_flags(how)));
	if (c == nullptr)
		return;
	m_ext &e = m_ext_of(m);
	e.ext_buf = c;
	e.ext_free = nullptr;
	e.ext_args = nullptr;
	e.ext_size = MCLBYTES;
	// With no counter the cluster has a single holder, and mb_free_ext releases it without
	// counting.
	e.ref_cnt = nullptr;
	e.ext_type = EXT_CLUSTER;
	m->data = c;
	m->flags |= M_EXT;
}

// Frees the mbuf on every path, but the storage only when there is no counter or the counter drops
// to zero. With a count of 2, the first call leaves 1 and frees just its mbuf; the second reaches
// 0 and releases the buffer too.
void
mb_free_ext(mbuf *m)
{
	m_ext &e = m_ext_of(m);
	// Shared storage goes with its last holder.
	if (e.ref_cnt != nullptr) {
		u_int left = *e.ref_cnt - 1;
		*e.ref_cnt = left;
		if (left != 0) {
			free(m, M_MBUF);
			return;
		}
	}
	if (e.ext_type == EXT_CLUSTER || e.ext_type == EXT_PACKET)
		free(e.ext_buf, M_MBUF_CLUSTER);
	else if (e.ext_free != nullptr)
		e.ext_free(e.ext_buf, e.ext_args);
	e.ext_buf = nullptr;
	free(m, M_MBUF);
}

mbuf *
m_free(mbuf *m)
{
	// The link must be read before the mbuf is freed; m_freem relies on it to step along the
	// chain.
	mbuf *n = m->next;
	// A stale user faults on a recognisable address.
	m->data = reinterpret_cast<caddr_t>(0xdead);
	if (m->flags & M_EXT)
		mb_free_ext(m);
	else
		free(m, M_MBUF);
	return n;
}

void
m_freem(mbuf *m)
{
	while (m != nullptr)
		m = m_free(m);
}

// Returns only the newly allocated part, even when it is appended to m. The new mbufs have len 0
// and no header length is updated. A len of zero or less also gives null, so null alone does not
// prove that memory ran out.
mbuf *
m_getm(mbuf *m, int len, int how, uint16_t type)
{
	mbuf *top = nullptr, *tail = nullptr;
	int left = len;
	while (left > 0) {
		bool cluster = left >= MCLBYTES || left > MINCLSIZE;
		mbuf *n = m_get(how, type);
		if (n != nullptr && cluster) {
			m_clget(n, how);
			if (!(n->flags & M_EXT)) {
				m_free(n);
				n = nullptr;
			}
		}
		if (n == nullptr) {
			// All or nothing: the partial chain is released, and m is still untouched because
			// linking comes last.
			m_freem(top);
			return nullptr;
		}
		if (tail != nullptr)
			tail->next = n;
		else
			top = n;
		tail = n;
		left -= cluster ? MCLBYTES : MLEN;
	}
	if (m != nullptr && top != nullptr) {
		mbuf *last = m;
		while (last->next != nullptr)
			last = last->next;
		last->next = top;
	}
	return top;
}

// Room after an mbuf's data up to the end of its storage.
static int
m_trailing(mbuf *m)
{
	return static_cast<int>(m_storage(m) + m_capacity(m) - (m->data + m->len));
}

// For example, with mbufs of 100 and 50 bytes, off 120 and len 40, the walk stops at the second
// with off 20 and totlen 100. Given 10 spare bytes there, its len grows to 60, and a header length
// below 160 is raised to 160.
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
			int grow = m_trailing(m);
			if (grow > off - m->len)
				grow = off - m->len;
			bzero(m->data + m->len, grow);
			m->len += grow;
			if (off == m->len)
				break;
			mbuf *n = m_get(M_DONTWAIT, m->type);
			if (n == nullptr)
				goto out;
			m->next = n;
		}
		off -= m->len;
		totlen += m->len;
		m = m->next;
	}
	while (len > 0) {
		// Only the last mbuf may grow into its spare room; growing an earlier one would shift the
		// offsets of the data behind it.
		int room = m->len - off;
		if (m->next == nullptr)
			room += m_trailing(m);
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
m_copydata_nopanic(const mbuf *m, int off, int len, void *buf)
{
	char *cp = static_cast<char *>(buf);
	if (off < 0 || len < 0)
		return 1;
	// Using >= moves an offset that falls on a boundary to the next mbuf and also skips empty
	// ones.
	while (m != nullptr && off >= m->len) {
		off -= m->len;
		m = m->next;
	}
	while (len > 0) {
		// The chain ended early; bytes copied so far stay in buf.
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

// Sums the len fields rather than trusting a packet header. For a null chain it returns 0 and
// stores null in *last.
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

} // namespace kernel
