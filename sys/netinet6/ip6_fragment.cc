// Fragmentation of a packet the link output cannot send whole: the
// unfragmentable part (the IPv6 header and the hop-by-hop, routing and
// destination options headers that follow it in buffers of their own) is
// copied into every fragment; the rest is shared by reference.

#include "netinet6/ip6_exthdr.h"

#include "netinet6/ip6_id.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
unfragmentable(uint8_t nxt)
{
	return nxt == IPPROTO6_HOPOPTS || nxt == IPPROTO6_ROUTING || nxt == IPPROTO6_DSTOPTS;
}

} // namespace

int
ip6_fragment(mbuf *m, uint32_t mtu, int lhlen, const uint8_t *lh, mbuf **chain)
{
	*chain = nullptr;
	if (m->len < IP6_HDRLEN || lhlen < 0) {
		ip6stat.ip6s_odropped++;
		return EINVAL;
	}
	uint8_t *nxtp = mtod<uint8_t *>(m) + offsetof(ip6_wire, nxt);
	int unfrag = IP6_HDRLEN;
	if (m->len == IP6_HDRLEN)
		for (mbuf *n = m->next; n != nullptr && unfragmentable(*nxtp) && n->len >= 2;
		    n = n->next) {
			unfrag += n->len;
			nxtp = mtod<uint8_t *>(n);
		}
	int total = m_pkthdr(m).len - unfrag;
	uint32_t lim = mtu < 65535 ? mtu : 65535;
	int per = (int(lim) - unfrag - 8) & ~7;
	if (per <= 7 || total <= 0) {
		ip6stat.ip6s_odropped++;
		return EMSGSIZE;
	}
	if (lhlen + IP6_HDRLEN > MHLEN) {
		ip6stat.ip6s_odropped++;
		return ENOBUFS;
	}
	const uint8_t nxt = *nxtp;
	*nxtp = IPPROTO6_FRAGMENT;
	const uint32_t ident = ip6_randomid();
	mbuf *first = nullptr, **tail = &first;
	for (int off = 0; off < total; off += per) {
		int len = total - off < per ? total - off : per;
		bool more = off + len < total;
		mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
		if (h == nullptr) {
			m_freem_list(first);
			ip6stat.ip6s_odropped++;
			return ENOBUFS;
		}
		h->flags = (m->flags & M_COPYFLAGS) | M_PKTHDR;
		uint8_t *p = mtod<uint8_t *>(h);
		if (lhlen > 0)
			memcpy(p, lh, size_t(lhlen));
		m_copydata(m, 0, IP6_HDRLEN, p + lhlen);
		h->len = lhlen + IP6_HDRLEN;
		uint8_t *fh;
		if (ip6_insertfraghdr(m, h, unfrag, &fh) != 0) {
			m_freem(h);
			m_freem_list(first);
			ip6stat.ip6s_odropped++;
			return ENOBUFS;
		}
		uint16_t offlg = uint16_t(off | (more ? 1 : 0));
		fh[0] = nxt;
		fh[1] = 0;
		fh[2] = uint8_t(offlg >> 8);
		fh[3] = uint8_t(offlg);
		be32_put(fh + 4, ident);
		uint32_t plen = uint32_t(unfrag - IP6_HDRLEN + 8 + len);
		p[lhlen + 4] = uint8_t(plen >> 8);
		p[lhlen + 5] = uint8_t(plen);
		mbuf *last = h;
		while (last->next != nullptr)
			last = last->next;
		last->next = m_copym(m, unfrag + off, len, M_DONTWAIT);
		if (last->next == nullptr) {
			m_freem(h);
			m_freem_list(first);
			ip6stat.ip6s_odropped++;
			return ENOBUFS;
		}
		m_pkthdr(h).len = lhlen + unfrag + 8 + len;
		m_pkthdr(h).rcv_ifl_index = m_pkthdr(m).rcv_ifl_index;
		m_pkthdr(h).rcv_nh_index = m_pkthdr(m).rcv_nh_index;
		*tail = h;
		tail = &h->nextpkt;
		ip6stat.ip6s_ofragments++;
	}
	*chain = first;
	return 0;
}

} // namespace kernel
