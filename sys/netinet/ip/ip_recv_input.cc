// IPv4 receive: every packet a media, tunnel or engine input hands up is
// checked, filtered, looked up in its unit's table and queued with its
// next hop. Every size is checked against the bytes held before it is
// read; a refused packet is counted and released here.

#include "netinet/in_dfw.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/endian.h"

namespace kernel {

struct ipstat ipstat;
int ip_ttl_zero_reject = 1;
uint16_t ip_recv_all[256];

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, ip_ttl_zero_reject, CTLFLAG_RW, &ip_ttl_zero_reject, 0,
    "Discard incoming IP packets with TTL zero, sending an ICMP error back to the source");

uint8_t
in_iff_filter_class(const iff *f)
{
	return f->iff_filters[4];
}

uint16_t
in_iff_input_filter(const iff *f)
{
	uint16_t v;
	memcpy(&v, f->iff_filters + 6, sizeof v);
	return v;
}

uint16_t
in_rtb_input_filter(const rtb *t)
{
	return t->rtb_filters[0];
}

namespace {

constexpr int IP_PULLUP = 40;	// a plain header and the first transport bytes

// One's-complement sum of the header, folded twice.
uint16_t
header_sum(const uint8_t *ip, int hlen)
{
	uint32_t sum = 0;
	for (int i = 0; i < hlen; i += 2)
		sum += be16_get(ip + i);
	sum = (sum >> 16) + (sum & 0xffff);
	sum = (sum >> 16) + (sum & 0xffff);
	return uint16_t(sum);
}

struct opt_mark {
	uint8_t type;
	int32_t flag;
};
constexpr opt_mark opt_marks[] = {
	{131, M_IPOPT_LSRR}, {137, M_IPOPT_SSRR}, {7, M_IPOPT_RR}, {68, M_IPOPT_TS},
	{148, M_IPOPT_RA}, {130, M_IPOPT_SEC}, {136, M_IPOPT_SATID},
};

// Marks the known options in the packet's flags; returns the summary
// (the same bits shifted down). A malformed option ends the scan.
uint32_t
scan_options(mbuf *m, const uint8_t *opt, int left)
{
	uint32_t summary = 0;
	while (left > 0) {
		uint8_t type = opt[0];
		if (type == 0)
			break;
		int len = 1;
		if (type != 1) {
			if (left < 2 || opt[1] < 2 || opt[1] > left)
				break;
			len = opt[1];
		}
		for (const opt_mark &k : opt_marks)
			if (k.type == type) {
				m->flags |= k.flag;
				summary |= uint32_t(k.flag) >> M_IPOPT_SHIFT;
			}
		opt += len;
		left -= len;
	}
	return summary;
}

void
build_key(in_lookup_key *k, const iff *f, const uint8_t *ip, int hlen, int pull)
{
	const ipv4_view v(ip);
	*k = {};
	k->ilk_class = f != nullptr ? in_iff_filter_class(f) : 0;
	memcpy(k->ilk_len, ip + offsetof(ipv4_wire, len), 2);
	uint32_t ifl = f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0xffffffff;
	k->ilk_ifl[0] = uint8_t(ifl >> 24);
	k->ilk_ifl[1] = uint8_t(ifl >> 16);
	k->ilk_ifl[2] = uint8_t(ifl >> 8);
	k->ilk_ifl[3] = uint8_t(ifl);
	memcpy(k->ilk_dst, v.dst(), 4);
	memcpy(k->ilk_src, v.src(), 4);
	k->ilk_proto = v.protocol();
	int avail = pull - hlen;
	if (avail > 0)
		memcpy(k->ilk_transport, ip + hlen, size_t(avail < 4 ? avail : 4));
	if (avail > 13)
		k->ilk_tcpflags = tcp_view(ip + hlen).flags();
	k->ilk_tos = v.tos();
	memcpy(k->ilk_off, ip + offsetof(ipv4_wire, off), 2);
}

// One input filter; a routing-instance verdict may replace the table.
dfw_input_outcome
run_filter(uint16_t index, mbuf *m, iff *f, rtb **t)
{
	in_dfw_result res = {};
	return dfw_input_outcome_of(in_dfw_match(index, m, f, &res, 0), res, AF_INET_RT, t);
}

bool
table_filter_runs(uint16_t index)
{
	return index != 0 && (index < 0xfe00 || index > 0xfeff);
}

} // namespace

void
ip_recv_input(mbuf *m)
{
	ip_recv_input_work(m, 0, nullptr, nullptr, nullptr);
}

void
ip_recv_input_work(mbuf *m, int probe, void *key_out, rnh **nh_out, uint32_t *options_out)
{
	ipstat.ips_total++;
	bool local_hint = m_pkthdr(m).tags != nullptr &&
	    m_tag_find(m, MTAG_LOCAL_HINT, nullptr) != nullptr;
	auto drop = [&m] { m_freem(m); };
	iff *f = ip_recv_family(m);
	if (f == nullptr) {
		ipstat.ips_noroute++;
		return drop();
	}
	rtb *t = ip_recv_table(f);
	int32_t plen = m_pkthdr(m).len;
	if (plen <= 0) {
		ipstat.ips_tooshort++;
		return drop();
	}
	if (m->len == 0) {
		m = m_pullup(m, plen < IP_PULLUP ? plen : IP_PULLUP);
		if (m == nullptr) {
			ipstat.ips_toosmall++;
			return;
		}
	}

	const uint8_t *ip = mtod<const uint8_t *>(m);
	int hlen, pull;
	if (ipv4_view(ip).vhl() == 0x45) {
		hlen = IP_HLEN;
		if (plen < IP_HLEN) {
			ipstat.ips_tooshort++;
			return drop();
		}
		pull = plen < IP_PULLUP ? plen : IP_PULLUP;
	} else {
		if (ipv4_view(ip).version() != 4) {
			ipstat.ips_badvers++;
			return drop();
		}
		hlen = ipv4_view(ip).hlen();
		if (hlen < IP_HLEN) {
			ipstat.ips_badhlen++;
			return drop();
		}
		if (hlen + 4 > plen) {
			if (plen < hlen) {
				ipstat.ips_tooshort++;
				return drop();
			}
			pull = hlen;
		} else {
			pull = hlen + 4;
		}
	}
	if (m->len < pull) {
		m = m_pullup(m, pull);
		if (m == nullptr) {
			ipstat.ips_toosmall++;
			return;
		}
	}
	ip = mtod<const uint8_t *>(m);
	if (header_sum(ip, hlen) != 0xffff) {
		ipstat.ips_badsum++;
		return drop();
	}

	int total = ipv4_view(ip).len();
	if (total < pull) {
		pull = total;
		if (total < hlen) {
			ipstat.ips_badlen++;
			return drop();
		}
	}
	if (plen < total) {
		ipstat.ips_tooshort++;
		return drop();
	}
	if (plen > total) {
		if (m->len == plen) {
			m->len = total;
			m_pkthdr(m).len = total;
		} else {
			m_adj(m, total - plen);
		}
	}
	in_lookup_key key;
	build_key(&key, f, ip, hlen, pull);
	uint32_t options = hlen > IP_HLEN ? scan_options(m, ip + IP_HLEN, hlen - IP_HLEN) : 0;

	if (uint16_t fi = in_iff_input_filter(f); fi != 0) {
		switch (run_filter(fi, m, f, &t)) {
		case DFW_INPUT_PASS: break;
		case DFW_INPUT_CONSUMED: return;
		case DFW_INPUT_DROP: return drop();
		}
	}
	if (t != nullptr && table_filter_runs(in_rtb_input_filter(t))) {
		switch (run_filter(in_rtb_input_filter(t), m, f, &t)) {
		case DFW_INPUT_PASS: break;
		case DFW_INPUT_CONSUMED: return;
		case DFW_INPUT_DROP: return drop();
		}
	}
	ip = mtod<const uint8_t *>(m);

	rnh *nh = nullptr;
	if (local_hint) {
		if (t == nullptr || iflocal_find(t->rtb_index) == nullptr ||
		    t->rtb_nh_local == nullptr)
			return drop();
		nh = t->rtb_nh_local;
	} else {
		rt *route = nullptr;
		nh = rtb_rt_lookup(t, reinterpret_cast<const uint8_t *>(&key), &route);
		if (nh == nullptr && route == nullptr) {
			// "no route in ip_recv_input!": a table without its default
			// route, or no table at all. A received packet must not stop
			// the system: count it as unroutable.
			ipstat.ips_noroute++;
			return drop();
		}
		if (nh == nullptr) {
			if (probe)
				return drop();
			ip_inqueue_put(&mismatch_Q, m, nullptr);
			return;
		}
		if (route != nullptr && (route->rt_flags & RTF_USE_LIST)) {
			nh = rt_get_final_nexthop(route, 0);
			if (nh == nullptr) {
				ipstat.ips_noroute++;
				return drop();
			}
		}
	}
	if (nh->rnh_kflags & RNHKF_DETACHED) {
		ipstat.ips_nhdeleted++;
		if (hlen == IP_HLEN || t == nullptr || t->rtb_nh_discard == nullptr)
			return drop();
		nh = t->rtb_nh_discard;
	}
	if (options_out != nullptr)
		*options_out = options;
	if (nh_out != nullptr)
		*nh_out = nh;
	if (key_out != nullptr)
		memcpy(key_out, &key, sizeof key);
	if (!rt_pfe_transit_host && m_tag_find(m, MTAG_FROM_PFE, nullptr) != nullptr &&
	    if_nh_is_pfe(nh)) {
		ipstat.ips_pfeloop++;
		return drop();
	}
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	if (probe)
		return drop();
	// RFC 1812 5.3.1: a datagram to this system is received whatever its
	// TTL; only one that would leave it again is refused, once the
	// filters have judged it.
	if (ip_ttl_zero_reject && ipv4_view(ip).ttl() == 0 && (nh->rnh_flags & RNHF_FORWARD)) {
		icmp_error(m, ICMP_TIMXCEED, ICMP_TIMXCEED_INTRANS, 0, 0);
		return;
	}

	ip_inqueue *q = &splnet_Q;
	if (hlen > IP_HLEN)
		q = &option_Q;
	else if ((nh->rnh_flags & RNHF_FORWARD) &&
	    !(ip_recv_all[ipv4_view(ip).protocol()] != 0 && ipv4_view(ip).ttl() <= 1))
		q = &splfwd_Q;
	ip_inqueue_put(q, m, nh);
}

} // namespace kernel
