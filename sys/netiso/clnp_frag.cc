// Segmentation of CLNP PDUs longer than the link's MTU: every segment
// carries a copy of the header (and of the link header, when one is
// given) and shares the data's clusters with the original.

#include "netiso/clnp.h"
#include "netiso/iso_cksum.h"

#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

int
clnp_fragment(mbuf *m, int flags, int mtu, int lhlen, const uint8_t *lh, mbuf **out)
{
	*out = nullptr;
	if (m->len < CLNP_FIXLEN && (m = m_pullup(m, CLNP_FIXLEN)) == nullptr) {
		clnp_stat.cns_odropped++;
		return ENOBUFS;
	}
	const int hlen = mtod<const uint8_t *>(m)[1];
	if (hlen < CLNP_FIXLEN || (m->len < hlen && (m = m_pullup(m, hlen)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		clnp_stat.cns_odropped++;
		return ENOBUFS;
	}
	uint8_t hdr[CLNP_HDR_MAX];
	memcpy(hdr, mtod<const uint8_t *>(m), size_t(hlen));
	clnp_parsed p;
	const int d = hlen < mtu ? ((mtu - hlen) & ~7) : 0;
	const bool may = (hdr[4] & CNF_SEG_OK) && (hdr[4] & CNF_TYPE) != CLNP_ER;
	if (!may || d == 0 || clnp_parse(hdr, &p) != 0 || !p.has_seg ||
	    lhlen < 0 || lhlen + hlen > MHLEN) {
		clnp_stat.cns_cantfrag++;
		clnp_discard(m, 0x05);
		return EMSGSIZE;
	}
	uint8_t *seg = hdr + p.opt_off - int(sizeof(clnp_segment));
	const bool more_after = hdr[4] & CNF_MORE_SEGS;
	const int base = be16_get(seg + 2);
	const int datalen = m_pkthdr(m).len - hlen;
	mbuf *head = nullptr, **tail = &head;
	for (int done = 0; done < datalen; done += d) {
		const int n = datalen - done < d ? datalen - done : d;
		const bool last = done + n >= datalen;
		mbuf *s = m_gethdr(M_DONTWAIT, MT_HEADER);
		mbuf *data = s != nullptr ? m_copym(m, hlen + done, n, M_DONTWAIT) : nullptr;
		if (data == nullptr) {
			if (s != nullptr)
				m_freem(s);
			m_freem_list(head);
			m_freem(m);
			clnp_stat.cns_cantfrag++;
			return ENOBUFS;
		}
		m_pkthdr(s).rcv_ifl_index = m_pkthdr(m).rcv_ifl_index;
		m_pkthdr(s).lookup_ifl_index = m_pkthdr(m).lookup_ifl_index;
		s->flags |= m->flags & M_COPYFLAGS & ~M_PKTHDR;
		uint8_t *b = mtod<uint8_t *>(s);
		if (lhlen > 0)
			memcpy(b, lh, size_t(lhlen));
		uint8_t *c = b + lhlen;
		memcpy(c, hdr, size_t(hlen));
		// The last piece keeps the original's more-segments bit: a
		// segment cut again is still followed by the rest.
		if (!last || more_after)
			c[4] |= CNF_MORE_SEGS;
		else
			c[4] &= uint8_t(~CNF_MORE_SEGS);
		be16_put(c + 5, uint16_t(hlen + n));
		be16_put(c + (seg - hdr) + 2, uint16_t(base + done));
		if (flags & CLNP_NO_CKSUM)
			c[7] = c[8] = 0;
		s->len = lhlen + hlen;
		s->next = data;
		m_pkthdr(s).len = lhlen + hlen + n;
		if (!(flags & CLNP_NO_CKSUM)) {
			// The checksum covers the CLNP header alone.
			s->data += lhlen;
			s->len -= lhlen;
			iso_gen_csum(s, CLNP_CKSUM_OFF, hlen);
			s->data -= lhlen;
			s->len += lhlen;
		}
		*tail = s;
		tail = &s->nextpkt;
		if (!last)
			clnp_stat.cns_fragments++;
	}
	m_freem(m);
	clnp_stat.cns_fragmented++;
	*out = head;
	return 0;
}

int
clnp_flush(mbuf *list, int trim, int (*send)(void *arg, mbuf *m), void *arg)
{
	int error = 0;
	while (list != nullptr) {
		mbuf *m = list;
		list = m->nextpkt;
		m->nextpkt = nullptr;
		if (error != 0) {
			m_freem(m);
			continue;
		}
		if (trim != 0)
			m_adj(m, trim);
		error = send(arg, m);
	}
	return error;
}

} // namespace kernel
