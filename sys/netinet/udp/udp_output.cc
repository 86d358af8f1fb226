// UDP output: the send parameters of the control data, the route table,
// the whole IPv4 header built here, the source address chosen for the
// route, the checksum, and the hand-off to IPv4 output or, under the
// sender's own label stack, to the label layer.

#include "netinet/udp/udp_var.h"
#include "netinet/ip/ip_view.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

// Turns one payload into a complete IPv4 datagram and passes it down. Control data, route table
// and header space are settled with no lock held; the locks then cover the choice of addresses,
// ports and route. The table lock, when needed, is taken before the block's and dropped before the
// hand-off, while the block's stays held through it. Until the hand-off each error leaves through
// fail, which also frees the packet; afterwards the lower layer owns the packet and only release
// runs.
constexpr int UDP_HLEN = 8;
constexpr int IP_MAXOPTLEN = 40;
constexpr int IP_MAXPACKET = 65535;
constexpr uint16_t IP_DF = 0x4000;

bool
is_bmcast(uint32_t a)
{
	// Reading the first byte in memory works on any host, as the address is in network order.
	// First bytes 224 to 239 match; a subnet's own broadcast address does not.
	const auto *b = reinterpret_cast<const uint8_t *>(&a);
	return (b[0] & 0xf0) == 0xe0 || a == 0xffffffffu;
}

uint32_t
table_address(const rtb *t)
{
	auto *aux = static_cast<const in_rtb_aux *>(t->rtb_afdata);
	uint32_t a = 0;
	if (aux != nullptr)
		memcpy(&a, aux->sin_addr, 4);
	return a;
}

// The unit a broadcast or multicast goes out of when the sender named
// none: the designated family of its logical router's default table, or
// of logical router 0's.
uint32_t
default_bmcast_unit(const inpcb *inp)
{
	uint8_t lr = in_pcb_lr_key(inp);
	rtb *d = lr != LOGICAL_ROUTER_ID_UNSPEC ? lr_get_default_rtb(lr, AF_INET_RT) : nullptr;
	if (d == nullptr || d->rtb_primary_iff == nullptr)
		d = lr_get_default_rtb(0, AF_INET_RT);
	if (d == nullptr || d->rtb_primary_iff == nullptr || d->rtb_primary_iff->iff_ifl == nullptr)
		return 0;
	return d->rtb_primary_iff->iff_ifl->ifl_index;
}

bool
nh_is_bmcast(const rnh *nh)
{
	// The range test relies on the multicast kinds lying together from RNH_MULTIRT to
	// RNH_MDISCARD.
	return nh != nullptr && ((nh->rnh_type >= RNH_MULTIRT && nh->rnh_type <= RNH_MDISCARD) ||
	    rnh_is_indr_multirt(nh));
}

// The option record {u16 length, u16 source-route offset, bytes}: its
// bytes and length, or false when the record is malformed.
bool
option_bytes(mbuf *rec, const uint8_t **bytes, int *len, int *srr)
{
	*bytes = nullptr;
	*len = *srr = 0;
	if (rec == nullptr)
		return true;
	if (rec->len < 4)
		return false;
	uint16_t l, o;
	memcpy(&l, rec->data, 2);
	memcpy(&o, rec->data + 2, 2);
	// The length must be a multiple of 4 because the IP header counts words, and a source-route
	// offset must leave room for a whole address: with length 12, offset 8 passes and 9 fails.
	// Offset 0 means no source route.
	if (l > IP_MAXOPTLEN || (l & 3) != 0 || int(l) + 4 > rec->len ||
	    (o != 0 && int(o) + 4 > l))
		return false;
	*bytes = mtod<const uint8_t *>(rec) + 4;
	*len = l;
	*srr = o;
	return true;
}

} // namespace

int
udp_output(inpcb *inp, mbuf *m, sockaddr *addr, mbuf *control, thread *td)
{
	socket *so = inp->inp_socket;
	uint16_t tindex = 0;
	uint32_t ifl = inp->inp_ifl_idx, rcvidx = null_ifl_idx;
	int src_given = 0, nh_given = 0;
	uint32_t csrc = 0, nh_addr = 0;
	mbuf *copts = nullptr;
	const uint8_t *labels = nullptr;
	uint8_t cttl = 0;
	bool table_locked = false, pcb_locked = false;
	// The flags tell which locks are held, so this works from any step. The option bytes point
	// into copts, which therefore has to live until they are copied.
	auto release = [&]() {
		if (pcb_locked)
			mtx_unlock(&inp->inp_mtx);
		if (table_locked)
			mtx_unlock(&udbinfo.ipi_mtx);
		m_freem(control);
		m_freem(copts);
	};
	auto fail = [&](int e) {
		release();
		m_freem(m);
		return e;
	};

	if (control != nullptr) {
		int e = ip_parsecontrol(control, &tindex, &ifl, &rcvidx, 0, &src_given, &csrc,
		    &nh_given, &nh_addr, &copts, &labels, inp, &cttl);
		if (e == 0)
			e = parse_cmsg_to_mtag(control, m, labels, so->so_options);
		if (e != 0)
			return fail(e);
	}
	in_pcb_rtb pr = in_pcb_rtb_of(inp);
	rtb *table = tindex != 0 ? rt_table_find(AF_INET_RT, tindex) :
	    in_rtb_lookup(AF_INET_RT, &pr, ifl, 0, null_ifl_idx);

	const uint8_t *opt;
	int optlen, srr;
	// Options from the control data replace the socket's own for this datagram; the two are not
	// merged.
	if (!option_bytes(copts != nullptr ? copts : inp->inp_options, &opt, &optlen, &srr))
		return fail(EINVAL);
	int hlen = IP_HLEN + optlen;
	int ulen = m_pkthdr(m).len + UDP_HLEN;
	// The total must fit the 16-bit length field, which also keeps the casts below exact. With a
	// 20-byte IP header the largest payload is 65507.
	if (ulen + hlen > IP_MAXPACKET)
		return fail(EMSGSIZE);
	int front = hlen + UDP_HLEN;
	if (m_leadingspace(m) >= front && m_writable(m)) {
		m->data -= front;
		m->len += front;
	} else {
		int32_t len = m_pkthdr(m).len;
		if ((m = m_prepend(m, front, M_DONTWAIT)) == nullptr)
			return fail(ENOBUFS);
		// The length from before the prepend is put back so that front is added once on either
		// branch: 100 bytes of payload without options end at 128.
		m_pkthdr(m).len = len;
	}
	m_pkthdr(m).len += front;
	uint8_t *ip = mtod<uint8_t *>(m);
	uint8_t *uh = ip + hlen;
	// The UDP checksum field must be zero while the sum is computed, and stays zero, meaning none,
	// when udpcksum is off.
	memset(ip, 0, size_t(front));
	ip[0] = uint8_t(0x40 | (hlen >> 2));
	ip[1] = inp->inp_ip_tos;
	be16_put(ip + 2, uint16_t(ulen + hlen));
	if (inp->inp_flags & INP_DONTFRAG)
		be16_put(ip + 6, IP_DF);
	ip[9] = IPPROTO_UDP;
	be16_put(uh + 4, uint16_t(ulen));

	// This has to be decided before the block is locked, since the table lock comes first. An
	// automatic bind happens only with addr given, so in_pcbbind runs with both locks.
	if ((src_given && csrc != 0) || addr != nullptr) {
		mtx_lock(&udbinfo.ipi_mtx);
		table_locked = true;
	}
	mtx_lock(&inp->inp_mtx);
	pcb_locked = true;

	bool dontroute = (so->so_options & SO_DONTROUTE) != 0;
	uint32_t faddr;
	uint16_t fport;
	bool bmcast;
	if (addr == nullptr) {
		if (inp->inp_faddr.ia4 == 0)
			return fail(ENOTCONN);
		faddr = inp->inp_faddr.ia4;
		fport = inp->inp_fport;
	} else {
		if (inp->inp_faddr.ia4 != 0)
			return fail(EISCONN);
		if (addr->sa_family != AF_INET)
			return fail(EAFNOSUPPORT);
		if (addr->sa_len < 8)
			return fail(EINVAL);
		memcpy(&fport, addr->sa_data, 2);
		memcpy(&faddr, addr->sa_data + 2, 4);
		ucred *cred = td != nullptr ? td->td_ucred : so->so_cred;
		// The jail may rewrite the destination, so this precedes the zero test and is_bmcast.
		if (cred != nullptr && jailed(cred))
			prison_remote_ip(cred, 0, &faddr);
		if (fport == 0 || faddr == 0)
			return fail(EADDRNOTAVAIL);
		if (inp->inp_lport == 0) {
			int e = in_pcbbind(inp, nullptr, cred);
			if (e != 0)
				return fail(e);
		}
	}
	bmcast = is_bmcast(faddr);

	rt *route = nullptr;
	rnh *nh = nullptr;	// the unicast route's final next hop
	// A bound address wins over one from the control data, which in turn wins over any choice by
	// unit or route.
	uint32_t laddr = inp->inp_laddr.ia4;
	if (laddr == 0 && src_given && csrc != 0) {
		laddr = csrc;
	} else if (laddr == 0 && bmcast) {
		if (inp->inp_mcast_addr != 0 && ifl == inp->inp_ifl_idx) {
			laddr = inp->inp_mcast_addr;
		} else {
			uint32_t unit = ifl != 0 ? ifl : default_bmcast_unit(inp);
			if (unit == 0)
				return fail(EHOSTUNREACH);
			laddr = in_primary(table, nullptr, unit, null_ifl_idx, 1);
		}
	} else if (laddr == 0) {
		bool direct = dontroute;
		// With SO_DONTROUTE and a given next hop, the route is looked up for that hop, not the
		// destination. With SO_DONTROUTE and only a unit, no lookup is made, nh stays null and the
		// unit alone selects the source.
		if (dontroute && nh_given) {
			route = in_src_rtlookup(IP_MATCH_IFROUTE_MCAST,
			    reinterpret_cast<const uint8_t *>(&nh_addr), ifl, table, 0);
			if (route == nullptr)
				return fail(EHOSTUNREACH);
			nh = rt_get_final_nexthop(route, 0);
		} else if (!(dontroute && ifl != 0)) {
			route = in_src_rtlookup(dontroute ? IP_MATCH_IFROUTE_MCAST : IP_MATCH_ELIGIBLE,
			    reinterpret_cast<const uint8_t *>(&faddr), ifl, table, 0);
			if (route == nullptr)
				return fail(EHOSTUNREACH);
			nh = rt_get_final_nexthop(route, 0);
		}
		if (so->so_options & SO_SRCADDR_RTB) {
			if (table == nullptr)
				return fail(EOPNOTSUPP);
			laddr = table_address(table);
		} else {
			laddr = in_primary(table, nh, ifl, null_ifl_idx, direct ? 1 : 0);
		}
		// A unicast destination can still resolve to a multicast next hop, and then takes the
		// multicast TTL below.
		if (nh_is_bmcast(nh))
			bmcast = true;
	}
	if (laddr == 0)
		return fail(EADDRNOTAVAIL);

	ip[8] = cttl != 0 ? cttl : bmcast ? inp->inp_ip_mttl : inp->inp_ip_ttl;
	memcpy(ip + 12, &laddr, 4);
	memcpy(ip + 16, &faddr, 4);
	memcpy(uh, &inp->inp_lport, 2);
	memcpy(uh + 2, &fport, 2);
	if (udpcksum) {
		uint16_t sum = udp_cksum(m, hlen, ulen, laddr, faddr);
		// Zero on the wire means no checksum, so a computed zero goes out as 0xffff, its equal in
		// ones' complement.
		if (sum == 0)
			sum = 0xffff;
		memcpy(uh + 6, &sum, 2);
	}
	bool srcrouted = false;
	if (optlen > 0) {
		memcpy(ip + IP_HLEN, opt, size_t(optlen));
		// The first hop moves into the destination field and the final address takes its slot in
		// the option. The checksum above was made with the final address, so the swap must come
		// after it.
		if (srr != 0) {
			uint8_t tmp[4];
			memcpy(tmp, ip + IP_HLEN + srr, 4);
			memcpy(ip + IP_HLEN + srr, ip + 16, 4);
			memcpy(ip + 16, tmp, 4);
			srcrouted = true;
		}
	}

	udpstat.udps_opackets++;
	if (inp->inp_ip_tos >= 0xc0)
		m->flags |= M_NETCONTROL;
	m_pkthdr(m).rcv_ifl_index = rcvidx;
	m_pkthdr(m).lookup_ifl_index = ifl;
	if (ipsec_set_so_in_mbuf(m, so) == 0)
		return fail(ENOMEM);
	// No route was looked up if the source was bound, given or chosen for a multicast, so the
	// given next hop is resolved here. A source-routed packet goes to ip_output without a route.
	if (dontroute && nh_given && route == nullptr && !srcrouted) {
		route = in_src_rtlookup(IP_MATCH_IFROUTE_MCAST,
		    reinterpret_cast<const uint8_t *>(&nh_addr), ifl, table, 0);
		if (route == nullptr)
			return fail(EHOSTUNREACH);
	}
	if (table_locked) {
		mtx_unlock(&udbinfo.ipi_mtx);
		table_locked = false;
	}
	if (labels != nullptr) {
		if (nh == nullptr && route != nullptr)
			nh = rt_get_final_nexthop(route, 1);
		int error = ip_label_output(m, table, nh, dontroute ? uint32_t(IP_ROUTETOIF) : 0u,
		    ifl, nh_given != 0, labels);
		release();
		return error;
	}
	// The broadcast permission is not asked of IPv4 output: its 0x20 is
	// the raw-output mark.
	int error = ip_output(m, table, srcrouted ? nullptr : route,
	    dontroute ? uint32_t(IP_ROUTETOIF) : 0u, inp);
	release();
	return error;
}

} // namespace kernel
