// The option processor of received packets: record route, timestamps,
// loose and strict source routes and router alerts, then the packet goes
// to its (possibly new) next hop or is delivered here. Runs in the option
// thread under Giant; the packet is taken on every path.

#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_options.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "sys/libkern.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_view.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/sysctl.h"

namespace kernel {

// Edits the options of a received header in place, one at a time, then hands the packet on.
// ip_dooptions makes the header contiguous, keeps packet, next hop and header pointer in one
// opt_state, and passes it to a handler per option kind, whose step result says whether the packet
// is still there. A source route replaces the next hop in that state, so options after it see the
// new one. The checksum is redone at the end, or before an ICMP error, if a handler wrote to the
// header.
int ip_doopts = 1;
// Needed for every source route that is acted on here; a loose route merely passing through goes
// on without it.
int ip_dosourceroute;
// Decides whether a packet whose source route ends at this host may be delivered.
int ip_acceptsourceroute;
// Indexed by IP protocol. A handler that takes the packet sets the mbuf pointer to null; otherwise
// a nonzero result asks for local delivery.
ip_ra_handler_t ip_recv_ra_pkt[256];

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, process_options, CTLFLAG_RW, &ip_doopts, 0,
    "Enable IP options processing ([LS]SRR, RR, TS)");
SYSCTL_INT(_net_inet_ip, 7, sourceroute, CTLFLAG_RW, &ip_dosourceroute, 0,
    "Enable forwarding source routed IP packets");
SYSCTL_INT(_net_inet_ip, 19, accept_sourceroute, CTLFLAG_RW, &ip_acceptsourceroute, 0,
    "Enable accepting source routed IP packets");

namespace {

// The option marks, before they are shifted into the packet flags.
enum : int32_t { OPT_LSRR = 0x1, OPT_SSRR = 0x2, OPT_RR = 0x4, OPT_TS = 0x8, OPT_RA = 0x10 };

// ipstat's option-processor words (28 to 35).
enum {
	EV_SSRR = 0, EV_LSRR = 1, EV_RR = 2, EV_TS = 3, EV_TSADDR = 4, EV_TSPRESPEC = 5,
	EV_RA = 6, EV_DONE = 7,
};

bool
local_type(const rnh *nh)
{
	// A range test on the kind numbers: a new kind numbered between these two would count as
	// local.
	return nh->rnh_type >= RNH_LOCAL && nh->rnh_type <= RNH_MDISCARD;
}

rtb *
nh_table(const rnh *nh)
{
	if (nh->rnh_iff != nullptr)
		return rt_table_find(AF_INET_RT, nh->rnh_iff->iff_rtbindex);
	return rt_table_find(AF_INET_RT, nh->rnh_table);
}

bool
is_local_addr(rtb *t, const uint8_t *addr)
{
	uint8_t a[4];
	memcpy(a, addr, 4);
	rt *r = ip_rtmatch(IP_MATCH_ELIGIBLE, a, null_ifl_idx, t);
	return r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_LOCAL;
}

// The address a hop through nh writes into a source route: its interface
// address, else the first of its family, else the current destination.
void
hop_address(const rnh *nh, const uint8_t *dst, uint8_t *out)
{
	if (nh->rnh_ifa != nullptr)
		memcpy(out, nh->rnh_ifa->ifa_addr, 4);
	else if (nh->rnh_iff != nullptr && nh->rnh_iff->iff_addrs != nullptr)
		memcpy(out, nh->rnh_iff->iff_addrs->ifa_addr, 4);
	else
		memcpy(out, dst, 4);
}

// The handlers' shared state: ip must point into m, so both change together, and written means the
// header checksum is stale.
struct opt_state {
	mbuf *m;
	rnh *nh;
	uint8_t *ip;
	int32_t marks = 0;
	bool written = false;
	bool sr_seen = false;
};

// Ends processing with an ICMP error about the packet.
void
opt_error(opt_state &s, int type, int code, int pointer)
{
	if (s.written)
		ip_header_cksum(s.ip);
	ipstat.ips_badoptions++;
	// The pointer counts bytes from the start of the IP header: a bad pointer byte in an option
	// right after the fixed header gives 20 + 2 = 22.
	icmp_error(s.m, type, code, uint32_t(pointer), 0, nullptr, 0);
}

// After STEP_ERROR or STEP_TAKEN the packet is gone and the state must not be used.
enum step { STEP_NEXT, STEP_ERROR, STEP_TAKEN };

// A timestamp option's overflow nibble: a 16th overflow is an error.
step
ts_overflow(opt_state &s, uint8_t *o, int at)
{
	if ((o[3] >> 4) == 15) {
		opt_error(s, ICMP_PARAMPROB, 0, at + 3);
		return STEP_ERROR;
	}
	// Adds one to the high nibble and keeps the flags: 0x21 becomes 0x31.
	o[3] = uint8_t(o[3] + 0x10);
	s.written = true;
	return STEP_NEXT;
}

step
do_timestamp(opt_state &s, uint8_t *o, int len, int at)
{
	// Pointers count from 1, so the next slot starts at o + p - 1; 5 is the first value past the
	// four-byte head.
	int p = len >= 3 ? o[2] : 0;
	if (len < 4 || p <= 4) {
		opt_error(s, ICMP_PARAMPROB, 0, at + 2);
		return STEP_ERROR;
	}
	switch (o[3] & 0xf) {
	case IPOPT_TS_TSONLY: {
		if (p - 1 >= len)
			return ts_overflow(s, o, at);
		// Only part of a slot is left. With len 12, pointers 5 and 9 fit, 10 is an error and 13
		// means full.
		if (p + 3 > len) {
			opt_error(s, ICMP_PARAMPROB, 0, at + 2);
			return STEP_ERROR;
		}
		uint32_t now = iptime();
		memcpy(o + p - 1, &now, 4);
		o[2] = uint8_t(p + 4);
		s.written = true;
		ipstat.ips_optevents[EV_TS]++;
		return STEP_NEXT;
	}
	case IPOPT_TS_TSANDADDR: {
		if (p - 1 >= len)
			return ts_overflow(s, o, at);
		if (p - 1 + 8 > len) {
			opt_error(s, ICMP_PARAMPROB, 0, at + 2);
			return STEP_ERROR;
		}
		uint32_t a = in_primary(nh_table(s.nh), s.nh, 0, 0, 0);
		uint32_t now = iptime();
		memcpy(o + p - 1, &a, 4);
		memcpy(o + p + 3, &now, 4);
		o[2] = uint8_t(p + 8);
		s.written = true;
		ipstat.ips_optevents[EV_TSADDR]++;
		return STEP_NEXT;
	}
	case IPOPT_TS_PRESPEC: {
		rtb *t = nh_table(s.nh);
		// Stamps consecutive entries as long as their addresses are local; the first foreign
		// address waits for its own host.
		while (p - 1 < len) {
			if (p - 1 + 8 > len) {
				opt_error(s, ICMP_PARAMPROB, 0, at + 2);
				return STEP_ERROR;
			}
			if (!is_local_addr(t, o + p - 1))
				break;
			uint32_t now = iptime();
			memcpy(o + p + 3, &now, 4);
			p += 8;
			o[2] = uint8_t(p);
			s.written = true;
		}
		ipstat.ips_optevents[EV_TSPRESPEC]++;
		return STEP_NEXT;
	}
	default:
		opt_error(s, ICMP_PARAMPROB, 0, at + 3);
		return STEP_ERROR;
	}
}

step
do_record_route(opt_state &s, uint8_t *o, int len, int at)
{
	if (s.marks & OPT_RR) {
		opt_error(s, ICMP_PARAMPROB, 0, at);
		return STEP_ERROR;
	}
	s.marks |= OPT_RR;
	int p = len >= 3 ? o[2] : 0;
	if (p <= 3) {
		opt_error(s, ICMP_PARAMPROB, 0, at + 2);
		return STEP_ERROR;
	}
	if (p - 1 >= len)	// full: left alone
		return STEP_NEXT;
	if (p - 1 + 4 > len) {
		opt_error(s, ICMP_PARAMPROB, 0, at + 2);
		return STEP_ERROR;
	}
	// An earlier source route may have changed s.nh, so this records the address for the new hop.
	uint32_t a = in_primary(nh_table(s.nh), s.nh, 0, 0, 0);
	memcpy(o + p - 1, &a, 4);
	o[2] = uint8_t(p + 4);
	s.written = true;
	ipstat.ips_optevents[EV_RR]++;
	return STEP_NEXT;
}

step
srcfail(opt_state &s)
{
	opt_error(s, ICMP_UNREACH, ICMP_UNREACH_SRCFAIL, 0);
	return STEP_ERROR;
}

step
do_source_route(opt_state &s, uint8_t *o, int len, int at)
{
	bool strict = o[0] == IPOPT_SSRR;
	uint8_t *dst = s.ip + offsetof(ipv4_wire, dst);
	if (!strict && !local_type(s.nh) && !rnh_is_indr_multirt(s.nh) && !s.sr_seen &&
	    (dst[0] & 0xf0) != 0xe0) {
		// In transit: the route is the destination's business.
		s.marks |= OPT_LSRR;
		s.sr_seen = true;
		return STEP_NEXT;
	}
	// A strict route must list every hop, so a packet that comes here without being addressed here
	// has left its route.
	if (strict && (!ip_dosourceroute || s.nh->rnh_type != RNH_LOCAL))
		return srcfail(s);
	if (s.sr_seen) {
		opt_error(s, ICMP_PARAMPROB, 0, at);
		return STEP_ERROR;
	}
	if (!strict && (!ip_dosourceroute || s.nh->rnh_type != RNH_LOCAL))
		return srcfail(s);
	s.sr_seen = true;
	s.marks |= strict ? OPT_SSRR : OPT_LSRR;
	if (len <= 2) {
		opt_error(s, ICMP_PARAMPROB, 0, at + 1);
		return STEP_ERROR;
	}
	int p = o[2];
	if (p <= 3) {
		opt_error(s, ICMP_PARAMPROB, 0, at + 2);
		return STEP_ERROR;
	}
	rtb *t = nh_table(s.nh);
	// Follows entries while they lead back to this host. With len 11 and pointer 4, a local first
	// entry moves the pointer to 8, a remote second one moves it to 12 and ends the walk with s.nh
	// set to its next hop.
	while (p - 1 + 4 <= len && s.nh->rnh_type == RNH_LOCAL) {
		uint8_t *entry = o + p - 1;
		if ((entry[0] & 0xf0) == 0xe0)
			return srcfail(s);
		// The slot is overwritten before the address becomes the destination, hence the copy.
		uint8_t a[4];
		memcpy(a, entry, 4);
		rt *r = ip_rtmatch(strict ? IP_MATCH_IFROUTE : IP_MATCH_ELIGIBLE, a, null_ifl_idx, t);
		if (r == nullptr || r->rt_nh == nullptr)
			return srcfail(s);
		rnh *next = r->rt_nh;
		if (local_type(next)) {
			if (next->rnh_type != RNH_LOCAL)
				return srcfail(s);
			memcpy(entry, dst, 4);
		} else {
			hop_address(next, dst, entry);
		}
		memcpy(dst, a, 4);
		p += 4;
		o[2] = uint8_t(p);
		s.written = true;
		s.nh = next;
	}
	// Still local after the walk: this host is the final destination.
	if (local_type(s.nh) && !ip_acceptsourceroute)
		return srcfail(s);
	ipstat.ips_optevents[strict ? EV_SSRR : EV_LSRR]++;
	return STEP_NEXT;
}

step
do_router_alert(opt_state &s, const uint8_t *o, int len, int at, int hlen)
{
	if (len != 4) {
		opt_error(s, ICMP_PARAMPROB, 0, at + 1);
		return STEP_ERROR;
	}
	if (o[2] == 0 && o[3] == 0) {
		uint8_t proto = ipv4_view(s.ip).protocol();
		// A protocol with ip_recv_all set is delivered here without asking its handler.
		if (ip_recv_all[proto] != 0) {
			s.marks |= OPT_RA;
		} else if (ip_ra_handler_t h = ip_recv_ra_pkt[proto]; h != nullptr) {
			int here = h(&s.m, hlen);
			if (s.m == nullptr)
				return STEP_TAKEN;
			if (here)
				s.marks |= OPT_RA;
			// The handler may have replaced the mbuf; later options and the checksum read through
			// s.ip.
			s.ip = mtod<uint8_t *>(s.m);
		}
	}
	ipstat.ips_optevents[EV_RA]++;
	return STEP_NEXT;
}

} // namespace

void
ip_dooptions(rnh *nh, mbuf *m, int flags)
{
	// 0 drops the packet; 2, tested once the header is contiguous, answers it with an ICMP filter
	// error.
	if (ip_doopts == 0) {
		m_freem(m);
		return;
	}
	// m_pullup frees the chain when it fails, so returning is enough.
	if (m->len < IP_HLEN && (m = m_pullup(m, IP_HLEN)) == nullptr)
		return;
	int hlen = (mtod<uint8_t *>(m)[0] & 0xf) * 4;
	if (hlen < IP_HLEN || hlen > m_pkthdr(m).len) {
		m_freem(m);
		return;
	}
	if (m->len < hlen && (m = m_pullup(m, hlen)) == nullptr)
		return;
	opt_state s{m, nh, mtod<uint8_t *>(m)};
	if (ip_doopts == 2)
		return opt_error(s, ICMP_UNREACH, ICMP_UNREACH_FILTER, 0);

	int n = hlen - IP_HLEN;
	for (int off = 0; off < n;) {
		// Options may move the packet (a router-alert handler's pull-up).
		uint8_t *opts = s.ip + IP_HLEN;
		int len = ip_opt_len(opts, off, n);
		if (len == 0)
			break;
		int at = IP_HLEN + off;
		if (len < 0)
			return opt_error(s, ICMP_PARAMPROB, 0, at + 1);
		uint8_t *o = opts + off;
		step r = STEP_NEXT;
		switch (o[0]) {
		case IPOPT_RR:
			r = do_record_route(s, o, len, at);
			break;
		case IPOPT_TS:
			if (s.marks & OPT_TS) {
				opt_error(s, ICMP_PARAMPROB, 0, at);
				return;
			}
			s.marks |= OPT_TS;
			r = do_timestamp(s, o, len, at);
			break;
		case IPOPT_LSRR:
		case IPOPT_SSRR:
			r = do_source_route(s, o, len, at);
			break;
		case IPOPT_RA:
			r = do_router_alert(s, o, len, at, hlen);
			break;
		default:
			break;
		}
		if (r != STEP_NEXT)
			return;
		off += len;
	}
	ipstat.ips_optevents[EV_DONE]++;
	if (s.written)
		ip_header_cksum(s.ip);
	m = s.m;
	nh = s.nh;
	m->flags |= s.marks << M_IPOPT_SHIFT;
	local_traffic_output_features(m, nh);
	// A router alert overrides the next hop found so far: the packet goes to the receive next hop
	// of its table.
	if (s.marks & OPT_RA) {
		rtb *t = ip_recv_table(ip_recv_family(m));
		rnh *rcv = t != nullptr ? t->rtb_nh_receive : nullptr;
		if (rcv == nullptr) {
			// No table to deliver through.
			m_freem(m);
			return;
		}
		m_pkthdr(m).rcv_nh_index = rcv->rnh_index;
		(void)ip_input(rcv, m, flags);
		return;
	}
	nh->rnh_packets++;
	nh->rnh_bytes += uint32_t(m_pkthdr(m).len);
	(void)nh->rnh_output(nh, m, flags);
}

} // namespace kernel
