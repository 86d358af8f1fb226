// IPv4 output of the routing engine's own packets: the table, the
// loopback output filter, the identifier, the route through at most 16
// table next hops, output-time options, local-traffic marking, the
// checksum and IPsec, then the next hop's output with the local flag.

#include "netinet/ip/ip_output.h"

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_caps.h"
#include "netinet/in_dfw.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_id.h"
#include "netinet/ip/ip_options.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "netinet/services/in_services.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// Sends packets the host itself originates and provides the header helpers that go with it.
// ip_output settles the route before the next hop, because ip_outoptions may change both
// destination and route, and checksums after its own last header edit. IPsec follows the
// resolution of table next hops, as the SA lookup uses the table reached, and a destination
// changed by IPsec leads to a second route lookup. ip_output_features separately applies a unit's
// filters and services to one packet.
void *(*ip_output_platform_dependent_pfe_tag_handler)(mbuf *, rtb *, rt *, uint32_t, inpcb *,
    int);
void (*ip_platform_dependent)(mbuf *, rnh *);

namespace {

// The packet tag that marks transit traffic.
constexpr int MTAG_TRANSIT = 28;

// The family's output and dialer filter indexes.
uint16_t
in_iff_output_filter(const iff *f)
{
	uint16_t v;
	memcpy(&v, f->iff_filters + 8, sizeof v);
	return v;
}

uint16_t
in_iff_dialer_filter(const iff *f)
{
	uint16_t v;
	memcpy(&v, f->iff_filters + 38, sizeof v);
	return v;
}

// Runs one output filter: nonzero when the packet is gone (1 returned).
int
run_output_filter(uint16_t index, mbuf *m, iff *f)
{
	// A rejected packet is already gone here, so only other refusals are freed; after a 1 the
	// caller must not touch m.
	int verdict = in_dfw_match(index, m, f, nullptr, 1);
	if (verdict != IN_DFW_ACCEPT && verdict != IN_DFW_REJECTED)
		m_freem(m);
	return verdict != IN_DFW_ACCEPT ? 1 : 0;
}

// A local address of the table: its route leads to a local next hop.
bool
is_local(rtb *table, const uint8_t *addr)
{
	uint8_t a[4];
	memcpy(a, addr, 4);
	rt *r = ip_rtmatch(1, a, null_ifl_idx, table);
	return r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_LOCAL;
}

} // namespace

void
ip_header_cksum(uint8_t *h)
{
	int hl = ipv4_view(h).vhl() == 0x45 ? IP_HLEN : ipv4_view(h).hlen();
	if (hl < IP_HLEN)
		hl = IP_HLEN;
	uint32_t sum = 0;
	for (int i = 0; i < hl; i += 2) {
		// Skips the checksum field itself, so its old contents need not be cleared first.
		if (i == 10)
			continue;
		uint16_t w;
		memcpy(&w, h + i, sizeof w);
		sum += w;
	}
	// The first fold can carry again: 0x1ffff gives 0x10000, the second fold gives 1, and 0xfffe
	// is stored. The words were read in memory order, so the result needs no byte swap.
	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	uint16_t c = uint16_t(~sum);
	memcpy(h + 10, &c, sizeof c);
}

void
ip_check(uint32_t flags, uint8_t *h)
{
	// Raw senders keep the identifier they wrote; the counter goes in high byte first, 0x1234 as
	// 0x12 0x34.
	if (!(flags & IP_RAWOUTPUT)) {
		uint16_t id = ip_id++;
		h[4] = uint8_t(id >> 8);
		h[5] = uint8_t(id);
	}
	ip_header_cksum(h);
}

void
set_local_traffic_ip4_dscp_bits(mbuf *m, uint8_t *h)
{
	if (!(lt_feature_status & 1))
		return;
	if (m_pkthdr(m).tags != nullptr && m_tag_find(m, MTAG_TRANSIT, nullptr) != nullptr)
		return;
	// Keeps the two ECN bits: a DSCP of 46 with ECN 1 gives 0xb9. The checksum has to be made
	// after this.
	h[1] = uint8_t((ipv4_view(h).tos() & 3) | uint8_t(lt_dscp << 2));
}

// Follows source routes and stamps prespecified timestamps in place. On an error *route is
// unchanged and the packet stays with the caller, though the header may be partly rewritten.
int
ip_outoptions(rt **route, mbuf *m)
{
	auto *h = mtod<uint8_t *>(m);
	int hl = ipv4_view(h).hlen();
	rt *R = *route;
	uint8_t *o = h + IP_HLEN;
	int O = hl - IP_HLEN;
	while (O > 0) {
		uint8_t t = o[0];
		if (t == IPOPT_EOL)
			break;
		int l = 1;
		if (t != IPOPT_NOP) {
			// A zero length would never advance the walk.
			if (O < 2 || o[1] == 0)
				break;
			l = o[1];
			if (l > O)
				l = O;
		}
		if (t == IPOPT_LSRR || t == IPOPT_SSRR) {
			if (R == nullptr)
				return EHOSTUNREACH;
			if (ipv4_view(h).dst()[0] > 223)
				return EADDRNOTAVAIL;
			// Only a destination on this host is advanced; otherwise the packet leaves for the
			// address already in the header.
			if (R->rt_nh != nullptr && R->rt_nh->rnh_type == RNH_LOCAL && l >= 3) {
				rtb *table = rt_table_find(AF_INET_RT, R->rt_tableid);
				// A pointer inside the option's own three bytes ends the walk.
				for (int off = o[2] - 1; off >= 3 && off + 4 <= l; ) {
					uint8_t a[4];
					memcpy(a, o + off, 4);
					R = ip_rtmatch(t == IPOPT_SSRR ? 3 : 1, a, null_ifl_idx,
					    table);
					if (R == nullptr)
						return EHOSTUNREACH;
					// The slot takes the old destination before the header gets the new one;
					// pointer 4 becomes 8.
					memcpy(o + off, ipv4_view(h).dst(), 4);
					memcpy(h + offsetof(ipv4_wire, dst), a, 4);
					off += 4;
					o[2] = uint8_t(off + 1);
					if (R->rt_nh == nullptr || R->rt_nh->rnh_type != RNH_LOCAL)
						break;
				}
			}
		} else if (t == IPOPT_TS) {
			if (R == nullptr)
				return EHOSTUNREACH;
			if (l >= 4 && (o[3] & 0xf) == IPOPT_TS_PRESPEC) {
				rtb *table = rt_table_find(AF_INET_RT, R->rt_tableid);
				for (int off = o[2] - 1; off >= 4 && off + 8 <= l; ) {
					if (!is_local(table, o + off))
						break;
					// From pointer 5 the address is at byte 4, the time goes to byte 8 and the new
					// pointer is 13.
					off += 4;
					uint32_t now = iptime();
					memcpy(o + off, &now, 4);
					off += 4;
					o[2] = uint8_t(off + 1);
				}
			}
		}
		o += l;
		O -= l;
	}
	*route = R;
	return 0;
}

rnh *
ip_unit_nexthop(uint32_t ifl)
{
	auto *F = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], ifl));
	if (F == nullptr || F->iff_proc == nullptr || F->iff_proc->nh_request == nullptr)
		return nullptr;
	// A state replica makes next hops of its own only on private units.
	if (in_is_state_replica() &&
	    (F->iff_ifl == nullptr || !(F->iff_ifl->ifl_kflags & IFLKF_PRIVATE)))
		return nullptr;
	rnh *nh = nullptr;
	(void)F->iff_proc->nh_request(F, 0, RNH_UNICAST, null_nh_idx, nullptr, nullptr, &nh);
	return nh;
}

int
ip_output(mbuf *m, rtb *table, rt *route, uint32_t flags, inpcb *pcb)
{
	uint32_t W = m_pkthdr(m).lookup_ifl_index;
	void *tag = nullptr;
	// Captures m by reference, so it frees the mbuf current at the time of failure, even after the
	// pull-up or IPsec replaced it.
	auto fail = [&](int e) {
		if (tag != nullptr)
			m_tag_delete(m, static_cast<m_tag *>(tag));
		m_freem(m);
		return e;
	};
	if (m->len < IP_HLEN && (m = m_pullup(m, IP_HLEN)) == nullptr)
		return ENOBUFS;

	if (table == nullptr) {
		if (route != nullptr)
			table = rt_table_find(AF_INET_RT, route->rt_tableid);
		else	// what a control block adds comes with the transports
			table = in_rtb_lookup(AF_INET_RT, nullptr, W, 0, null_ifl_idx);
	}

	// The loopback family's output filter sees every sent packet.
	if (table != nullptr) {
		iff *F = table->rtb_loopback_iff;
		if (F != nullptr && F->iff_af == AF_INET_RT && in_iff_output_filter(F) != 0 &&
		    run_output_filter(in_iff_output_filter(F), m, F) != 0)
			return 1;
	}

	auto *H = mtod<uint8_t *>(m);
	int hl = ipv4_view(H).hlen();
	// The steps below edit the whole header in place, but only the fixed 20 bytes were pulled up,
	// so options must already lie in the first mbuf.
	if (hl < IP_HLEN || hl > m->len)
		return fail(EINVAL);
	if (ip_output_platform_dependent_pfe_tag_handler != nullptr)
		tag = ip_output_platform_dependent_pfe_tag_handler(m, table, route, flags, pcb, 2);

	if (!(flags & IP_RAWOUTPUT)) {
		uint16_t id;
		if (ip_do_randomid) {
			id = ip_randomid();
			memcpy(H + 4, &id, 2);
		} else {
			id = ip_id++;
			H[4] = uint8_t(id >> 8);
			H[5] = uint8_t(id);
		}
	}

	rnh *nh = nullptr;
	if (route == nullptr) {
		// The length test says whether the first four bytes after the header, the ports in TCP and
		// UDP, lie in the first mbuf.
		route = ip_rtlookup((flags & IP_ROUTETOIF) ? 5 : 1, H, W, m->len >= hl + 4, table);
		if (route == nullptr) {
			// With no route, a packet bound to a unit can still use that unit's own next hop;
			// route then stays null below.
			if ((flags & IP_ROUTETOIF) && W != 0)
				nh = ip_unit_nexthop(W);
			if (nh == nullptr)
				return fail(EHOSTUNREACH);
		}
	}
	if (route != nullptr) {
		if (route->rt_flags & RTF_STATS) {
			rt_stats *s = rt_statsp(route);
			s->packets++;
			s->bytes += uint32_t(m_pkthdr(m).len);
		}
		if ((route->rt_flags & RTF_IFCHECK) && route->rt_ifindex != m_pkthdr(m).rcv_ifl_index) {
			ipstat.ips_noroute++;
			return fail(EHOSTUNREACH);
		}
	}
	if (hl > IP_HLEN) {
		int e = ip_outoptions(&route, m);
		if (e != 0)
			return fail(e);
	}
	// Marking and checksum wait for ip_outoptions, and marking comes first so that the checksum
	// covers it.
	set_local_traffic_ip4_dscp_bits(m, H);
	ip_header_cksum(H);
	ipstat.ips_localout++;

	if (route != nullptr)
		nh = (route->rt_flags & RTF_USE_LIST) ? rt_get_final_nexthop(route, 0) : route->rt_nh;
	if (nh == nullptr) {
		ipstat.ips_noroute++;
		return fail(EHOSTUNREACH);
	}
	// Counted before table next hops are resolved, so the first next hop is charged, not the final
	// one.
	nh->rnh_packets++;
	nh->rnh_bytes += uint32_t(m_pkthdr(m).len);

	// Table next hops chain lookups into other tables, at most 16 of them;
	// a table next hop still found after that discards the packet.
	rtb *cur = table;
	// The limit also ends a loop of two tables that point at each other. cur stays at the last
	// table searched, for the SA and tunnel lookups.
	for (int hops = 0; nh->rnh_type == RNH_TABLE && hops < IP_MAX_TABLE_HOPS; hops++) {
		cur = reinterpret_cast<rnh_table_nh *>(nh)->rnht_table;
		uint8_t dst[4];
		memcpy(dst, ipv4_view(H).dst(), 4);
		rt *r = ip_rtmatch(1, dst, null_ifl_idx, cur);
		if (r == nullptr || r->rt_nh == nullptr) {
			ipstat.ips_noroute++;
			return fail(EHOSTUNREACH);
		}
		route = r;
		nh = r->rt_nh;
	}

	// The sending socket's SA, else the SA of the packet's outbound policy.
	uint8_t dst[4];
	memcpy(dst, ipv4_view(H).dst(), 4);
	void *sa = nullptr;
	ipsec_policy_hold held;
	if (void *so = ipsec_get_so_from_mbuf(m)) {
		(void)ipsec_set_so_in_mbuf(m, nullptr);
		uint8_t src[4];
		memcpy(src, ipv4_view(H).src(), 4);
		int found = 1;
		sa = ipsec_find_sa_in_so(so, src, dst, W, cur != nullptr ? cur->rtb_index : 0,
		    &found);
		// A lookup that clears found refuses the packet; a null SA alone falls through to the
		// policy.
		if (found == 0)
			return fail(ECONNREFUSED);
	}
	if (sa == nullptr) {
		if (int e = ipsec_policy_output(&m, &sa); e != 0)
			return e;
		held.sa = sa;
	}
	if (sa != nullptr) {
		int e = ipsec4_output(&m, route, sa);
		if (e != 0)
			return e;
		// A tunnel's outer header leaves toward the tunnel's far end.
		H = mtod<uint8_t *>(m);
		// An unchanged destination keeps the route already found; dst was saved before IPsec could
		// replace the header.
		if (memcmp(ipv4_view(H).dst(), dst, 4) != 0) {
			route = ip_rtlookup(1, H, W, 0, cur);
			nh = route == nullptr ? nullptr :
			    (route->rt_flags & RTF_USE_LIST) ? rt_get_final_nexthop(route, 0) :
			    route->rt_nh;
			if (nh == nullptr) {
				ipstat.ips_noroute++;
				return fail(EHOSTUNREACH);
			}
		}
	}

	// A packet sent to this host with no receive unit yet gets the local unit of the next hop's
	// table.
	if (nh->rnh_type == RNH_LOCAL && m_pkthdr(m).rcv_ifl_index == 0) {
		ifl *L = ifl_find(&ifd_local, nh->rnh_table);
		if (L == nullptr) {
			ipstat.ips_noroute++;
			return fail(ENOENT);
		}
		m_pkthdr(m).rcv_ifl_index = L->ifl_index;
	}
	return nh->rnh_output(nh, m, IP_NH_LOCAL);
}

// Check *consumed before the result: when it is 1, the packet went to the services next hop and
// the result is that output's status, so even 0 does not mean go on. When it is 0, a result of 0
// means go on and 1 means the packet is gone.
int
ip_output_features(iff *f, mbuf *m, int flags, int *consumed)
{
	*consumed = 0;
	if (f != nullptr && f->iff_af == AF_INET_RT) {
		if (uint16_t idx = in_iff_output_filter(f); idx != 0 && run_output_filter(idx, m, f))
			return 1;
		if (f->iff_ifl != nullptr && ifl_is_dialer(f->iff_ifl))
			if (uint16_t idx = in_iff_dialer_filter(f);
			    idx != 0 && run_output_filter(idx, m, f))
				return 1;
	}
	rnh *svc = nullptr;
	if (in_services_output_check(f, m, &svc) == 0)
		return 0;
	if (svc == nullptr)
		return 1;
	*consumed = 1;
	m_pkthdr(m).lookup_ifl_index = f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
	return in_services_rnhoutput_internal(svc, m, flags, 1, nullptr);
}

void
ip_l3output_required(mbuf *m, rnh *nh)
{
	iff *f = nh->rnh_iff;
	if (f == nullptr || f->iff_ifl == nullptr || f->iff_ifl->ifl_ifd == nullptr)
		return;
	// ICMP (protocol 1) is left unmarked. The protocol is read from the first mbuf, which has to
	// hold the header.
	if (f->iff_ifl->ifl_ifd->ifd_type != 0 &&
	    ipv4_view(mtod<const uint8_t *>(m)).protocol() != 1)
		m->flags |= M_PFE_L3OUT;
}

} // namespace kernel
