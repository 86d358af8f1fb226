// IPv4 fragmentation to the family MTU and the sending of packet lists.
// Fragments share the input packet's buffers: chains are split at each
// fragment boundary, clusters are shared by reference, and only a boundary
// piece that fits beside the next header is copied. Every fragment's
// header buffer already carries the link header.

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "sys/endian.h"
#include "sys/errno.h"

namespace kernel {

int fragoptlen;
void (*ip_fragment_platform_dependent_pfe_tag_handler)(mbuf *, int);

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, 14, fragment_option_length, CTLFLAG_RW, &fragoptlen, 0, "");

namespace {

constexpr uint16_t IP_DF = 0x4000, IP_MF = 0x2000, IP_OFFMASK = 0x1fff;

int
refuse(mbuf *m)
{
	ipstat.ips_cantfrag++;
	m_freem(m);
	return EMSGSIZE;
}

// A header buffer with the packet's two header words and flags.
mbuf *
header_buffer(mbuf *from)
{
	mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
	if (h == nullptr)
		return nullptr;
	m_setflags(h, (from->flags & 0xffff & ~M_EXT) | M_PKTHDR);
	m_pkthdr(h).rcv_ifl_index = m_pkthdr(from).rcv_ifl_index;
	m_pkthdr(h).lookup_ifl_index = m_pkthdr(from).lookup_ifl_index;
	return h;
}

// Cuts prev's chain after split bytes; what follows goes behind hb.
// ENOBUFS when a buffer was needed and none was left (nothing changed then).
int
split_after(mbuf *prev, int split, mbuf *hb)
{
	mbuf *before = nullptr, *B = prev;
	int p = split;
	while (B != nullptr && p > B->len) {
		p -= B->len;
		before = B;
		B = B->next;
	}
	if (B == nullptr)
		return ENOBUFS;
	int r = B->len - p;
	mbuf *rest;
	if (r == 0) {
		rest = B->next;
		B->next = nullptr;
	} else if (r <= MHLEN - hb->len) {
		memcpy(hb->data + hb->len, B->data + p, size_t(r));
		hb->len += r;
		rest = B->next;
		B->next = nullptr;
		B->len = p;
	} else if (B->flags & M_EXT) {
		mbuf *after = B->next;
		B->next = nullptr;
		mbuf *n = m_copym(B, p, r, M_DONTWAIT);
		B->next = after;
		if (n == nullptr)
			return ENOBUFS;
		n->next = after;
		B->next = nullptr;
		B->len = p;
		rest = n;
	} else {
		mbuf *n = m_get(M_DONTWAIT, B->type);
		if (n == nullptr)
			return ENOBUFS;
		if (before != nullptr) {
			// n takes the front and ends prev; B keeps the back.
			memcpy(n->data, B->data, size_t(p));
			n->len = p;
			before->next = n;
			B->data += p;
			B->len = r;
			rest = B;
		} else {
			memcpy(n->data, B->data + p, size_t(r));
			n->len = r;
			n->next = B->next;
			B->next = nullptr;
			B->len = p;
			rest = n;
		}
	}
	hb->next = rest;
	return 0;
}

} // namespace

int
ip_optcopy(const uint8_t *src, uint8_t *dst)
{
	int olen = ipv4_view(src).hlen() - IP_HLEN;
	const uint8_t *o = src + IP_HLEN;
	uint8_t *d = dst + IP_HLEN;
	int c = 0;
	for (int i = 0; i < olen;) {
		uint8_t t = o[i];
		if (t == 0)
			break;
		if (t == 1) {
			d[c++] = 1;
			i++;
			continue;
		}
		if (i + 1 >= olen)
			break;
		int l = o[i + 1];
		if (l == 0)
			break;
		if (l > olen - i)
			l = olen - i;
		if (t & 0x80) {
			memcpy(d + c, o + i, size_t(l));
			c += l;
		}
		i += l;
	}
	if (fragoptlen != 0 && c < olen) {
		memset(d + c, 0, size_t(olen - c));
		return olen;
	}
	while (c & 3)
		d[c++] = 0;
	return c;
}

int
ip_fragment(mbuf *m, int flags, int mtu, int linklen, const uint8_t *link, mbuf **first)
{
	*first = nullptr;
	if (linklen < 0 || linklen > 255)
		return refuse(m);
	if (m->len < IP_HLEN && (m = m_pullup(m, IP_HLEN)) == nullptr) {
		ipstat.ips_cantfrag++;
		return EMSGSIZE;
	}
	int hl = (mtod<uint8_t *>(m)[0] & 0xf) * 4;
	if (hl < IP_HLEN || (m->len < hl && (m = m_pullup(m, hl)) == nullptr)) {
		if (hl < IP_HLEN)
			m_freem(m);
		ipstat.ips_cantfrag++;
		return EMSGSIZE;
	}
	auto *ip = mtod<uint8_t *>(m);
	int T = ipv4_view(ip).len();
	uint16_t OFF = ipv4_view(ip).off();
	// The header must hold the packet, and the offsets of every fragment
	// must fit the offset field; the header buffer holds the link header
	// and the IP header.
	if (T < hl || m_length(m, nullptr) < T || m_pkthdr(m).len < T ||
	    (OFF & IP_OFFMASK) + (T - hl) / 8 > IP_OFFMASK || linklen + hl > MHLEN)
		return refuse(m);
	if (m_pkthdr(m).len > T)
		m_adj(m, T - m_pkthdr(m).len);

	if (OFF & IP_DF) {
		ipstat.ips_cantfrag++;
		if ((flags & IP_NH_FORWARDED) && !(m->flags & M_LINK_BMCAST))
			icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_NEEDFRAG, uint32_t(mtu), 0);
		else
			m_freem(m);
		return EMSGSIZE;
	}
	int N = (mtu - hl) & ~7;
	if (mtu <= hl || N < 8)
		return refuse(m);

	mbuf *list = m;
	if (T > mtu) {
		mbuf *hb = header_buffer(m);
		if (hb == nullptr) {
			ipstat.ips_odropped++;
			m_freem(m);
			return ENOBUFS;
		}
		uint8_t *fh = mtod<uint8_t *>(hb) + linklen;
		if (linklen > 0)
			memcpy(hb->data, link, size_t(linklen));
		int F;
		if (hl == IP_HLEN || (OFF & IP_OFFMASK) != 0) {
			memcpy(fh, ip, size_t(hl));
			F = hl;
		} else {
			memcpy(fh, ip, IP_HLEN);
			F = IP_HLEN + ip_optcopy(ip, fh);
			fh[0] = uint8_t(0x40 | (F / 4));
		}
		int S = linklen + F;
		hb->len = S;

		m_pkthdr(m).len = hl + N;
		be16_put(ip + 2, uint32_t(hl + N));
		be16_put(ip + 6, OFF | IP_MF);
		ip_header_cksum(ip);
		uint32_t running = OFF + uint32_t(N / 8);
		int P = (mtu - F) & ~7;
		int R = T - (hl + N);

		mbuf *prev = m;
		int split = hl + N;
		for (;;) {
			if (split_after(prev, split, hb) != 0) {
				ipstat.ips_odropped++;
				m_freem(hb);
				m_freem_list(list);
				return ENOBUFS;
			}
			prev->nextpkt = hb;
			uint8_t *h = mtod<uint8_t *>(hb) + linklen;
			bool last = P >= R;
			int len = last ? R : P;
			m_pkthdr(hb).len = S + len;
			be16_put(h + 2, uint32_t(F + len));
			be16_put(h + 6, last ? running : (running | IP_MF));
			running += uint32_t(P / 8);
			ip_header_cksum(h);
			if (last)
				break;
			R -= P;
			prev = hb;
			split = S + P;
			mbuf *next = header_buffer(prev);
			if (next == nullptr) {
				ipstat.ips_odropped++;
				m_freem_list(list);
				return ENOBUFS;
			}
			memcpy(next->data, prev->data, size_t(S));
			next->len = S;
			hb = next;
		}
	}

	if (linklen > 0) {
		mbuf *rest = m->nextpkt;
		m->nextpkt = nullptr;
		if (m_leadingspace(m) >= linklen) {
			m->data -= linklen;
			m->len += linklen;
		} else if ((m = m_prepend(m, linklen, M_DONTWAIT)) == nullptr) {
			ipstat.ips_odropped++;
			m_freem_list(rest);
			return ENOBUFS;
		}
		m_pkthdr(m).len += linklen;
		m->nextpkt = rest;
		memcpy(m->data, link, size_t(linklen));
	}
	*first = m;
	if (ip_fragment_platform_dependent_pfe_tag_handler != nullptr)
		ip_fragment_platform_dependent_pfe_tag_handler(m, linklen);
	if (m->nextpkt != nullptr)
		ipstat.ips_fragmented++;
	return 0;
}

int
ip_flush(mbuf *list, int trim, ip_flush_send_t send, void *context)
{
	int result = 0;
	while (list != nullptr) {
		mbuf *m = list;
		list = m->nextpkt;
		m->nextpkt = nullptr;
		if (result != 0) {
			m_freem(m);
			continue;
		}
		if (trim > 0 && trim < m->len) {
			m->data += trim;
			m->len -= trim;
			m_pkthdr(m).len -= trim;
		} else if (trim != 0) {
			m_adj(m, trim);
		}
		result = send(context, m);
	}
	return result;
}

} // namespace kernel
