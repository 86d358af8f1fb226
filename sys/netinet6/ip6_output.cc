// IPv6 output of the routing engine's own packets: the packet options'
// extension headers copied and chained behind the header, the jumbo
// option, IPsec, the loopback family's output filter, the route in the
// sender's table, the multicast and unicast interface choices, the
// hop-by-hop check, then the next hop with the local flag. Fragmenting is
// the link output's.

#include "netinet6/ip6_output.h"

#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "netinet/in_special.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_pktopts.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "netinet6/nd6.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IFF_OUTPUT_FILTER_OFF = 8;
// A family whose packets may leave by another unit than their route's.
constexpr uint64_t IFF_ANY_OUTIF = 0x08;
constexpr uint8_t IP6OPT_PADN_TYPE = 1, IP6OPT_JUMBO_TYPE = 0xc2;
constexpr int RTHDR0_ADDRS_OFF = 8;

uint32_t
tcp_arrival_ifl(const inpcb *pcb)
{
	if (pcb == nullptr || pcb->inp_ppcb == nullptr || (pcb->inp_vflag & INP_TIMEWAIT) ||
	    pcb->inp_socket == nullptr || pcb->inp_socket->so_proto == nullptr ||
	    pcb->inp_socket->so_proto->pr_protocol != IPPROTO6_TCP)
		return null_ifl_idx;
	return tcp_conn_ifl(static_cast<const tcpcb *>(pcb->inp_ppcb));
}

uint16_t
output_filter(const iff *f)
{
	uint16_t v;
	memcpy(&v, f->iff_filters + IFF_OUTPUT_FILTER_OFF, sizeof v);
	return v;
}

void
free_exthdrs(ip6_exthdrs &x)
{
	mbuf **all[] = {&x.ip6e_hbh, &x.ip6e_dest1, &x.ip6e_rthdr, &x.ip6e_dest2};
	for (mbuf **p : all) {
		m_freem(*p);
		*p = nullptr;
	}
}

int
copy_header(mbuf **out, const uint8_t *h)
{
	return h != nullptr ? ip6_copyexthdr(out, h, ip6_ext_len(h)) : 0;
}

// The loopback device's first logical interface, when it has one.
ifl *
loopback_ifl()
{
	return lodev != nullptr ? ifl_findnext(lodev, nullptr) : nullptr;
}

bool
is_loopback(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && (l->ifl_ifd->ifd_devflags & IFD_LOOPBACK);
}

bool
multicast_capable(const ifl *l)
{
	return l != nullptr && !(l->ifl_flags & IFF_NOMULTICAST) &&
	    (l->ifl_ifd == nullptr || !(l->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST));
}

iff *
ipv6_family(uint32_t ifl_index)
{
	return static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], ifl_index));
}

uint8_t
tclass_of(const uint8_t *h)
{
	return uint8_t((h[0] & 0x0f) << 4 | h[1] >> 4);
}

void
set_tclass(uint8_t *h, uint8_t tc)
{
	h[0] = uint8_t((h[0] & 0xf0) | tc >> 4);
	h[1] = uint8_t((h[1] & 0x0f) | uint8_t(tc << 4));
}

// IPsec's errors as the sender sees them: the ones it can act on as they
// are, a missing policy silently as success, others printed.
int
ipsec_result(int e)
{
	switch (e) {
	case 0:
	case EMSGSIZE:
	case ENOMEM:
	case ENOBUFS:
	case ENETUNREACH:
	case EHOSTUNREACH:
		return e;
	case ENOENT:
		return 0;
	default:
		printf("ip6_output (ipsec): error code %d\n", e);
		return 0;
	}
}

// A type-0 routing header sends the packet to its first address; the
// others move forward and the final destination goes last.
int
apply_rthdr(uint8_t *ip6, mbuf *rh)
{
	uint8_t *r = mtod<uint8_t *>(rh);
	if (r[2] != 0)
		return EINVAL;
	int n = r[1] / 2;
	if (n == 0 || RTHDR0_ADDRS_OFF + n * 16 > rh->len)
		return EINVAL;
	uint8_t *addrs = r + RTHDR0_ADDRS_OFF, *dst = ip6 + offsetof(ip6_wire, dst);
	uint8_t first[16];
	memcpy(first, addrs, 16);
	memmove(addrs, addrs + 16, size_t(n - 1) * 16);
	memcpy(addrs + (n - 1) * 16, dst, 16);
	memcpy(dst, first, 16);
	return 0;
}

} // namespace

int
ip6_insert_jumboopt(ip6_exthdrs *x, uint32_t plen)
{
	uint8_t opt[8] = {0, 0, IP6OPT_JUMBO_TYPE, 4};
	if (x->ip6e_hbh == nullptr) {
		// A header of its own: next header, length 0, then the option.
		be32_put(opt + 4, plen);
		return ip6_copyexthdr(&x->ip6e_hbh, opt, sizeof opt);
	}
	mbuf *h = x->ip6e_hbh;
	uint8_t *p = mtod<uint8_t *>(h);
	if (h->len < 2 || p[1] == 0xff)
		return EMSGSIZE;
	// Eight more bytes: a two-byte pad so the option lands at 4n+2.
	const uint8_t tail[8] = {IP6OPT_PADN_TYPE, 0, IP6OPT_JUMBO_TYPE, 4, uint8_t(plen >> 24),
	    uint8_t(plen >> 16), uint8_t(plen >> 8), uint8_t(plen)};
	if (m_trailingspace(h) < int(sizeof tail)) {
		// A header of up to 2040 bytes: the longer copy fits a cluster.
		mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n != nullptr && h->len + int(sizeof tail) > m_trailingspace(n))
			m_clget(n, M_DONTWAIT);
		if (n == nullptr || h->len + int(sizeof tail) > m_trailingspace(n)) {
			m_freem(n);
			return ENOBUFS;
		}
		memcpy(mtod<uint8_t *>(n), p, size_t(h->len));
		n->len = h->len;
		m_freem(h);
		x->ip6e_hbh = h = n;
	}
	memcpy(mtod<uint8_t *>(h) + h->len, tail, sizeof tail);
	h->len += int(sizeof tail);
	mtod<uint8_t *>(x->ip6e_hbh)[1]++;
	return 0;
}

int
ip6_insertfraghdr(mbuf *m0, mbuf *m, int hlen, uint8_t **frghdrp)
{
	*frghdrp = nullptr;
	mbuf *last = m;
	while (last->next != nullptr)
		last = last->next;
	// The unfragmentable extension headers, copied into writable space.
	int ext = hlen - IP6_HDRLEN;
	if (ext > 0) {
		if (m_trailingspace(last) < ext) {
			mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			if (n != nullptr && ext > m_trailingspace(n))
				m_clget(n, M_DONTWAIT);
			if (n == nullptr || ext > m_trailingspace(n)) {
				m_freem(n);
				return ENOBUFS;
			}
			last->next = n;
			last = n;
		}
		m_copydata(m0, IP6_HDRLEN, ext, mtod<uint8_t *>(last) + last->len);
		last->len += ext;
	}
	constexpr int FRAGHDR = 8;
	if (m_trailingspace(last) < FRAGHDR) {
		mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr)
			return ENOBUFS;
		last->next = n;
		last = n;
	}
	*frghdrp = mtod<uint8_t *>(last) + last->len;
	memset(*frghdrp, 0, FRAGHDR);
	last->len += FRAGHDR;
	return 0;
}

int
ip6_optlen(const inpcb *pcb)
{
	const auto *o = pcb != nullptr ? static_cast<const ip6_pktopts *>(pcb->in6p_outputopts) :
	    nullptr;
	if (o == nullptr)
		return 0;
	auto len = [](const uint8_t *h) { return h != nullptr ? ip6_ext_len(h) : 0; };
	return len(o->ip6po_hbh) + (o->ip6po_rthdr != nullptr ? len(o->ip6po_dest1) : 0) +
	    len(o->ip6po_rthdr) + len(o->ip6po_dest2);
}

int
ip6_output(mbuf *m, ip6_pktopts *opt, rtb *table, rt *route, uint32_t flags, inpcb *pcb)
{
	ip6_exthdrs x = {};
	auto fail = [&](int e) {
		free_exthdrs(x);
		m_freem(m);
		return e;
	};
	if (m->len < IP6_HDRLEN && (m = m_pullup(m, IP6_HDRLEN)) == nullptr)
		return ENOBUFS;
	const uint32_t W = m_pkthdr(m).lookup_ifl_index;
	in_pcb_rtb key;
	if (pcb != nullptr)
		key = in_pcb_rtb_of(pcb);
	const in_pcb_rtb *keyp = pcb != nullptr ? &key : nullptr;

	// 1. The table; a TCP connection follows the unit its SYN came in on.
	if (table == nullptr)
		table = route != nullptr ? rt_table_find(AF_INET6_RT, route->rt_tableid) :
		    in_rtb_lookup(AF_INET6_RT, keyp, W, 0, tcp_arrival_ifl(pcb));
	const uint16_t tindex = table != nullptr ? table->rtb_index : 0;

	// 2. The sending socket's security association.
	void *sa = nullptr;
	ipsec_policy_hold held;
	if (void *so = ipsec_get_so_from_mbuf(m)) {
		(void)ipsec_set_so_in_mbuf(m, nullptr);
		const uint8_t *h = mtod<const uint8_t *>(m);
		int permitted = 1;
		sa = ipsec_find_sa_in_so(so, ip6_view(h).src(), ip6_view(h).dst(), W, tindex,
		    &permitted);
		if (permitted == 0)
			return fail(ECONNREFUSED);
	}
	// Else the SA of the packet's outbound policy.
	if (sa == nullptr) {
		if (int e = ipsec_policy_output(&m, &sa); e != 0)
			return e;
		held.sa = sa;
	}

	// 3. The options' headers, each in a buffer of its own.
	if (opt != nullptr) {
		int e = copy_header(&x.ip6e_hbh, opt->ip6po_hbh);
		if (e == 0 && opt->ip6po_rthdr != nullptr)
			e = copy_header(&x.ip6e_dest1, opt->ip6po_dest1);
		if (e == 0)
			e = copy_header(&x.ip6e_rthdr, opt->ip6po_rthdr);
		if (e == 0)
			e = copy_header(&x.ip6e_dest2, opt->ip6po_dest2);
		if (e != 0)
			return fail(e);
	}
	int optlen = 0;
	mbuf *copied[] = {x.ip6e_hbh, x.ip6e_dest1, x.ip6e_rthdr, x.ip6e_dest2};
	for (mbuf *h : copied)
		optlen += h != nullptr ? h->len : 0;

	// 4. The header alone in the first buffer.
	bool split = false;
	auto split_header = [&]() {
		mbuf *n;
		int e = ip6_splithdr(m, &n);
		m = n;
		split = e == 0;
		return e;
	};
	if ((sa != nullptr || optlen != 0) && split_header() != 0)
		return fail(ENOBUFS);

	// 5. The payload length, or the jumbo option above 65535.
	m_pkthdr(m).len += optlen;
	uint8_t *H = mtod<uint8_t *>(m);
	uint32_t plen = uint32_t(m_pkthdr(m).len - IP6_HDRLEN);
	if (plen > IPV6_MAXPACKET) {
		if (!split && split_header() != 0)
			return fail(ENOBUFS);
		H = mtod<uint8_t *>(m);
		int before = x.ip6e_hbh != nullptr ? x.ip6e_hbh->len : 0;
		if (int e = ip6_insert_jumboopt(&x, plen + 8))
			return fail(e);
		m_pkthdr(m).len += x.ip6e_hbh->len - before;
		be16_put(H + offsetof(ip6_wire, plen), 0);
	} else {
		be16_put(H + offsetof(ip6_wire, plen), uint16_t(plen));
	}

	// 6. The loopback family's output filter sees every sent packet.
	if (table != nullptr && loopback_ifl() != nullptr) {
		iff *F = table->rtb_loopback_iff;
		if (F != nullptr && F->iff_af == AF_INET6_RT && output_filter(F) != 0) {
			int verdict = in6_dfw_match(output_filter(F), m, F, nullptr, 1);
			if (verdict != IN_DFW_ACCEPT) {
				if (verdict != IN_DFW_REJECTED)
					m_freem(m);
				m = nullptr;
				free_exthdrs(x);
				return 1;
			}
		}
	}

	// 7. Local-traffic marking.
	set_local_traffic_ip6_dscp_bits(m, H);

	// 8. The headers behind the IPv6 header, in their order.
	struct {
		mbuf **hdr;
		uint8_t type;
	} order[] = {{&x.ip6e_hbh, IPPROTO6_HOPOPTS}, {&x.ip6e_dest1, IPPROTO6_DSTOPTS},
	    {&x.ip6e_rthdr, IPPROTO6_ROUTING}, {&x.ip6e_dest2, IPPROTO6_DSTOPTS}};
	uint8_t *prev_nxt = H + offsetof(ip6_wire, nxt);
	mbuf *tail = m;
	mbuf *rthdr = x.ip6e_rthdr, *hbh = x.ip6e_hbh;
	for (auto &o : order) {
		mbuf *h = *o.hdr;
		if (h == nullptr)
			continue;
		if (!split) {
			if (o.hdr == &x.ip6e_dest2)
				panic("assumption failed: hdr not split");
			kern_log(LOG_ERR, "%s: assumption failed: hdr not split\n", "ip6_output");
			return fail(EINVAL);
		}
		uint8_t *p = mtod<uint8_t *>(h);
		p[0] = *prev_nxt;
		*prev_nxt = o.type;
		prev_nxt = p;
		h->next = tail->next;
		tail->next = h;
		tail = h;
		*o.hdr = nullptr;
	}

	// 9. IPsec transport, the routing header's segments left hidden.
	bool tunnel = false;
	if (sa != nullptr) {
		uint8_t segleft = 0;
		if (rthdr != nullptr) {
			segleft = mtod<uint8_t *>(rthdr)[3];
			mtod<uint8_t *>(rthdr)[3] = 0;
		}
		int e = ipsec6_output_trans(&m, sa, &tunnel);
		if (e != 0 || m == nullptr) {
			m_freem(m);
			return ipsec_result(e);
		}
		H = mtod<uint8_t *>(m);
		if (rthdr != nullptr)
			mtod<uint8_t *>(rthdr)[3] = segleft;
	}

	// 10. Source routing.
	if (rthdr != nullptr)
		if (int e = apply_rthdr(H, rthdr))
			return fail(e);

	// 11. Sources.
	const uint8_t *src = ip6_view(H).src(), *dst = ip6_view(H).dst();
	if ((in6_is_unspecified(src) && !(flags & IPV6_UNSPECSRC)) || in6_is_multicast(src)) {
		ip6stat.ip6s_badscope++;
		return fail(EOPNOTSUPP);
	}
	// 12.
	ip6stat.ip6s_localout++;

	// 13. The route.
	if (route == nullptr)
		route = ip6_rtlookup((flags & IPV6_DONTROUTE) || in6_is_linklocal(dst) ? 5 : 1, H, W,
		    table);
	rnh *nh = route != nullptr ? route->rt_nh : nullptr;
	iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	if (f == nullptr) {
		ip6stat.ip6s_noroute++;
		return fail(EHOSTUNREACH);
	}

	// 14. Traffic class and hop limit from the options.
	if (opt != nullptr && opt->ip6po_tclass >= 0) {
		uint8_t tc = tclass_of(H), want = uint8_t(opt->ip6po_tclass);
		if ((tc & 0xfc) == 0)
			tc = uint8_t(tc | (want & 0xfc));
		if ((tc & 0x03) == 0)
			tc = uint8_t(tc | (want & 0x03));
		set_tclass(H, tc);
	}
	const bool mcast = in6_is_multicast(dst);
	if (opt != nullptr && opt->ip6po_hlim != -1)
		H[offsetof(ip6_wire, hlim)] = uint8_t(opt->ip6po_hlim);
	else if (mcast)
		H[offsetof(ip6_wire, hlim)] = uint8_t(ip6_defmcasthlim);

	// 15. IPsec tunnel.
	if (tunnel) {
		int e = ipsec6_output_tunnel(&m, route, sa);
		if (e != 0 || m == nullptr) {
			m_freem(m);
			return ipsec_result(e);
		}
		H = mtod<uint8_t *>(m);
		dst = ip6_view(H).dst();
		// The outer header leaves toward the tunnel's far end.
		route = ip6_rtlookup((flags & IPV6_DONTROUTE) || in6_is_linklocal(dst) ? 5 : 1, H, W,
		    table);
		nh = route != nullptr ? route->rt_nh : nullptr;
		f = nh != nullptr ? nh->rnh_iff : nullptr;
		if (f == nullptr) {
			ip6stat.ip6s_noroute++;
			return fail(EHOSTUNREACH);
		}
	}

	const uint32_t opt_ifl = opt != nullptr && opt->ip6po_pktinfo != nullptr ?
	    opt->ip6po_pktinfo->ipi6_ifindex : 0;
	if (mcast) {
		// 16. Multicast: the interface the socket or the send names.
		m->flags |= M_MCAST6;
		// The PCB keeps 0 for a multicast hop limit never set.
		int hlim = pcb != nullptr && pcb->in6p_mhops != 0 ? pcb->in6p_mhops :
		    ip6_defmcasthlim;
		if (opt != nullptr && opt->ip6po_hlim != -1)
			hlim = opt->ip6po_hlim;
		H[offsetof(ip6_wire, hlim)] = uint8_t(hlim);
		uint32_t oifl = pcb != nullptr ? pcb->inp_ifl_idx : 0;
		if (opt_ifl != 0)
			oifl = opt_ifl;
		ifl *L = oifl != 0 ? ifl_by_index(oifl) : nullptr;
		if ((dst[1] & 0x0f) == 1) {
			if (L == nullptr || is_loopback(L)) {
				L = loopback_ifl();
			} else {
				ip6stat.ip6s_badscope++;
				return fail(ENETUNREACH);
			}
		} else if (L == nullptr) {
			rtb *t = table;
			if (t == nullptr)
				t = pcb != nullptr ?
				    in_rtb_lookup(AF_INET6_RT, keyp, null_ifl_idx, 0, null_ifl_idx) :
				    rt_table_find(AF_INET6_RT, 0);
			rt *r = ip6_rtmatch(1, dst, pcb != nullptr ? pcb->inp_ifl_idx : 0, t);
			if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_iff == nullptr) {
				ip6stat.ip6s_noroute++;
				return fail(EHOSTUNREACH);
			}
			L = r->rt_nh->rnh_iff->iff_ifl;
		}
		if (!multicast_capable(L)) {
			ip6stat.ip6s_noroute++;
			return fail(ENETUNREACH);
		}
		if (iff *F = ipv6_family(L->ifl_index); F != nullptr)
			f = F;
		if (hlim == 0 || is_loopback(L)) {
			m_freem(m);
			return 0;
		}
	} else {
		// 17. Unicast: an interface the send names overrides the route's.
		m->flags &= ~M_MCAST6;
		uint32_t here = f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
		if (opt_ifl != 0 && opt_ifl != here && !(f->iff_flags & IFF_ANY_OUTIF)) {
			iff *F = ipv6_family(opt_ifl);
			rt *r = F != nullptr ? ip6_rtmatch(1, dst, opt_ifl, ip6_recv_table(F)) : nullptr;
			if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_iff == nullptr) {
				ip6stat.ip6s_noroute++;
				return fail(EHOSTUNREACH);
			}
			route = r;
			nh = r->rt_nh;
			f = nh->rnh_iff;
		}
		if (opt != nullptr && opt->ip6po_hlim != -1)
			H[offsetof(ip6_wire, hlim)] = uint8_t(opt->ip6po_hlim);
	}

	// 18. Our own hop-by-hop options, checked as if received.
	if (hbh != nullptr) {
		uint8_t *p = mtod<uint8_t *>(hbh);
		uint32_t rtalert = ~0u, jumbo = 0;
		m->flags |= M_LOOP6;
		m_pkthdr(m).rcv_ifl_index = f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
		if (ip6_process_hopopts(m, p + 2, hbh->len - 2, &rtalert, &jumbo) != 0)
			return EINVAL;
		m->flags &= ~M_LOOP6;
		m_pkthdr(m).rcv_ifl_index = 0;
	}

	// 19. Send; fragmenting is the link's, a jumbo packet no link takes.
	// A local next hop crosses no link: its family (the table's ".local."
	// one, which carries no MTU) is not held to the link minimum.
	if ((nh->rnh_type != RNH_LOCAL && f->iff_mtu < IPV6_MMTU) || ip6_view(H).plen() == 0)
		return fail(EMSGSIZE);
	if (nh->rnh_type != RNH_LOCAL)
		return nd6_output(f, nh, m, IP_NH_LOCAL);
	if (m_pkthdr(m).rcv_ifl_index == 0) {
		ifl *L = ifl_find(&ifd_local, nh->rnh_table);
		if (L == nullptr) {
			ip6stat.ip6s_noroute++;
			return fail(ENOENT);
		}
		m_pkthdr(m).rcv_ifl_index = L->ifl_index;
	}
	return nh->rnh_output(nh, m, IP_NH_LOCAL);
}

} // namespace kernel
