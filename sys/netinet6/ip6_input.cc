// Local delivery of IPv6 packets and the option worker's per-packet
// routine: the hop-by-hop header, the extension headers a packet to this
// router must pass, router-alert delivery, then the packet's next hop.
// Runs in the receive workers under Giant, ip6_local_input in the sender.

#include "netinet6/ip6_exthdr.h"

#include "net/route/route_families.h"
#include "net/if_stats.h"
#include "net/bpf/bpfdesc.h"
#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_pending.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

uint16_t ip6_recv_hopopts[256];

namespace {

// 0 goes on; otherwise the packet is gone (or the filter's) and the
// result is 1.
int
loopback_filter(mbuf *m)
{
	if (lodev == nullptr || ifl_findnext(lodev, nullptr) == nullptr)
		return 0;
	iff *rf = ip6_recv_family(m);
	rtb *t = rf != nullptr ? ip6_recv_table(rf) : nullptr;
	if (t == nullptr) {
		ip6stat.ip6s_noroute++;
		m_freem(m);
		return 1;
	}
	iff *lf = ip_loopback_filter_family(t, AF_INET6_RT);
	uint16_t filter = lf != nullptr ? in_iff_input_filter(lf) : 0;
	if (filter == 0)
		return 0;
	int verdict = in6_dfw_match(filter, m, rf, nullptr, 0);
	if (verdict == IN_DFW_ACCEPT)
		return 0;
	if (verdict != IN_DFW_REJECTED)
		m_freem(m);
	return 1;
}

// A jumbo payload's packet holds the option's length after the header:
// shorter is too short and dropped, longer is trimmed to it.
bool
jumbo_fits(mbuf *m, uint32_t jumbo)
{
	uint64_t want = uint64_t(jumbo) + IP6_HDRLEN;
	uint64_t have = uint64_t(uint32_t(m_pkthdr(m).len));
	if (have < want) {
		ip6stat.ip6s_tooshort++;
		m_freem(m);
		return false;
	}
	if (have > want)
		m_adj(m, -int32_t(have - want));
	return true;
}

// A received neighbour solicitation or advertisement: duplicate detection
// of a tentative address is fed by them (RFC 4862 5.4.3, 5.4.4), and
// discovery judges them by their target.
bool
is_received_nd(mbuf *m, int flags)
{
	if ((flags & 2) || m_pkthdr(m).len < IP6_HDRLEN + 1)
		return false;
	uint8_t h[IP6_HDRLEN + 1];
	m_copydata(m, 0, sizeof h, h);
	const ip6_view v(h);
	return v.nxt() == IPPROTO6_ICMPV6 &&
	    (h[IP6_HDRLEN] == ND_NEIGHBOR_SOLICIT || h[IP6_HDRLEN] == ND_NEIGHBOR_ADVERT);
}

} // namespace

void
ip6_dooptions(rnh *nh, mbuf *m, int flags)
{
	if (ip6_exthdr_check(&m, 0, IP6_HDRLEN) != 0)
		return;
	uint32_t plen = ip6_view(mtod<const uint8_t *>(m)).plen();
	uint32_t rtalert = ~0u;
	int nxt = ip6_view(mtod<const uint8_t *>(m)).nxt();
	int off = IP6_HDRLEN;
	int prevtype = nxt;
	if (nxt == IPPROTO6_HOPOPTS) {
		if (ip6_hopopts_input(&plen, &rtalert, &m, &off) != 0)
			return;
		if (plen == 0) {
			// Payload length 0 without a jumbo payload option.
			ip6stat.ip6s_badoptions++;
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, 4);
			return;
		}
		if (ip6_view(mtod<const uint8_t *>(m)).plen() == 0 &&
		    !jumbo_fits(m, plen))
			return;
		nxt = mtod<const uint8_t *>(m)[IP6_HDRLEN];
	}
	rnh *walk_nh = nh;
	int r = process_ipv6_headers(&walk_nh, &m, nxt, &off, 1, prevtype, IP6_HDRLEN);
	auto done = [&] {
		if (walk_nh != nh)
			ip_nh_unref(walk_nh);
	};
	if (r < 0 || m == nullptr)
		return done();
	int upper = ip6_view(mtod<const uint8_t *>(m)).nxt();
	int uoff = IP6_HDRLEN;
	int skipped = adjust_pkt_for_hdrs(m, &uoff, nullptr, &upper, nullptr);
	if (skipped < 0) {
		m_freem(m);
		return done();
	}
	local_traffic_output_features(m, walk_nh);
	if (rtalert != ~0u && skipped > 0 && ip6_recv_hopopts[upper & 0xff] != 0) {
		iff *f = ip6_recv_family(m);
		rtb *t = ip6_recv_table(f);
		if (t == nullptr || t->rtb_nh_receive == nullptr) {
			ip6stat.ip6s_noroute++;
			m_freem(m);
			return done();
		}
		m_pkthdr(m).rcv_nh_index = t->rtb_nh_receive->rnh_index;
		(void)ip6_input(t->rtb_nh_receive, m, flags);
		return done();
	}
	walk_nh->rnh_packets++;
	walk_nh->rnh_bytes += uint32_t(m_pkthdr(m).len);
	(void)walk_nh->rnh_output(walk_nh, m, flags);
	done();
}

int
ip6_input(rnh *nh, mbuf *m, int flags)
{
	// An address still tentative or found duplicated takes no packets
	// but those its duplicate detection needs.
	if (!in6_ifa_ready(nh->rnh_ifa) && !is_received_nd(m, flags)) {
		ip6stat.ip6s_notready++;
		m_freem(m);
		return EADDRNOTAVAIL;
	}
	if (flags & 2) {
		ip6stat.ip6s_total++;
		return ip6_local_input(m, nh);
	}
	if (loopback_filter(m) != 0)
		return 1;
	if (ip6_exthdr_check(&m, 0, IP6_HDRLEN) != 0)
		return 0;
	int nxt = ip6_view(mtod<const uint8_t *>(m)).nxt();
	int off = IP6_HDRLEN, lastoff = 0, lasttype = IPPROTO6_IPV6;
	int skipped = adjust_pkt_for_hdrs(m, &off, &lastoff, &nxt, &lasttype);
	if (skipped < 0) {
		m_freem(m);
		return EMSGSIZE;
	}
	int prevoff = skipped > 0 ? lastoff : 0;
	rnh *walk_nh = nh;
	int r = process_ipv6_headers(&walk_nh, &m, nxt, &off, 0, skipped > 0 ? lasttype :
	    IPPROTO6_IPV6, prevoff);
	if (walk_nh != nh)
		ip_nh_unref(walk_nh);
	if (r == 0)
		ip6stat.ip6s_noproto++;
	else if (r > 0)
		ip6stat.ip6s_delivered++;
	// Nothing that stopped the walk took the packet: it ends here.
	if (m != nullptr)
		m_freem(m);
	return 0;
}

int
ip6_local_input(mbuf *m, rnh *nh)
{
	int32_t len = m_pkthdr(m).len;
	if (lodev != nullptr)
		ip_loop_count(lodev->ifd_counters, len);
	rtb *t = rt_table_find(AF_INET6_RT, nh->rnh_table);
	iff *lf = t != nullptr ? t->rtb_loopback_iff : nullptr;
	ifl *l = lf != nullptr ? lf->iff_ifl : nullptr;
	if (l != nullptr && l->ifl_counters != nullptr)
		ip_loop_count(l->ifl_counters, len);
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	m->flags |= M_LOOP6;
	// IPv6 loop packets are captured behind the word 6.
	ip_loop_capture(m, l, nh, 6, "ip6_local_input");
	int nxt = IPPROTO6_NONE;
	if (m->len >= IP6_HDRLEN && ip6_view(mtod<const uint8_t *>(m)).version() == 6)
		nxt = ip6_view(mtod<const uint8_t *>(m)).nxt();
	return ip6_inqueue_try(ip6_classify_queue(uint8_t(nxt)), m, nh);
}

} // namespace kernel
