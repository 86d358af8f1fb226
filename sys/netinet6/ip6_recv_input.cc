// IPv6 receive: every packet a media, tunnel, MPLS or engine input hands
// up is checked, filtered, looked up in its unit's table and queued with
// its next hop. All checks read the first 60 contiguous bytes; a refused
// packet is counted and released here.

#include "netinet6/in6_addr.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"

#include "net/route/route_families.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/ip/ip_var.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"

namespace kernel {

// Kept for the settings and tools that read it. A hop limit is judged
// only where a packet is forwarded (RFC 8200 3): one of 0 addressed to us
// is delivered, past the input filters like any other.
int ip6_hlim_zero_reject = 1;

SYSCTL_DECL(_net_inet6_ip6);
SYSCTL_INT(_net_inet6_ip6, OID_AUTO, ip6_hlim_zero_reject, CTLFLAG_RW, &ip6_hlim_zero_reject, 0,
    "IPv6 packets with Hop Limit zero are refused with an ICMPv6 error when forwarded");

namespace {

constexpr int IP6_PULLUP = 60;

// One input filter; a routing-instance verdict may name the table.
dfw_input_outcome
run_filter(uint16_t index, mbuf *m, iff *f, rtb **named)
{
	in_dfw_result res = {};
	return dfw_input_outcome_of(in6_dfw_match(index, m, f, &res, 0), res, AF_INET6_RT, named);
}

} // namespace

void
ip6_flow_key_upper(ip6_flow_key *k, mbuf *m, uint8_t nxt, int off)
{
	k->ifk_nxt = nxt;
	memset(k->ifk_transport, 0, sizeof k->ifk_transport);
	k->ifk_tcpflags = 0;
	if (off < 0)
		return;
	// Bytes the packet does not hold stay 0.
	uint8_t after[14] = {};
	int have = m_pkthdr(m).len - off;
	if (have > 0)
		m_copydata(m, off, have < 14 ? have : 14, after);
	switch (nxt) {
	case IPPROTO6_TCP:
		k->ifk_tcpflags = after[13];
		[[fallthrough]];
	case IPPROTO6_UDP: case IPPROTO6_PIM:
		memcpy(k->ifk_transport, after, 4);
		break;
	case IPPROTO6_ICMPV6:
		k->ifk_transport[0] = after[0];
		k->ifk_transport[1] = after[1];
		break;
	default:
		break;
	}
}

void
ip6_build_flow_key(ip6_flow_key *k, const iff *f, mbuf *m)
{
	const uint8_t *ip = mtod<const uint8_t *>(m);
	const ip6_view v(ip);
	*k = {};
	k->ifk_class = f != nullptr ? in_iff_filter_class(f) : 0;
	uint32_t total = uint32_t(v.plen()) + IP6_HDRLEN;
	k->ifk_len[0] = uint8_t(total >> 8);
	k->ifk_len[1] = uint8_t(total);
	uint32_t ifl = f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0xffffffff;
	k->ifk_ifl[0] = uint8_t(ifl >> 24);
	k->ifk_ifl[1] = uint8_t(ifl >> 16);
	k->ifk_ifl[2] = uint8_t(ifl >> 8);
	k->ifk_ifl[3] = uint8_t(ifl);
	memcpy(k->ifk_dst, v.dst(), 16);
	memcpy(k->ifk_src, v.src(), 16);
	ip6_flow_key_upper(k, m, v.nxt(), IP6_HDRLEN);
	memcpy(k->ifk_flow, ip + 2, 2);
}

ip6_resolve_result
ip6_resolve_nh(mbuf *m, rtb *named, rnh **out)
{
	*out = nullptr;
	bool local_hint = m_pkthdr(m).tags != nullptr &&
	    m_tag_find(m, MTAG_LOCAL_HINT, nullptr) != nullptr;
	iff *f = ip6_recv_family(m);
	if (f == nullptr) {
		ip6stat.ip6s_noroute++;
		return IP6_RESOLVE_DROP;
	}
	ip6_flow_key key;
	ip6_build_flow_key(&key, f, m);
	rnh *nh = nullptr;
	if (local_hint) {
		rtb *t = named != nullptr ? named : ip6_recv_table(f);
		if (t == nullptr || t->rtb_nh_local == nullptr) {
			ip6stat.ip6s_noroute++;
			return IP6_RESOLVE_DROP;
		}
		nh = t->rtb_nh_local;
	} else {
		rt *route = nullptr;
		const auto *k = reinterpret_cast<const uint8_t *>(&key);
		nh = named != nullptr ? rtb_rt_lookup(named, k, &route) : rt_lookup(f, k, &route);
		if (nh == nullptr && route == nullptr) {
			ip6stat.ip6s_noroute++;
			return IP6_RESOLVE_DROP;
		}
		if (nh == nullptr) {
			// Bound to another incoming unit: reported, never
			// forwarded. A full queue counts its drop.
			ip6_inqueue_put(&ip6mismatch_Q, m, nullptr);
			return IP6_RESOLVE_MISMATCH;
		}
	}
	if (nh->rnh_kflags & RNHKF_DETACHED) {
		ip6stat.ip6s_nhdeleted++;
		return IP6_RESOLVE_DROP;
	}
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	*out = nh;
	return IP6_RESOLVED;
}

void
ip6_recv_input(mbuf *m)
{
	ip6stat.ip6s_total++;
	auto drop = [&m] { m_freem(m); };
	if (ip6_recv_family(m) == nullptr) {
		ip6stat.ip6s_noroute++;
		return drop();
	}
	int32_t plen = m_pkthdr(m).len;
	if (m->len < IP6_PULLUP) {
		int need = plen < IP6_PULLUP ? plen : IP6_PULLUP;
		if (need > 0 && m->len < need && (m = m_pullup(m, need)) == nullptr) {
			ip6stat.ip6s_toosmall++;
			return;
		}
	}
	if (plen < IP6_HDRLEN) {
		if (plen >= 1 && m->len >= 1 && (mtod<const uint8_t *>(m)[0] >> 4) != 6)
			ip6stat.ip6s_badvers++;
		else
			ip6stat.ip6s_tooshort++;
		return drop();
	}
	const uint8_t *ip = mtod<const uint8_t *>(m);
	const ip6_view v(ip);
	if (v.version() != 6) {
		ip6stat.ip6s_badvers++;
		return drop();
	}
	int32_t total = int32_t(v.plen()) + IP6_HDRLEN;
	// Payload length 0 before a hop-by-hop header names a jumbo payload
	// (RFC 2675): its option gives the length, and the option path judges
	// the packet whole. Trimmed here, it would only look too short.
	if (v.plen() == 0 && v.nxt() == IPPROTO6_HOPOPTS)
		total = plen;
	if (plen < total) {
		ip6stat.ip6s_tooshort++;
		return drop();
	}
	if (plen > total) {
		if (m->next == nullptr) {
			m->len = total;
			m_pkthdr(m).len = total;
		} else {
			m_adj(m, total - plen);
		}
	}
	ip6stat.ip6s_nxthist[v.nxt()]++;
	if ((in6_is_multicast(v.src()) && v.nxt() != IPPROTO6_ICMPV6) || in6_is_unspecified(v.dst()) ||
	    in6_is_loopback(v.src()) || in6_is_loopback(v.dst()) || in6_is_v4mapped(v.src()) ||
	    in6_is_v4mapped(v.dst())) {
		ip6stat.ip6s_badscope++;
		return drop();
	}
	iff *f = ip6_recv_family(m);
	if (in6_is_linklocal(v.dst()) && !in6_addr_scope_check(v.dst(), f)) {
		ip6stat.ip6s_noroute++;
		return drop();
	}
	rtb *named = nullptr;
	if (uint16_t fi = in_iff_input_filter(f); fi != 0) {
		switch (run_filter(fi, m, f, &named)) {
		case DFW_INPUT_PASS: break;
		case DFW_INPUT_CONSUMED: return;
		case DFW_INPUT_DROP: return drop();
		}
	}
	rtb *t = named != nullptr ? named : ip6_recv_table(f);
	if (t != nullptr && in_rtb_input_filter(t) != 0) {
		switch (run_filter(in_rtb_input_filter(t), m, f, &named)) {
		case DFW_INPUT_PASS: break;
		case DFW_INPUT_CONSUMED: return;
		case DFW_INPUT_DROP: return drop();
		}
	}
	rnh *nh = nullptr;
	switch (ip6_resolve_nh(m, named, &nh)) {
	case IP6_RESOLVED: break;
	case IP6_RESOLVE_DROP: return drop();
	case IP6_RESOLVE_MISMATCH: return;
	}
	uint8_t nxt = ip6_view(mtod<const uint8_t *>(m)).nxt();
	ip6_inqueue_put(ip6_classify_queue(nxt), m, nh);
}

} // namespace kernel
