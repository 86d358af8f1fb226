// The IPv6 header walk: each header dispatched to its protocol's input
// through the demultiplexing array, bounded by the nest limit; and the
// helpers that skip, check and follow the extension headers. Every
// length read from the packet is checked against the bytes held first.

#include "netinet6/ip6_exthdr.h"

#include "net/route/route_families.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

bool
ip6_is_exthdr(int nxt)
{
	switch (nxt) {
	case IPPROTO6_HOPOPTS: case IPPROTO6_ROUTING: case IPPROTO6_FRAGMENT:
	case IPPROTO6_ESP: case IPPROTO6_AH: case IPPROTO6_DSTOPTS:
		return true;
	default:
		return false;
	}
}

int
ip6_exthdr_len(int nxt, const uint8_t *h)
{
	if (nxt == IPPROTO6_FRAGMENT)
		return 8;
	if (nxt == IPPROTO6_AH)
		return (h[1] + 2) * 4;
	return (h[1] + 1) * 8;
}

int
ip6_exthdr_check(mbuf **mp, int off, int len)
{
	mbuf *m = *mp;
	int need = 0;
	if (off < 0 || len < 0 || __builtin_add_overflow(off, len, &need)) {
		ip6stat.ip6s_tooshort++;
		m_freem(m);
		*mp = nullptr;
		return -1;
	}
	if (m->next != nullptr) {
		if ((m->flags & M_LOOP6) && m->len < need) {
			if (need > m_pkthdr(m).len || (m = m_pullup(m, need)) == nullptr) {
				ip6stat.ip6s_exthdrtoolong++;
				if (m != nullptr)
					m_freem(m);
				*mp = nullptr;
				return -1;
			}
			*mp = m;
		}
		if (m->len < need) {
			ip6stat.ip6s_exthdrtoolong++;
			m_freem(m);
			*mp = nullptr;
			return -1;
		}
	} else if (m->len < need) {
		ip6stat.ip6s_tooshort++;
		m_freem(m);
		*mp = nullptr;
		return -1;
	}
	return 0;
}

int
adjust_pkt_for_hdrs(mbuf *m, int *offp, int *lastoff, int *proto, int *lasttype)
{
	int off = *offp;
	if (off > m_pkthdr(m).len)
		return -1;
	int type = *proto, last = -1, lastt = -1, skipped = 0;
	while (ip6_is_exthdr(type)) {
		uint8_t h[2];
		if (off < 0 || off + 2 > m_pkthdr(m).len)
			return -1;
		m_copydata(m, off, 2, h);
		last = off;
		int len = ip6_exthdr_len(type, h);
		if (type == IPPROTO6_ESP)
			return -1;	// what follows is ciphertext
		lastt = type;
		type = h[0];
		off += len;
		skipped++;
		if (off > m_pkthdr(m).len)
			return -1;
	}
	*offp = off;
	if (skipped > 0) {
		*proto = type;
		if (lastoff != nullptr)
			*lastoff = last;
		if (lasttype != nullptr)
			*lasttype = lastt;
	}
	return skipped;
}

namespace {

bool
walk_may_go_on(const rnh *nh)
{
	switch (nh->rnh_type) {
	case RNH_LOCAL: case RNH_RECEIVE: case RNH_MULTIRT: case RNH_MCAST: case RNH_MGROUP:
		return true;
	case RNH_INDIRECT: {
		const rnh *f = reinterpret_cast<const rnhindr *>(nh)->ind_fwd;
		return f != nullptr && f->rnh_type == RNH_MULTIRT;
	}
	default:
		return false;
	}
}

} // namespace

int
process_ipv6_headers(rnh **nhp, mbuf **mp, int nxt, int *offp, int mode, int prevtype,
    int prevoff)
{
	int count = 0;
	for (;;) {
		mbuf *m = *mp;
		if (nxt == IP6_INPUT_TAKEN) {
			*mp = nullptr;
			return count;
		}
		if (nxt == IPPROTO6_NONE) {
			if (prevtype == IPPROTO6_IPV6 && mode == 0) {
				m_freem(m);
				*mp = nullptr;
			}
			return count;
		}
		if (mode == 1 && !ip6_is_exthdr(nxt))
			return count;
		count++;
		if (ip6_hdrnestlimit != 0 && count > ip6_hdrnestlimit) {
			ip6stat.ip6s_toomanyhdr++;
			m_freem(m);
			*mp = nullptr;
			return -1;
		}
		if (m_pkthdr(m).len < *offp) {
			ip6stat.ip6s_tooshort++;
			m_freem(m);
			*mp = nullptr;
			return -1;
		}
		if (!walk_may_go_on(*nhp) && nxt != IPPROTO6_HOPOPTS)
			return count;
		ip6_proto_input_t input = ip6_protoinput[ip6_protox[nxt]];
		if (input == nullptr || (nxt == IPPROTO6_HOPOPTS && prevtype != IPPROTO6_IPV6)) {
			ip6stat.ip6s_badoptions++;
			int ptr = prevtype == IPPROTO6_IPV6 ? prevoff + 6 : prevoff;
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_NEXTHEADER, ptr);
			*mp = nullptr;
			return -1;
		}
		prevtype = nxt;
		prevoff = *offp;
		if (!ip6_is_exthdr(nxt) && sctl_kvr_enabled) {
			int r = kvr_prl_peer_msg_handler(m, AF_INET6_RT, *offp, nxt);
			if (r == 0) {
				*mp = nullptr;
				return count;
			}
			if (r < 0) {
				*mp = nullptr;
				return -1;
			}
		}
		if (!ip6_is_exthdr(nxt) && ipsec_policy_input(m, *offp, nxt) != 0) {
			m_freem(m);
			*mp = nullptr;
			return -1;
		}
		int was = nxt;
		nxt = input(mp, offp, nxt);
		if (nxt == IP6_INPUT_DROPPED || nxt == IP6_INPUT_KEPT || *mp == nullptr) {
			*mp = nullptr;
			return -1;
		}
		if (was == IPPROTO6_ROUTING && nxt != IP6_INPUT_TAKEN) {
			rnh *found = nullptr;
			switch (ip6_resolve_nh(*mp, nullptr, &found)) {
			case IP6_RESOLVE_DROP:
				m_freem(*mp);
				*mp = nullptr;
				return -1;
			case IP6_RESOLVE_MISMATCH:
				*mp = nullptr;
				return -1;
			case IP6_RESOLVED:
				if (found != *nhp) {
					ip_nh_ref(found);
					*nhp = found;
				}
				break;
			}
		}
	}
}

int
ip6_nexthdr(mbuf *m, int off, int proto, int *nxtp)
{
	if (m == nullptr)
		panic("ip6_nexthdr: m == NULL");
	if (!(m->flags & M_PKTHDR) || off < 0 || m_pkthdr(m).len < off)
		return -1;
	int left = m_pkthdr(m).len - off;
	switch (proto) {
	case IPPROTO6_IPV6: {
		if (left < IP6_HDRLEN)
			return -1;
		uint8_t h[IP6_HDRLEN];
		m_copydata(m, off, IP6_HDRLEN, h);
		if (nxtp != nullptr)
			*nxtp = ip6_view(h).nxt();
		return off + IP6_HDRLEN;
	}
	case IPPROTO6_FRAGMENT: {
		if (left < 8)
			return -1;
		uint8_t h[8];
		m_copydata(m, off, 8, h);
		if ((be16_get(h + 2) & 0xfff8) != 0)
			return -1;
		if (nxtp != nullptr)
			*nxtp = h[0];
		return off + 8;
	}
	case IPPROTO6_AH: case IPPROTO6_HOPOPTS: case IPPROTO6_ROUTING: case IPPROTO6_DSTOPTS: {
		if (left < 2)
			return -1;
		uint8_t h[2];
		m_copydata(m, off, 2, h);
		if (nxtp != nullptr)
			*nxtp = h[0];
		return off + ip6_exthdr_len(proto, h);
	}
	default:
		return -1;
	}
}

int
ip6_lasthdr(mbuf *m, int off, int proto, int *nxtp)
{
	int nxt = proto;
	// Every step advances by at least 8 bytes, so the packet's length
	// bounds the walk.
	for (;;) {
		int newoff = ip6_nexthdr(m, off, proto, &nxt);
		if (newoff < 0)
			return off;
		if (newoff < off)
			return -1;
		if (newoff == off)
			return newoff;
		off = newoff;
		proto = nxt;
		if (nxtp != nullptr)
			*nxtp = nxt;
	}
}

} // namespace kernel
