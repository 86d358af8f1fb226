// UDP output over IPv6: the per-packet options of the control data, the
// destination and source, the headers with their mandatory checksum, the
// hop limit of the outgoing interface and the route table to send in.

#include "netinet6/udp6_var.h"

#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_var.h"
#include "netinet/udp/udp_var.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Builds one datagram and passes it to ip6_output. The prepare step settles addresses and port,
// prepends and fills the headers, and picks the outgoing interface and route table; it returns an
// errno and leaves the cleanup to finish. Both lambdas capture m by reference, so m is what tells
// finish whether a packet is still owned here.
constexpr int UDP_HLEN = 8;
constexpr int IP6_HLEN = 40;
constexpr int TCLASS_PRIORITY = 0xc0;

// The datagram's traffic class: the options', else the block's flow word.
int
traffic_class(const inpcb *inp, const ip6_pktopts *opt)
{
	if (opt != nullptr && opt->ip6po_tclass >= 0)
		return opt->ip6po_tclass;
	// The flow word is kept in network order. Swapped to 0x0b800000 it gives class 0xb8, which is
	// below TCLASS_PRIORITY.
	return int(__builtin_bswap32(inp->inp_flow) >> 20 & 0xff);
}

} // namespace

int
udp6_output(inpcb *inp, mbuf *m, sockaddr *addr, mbuf *control, thread *td)
{
	socket *so = inp->inp_socket;
	// Measured before the headers go on: 100 bytes of payload give 108.
	const int32_t ulen = m_pkthdr(m).len + UDP_HLEN;
	const int priv = td != nullptr && suser(td) == 0 ? 1 : 0;
	ip6_pktopts opt;
	ip6_pktopts *optp = static_cast<ip6_pktopts *>(inp->in6p_outputopts);
	ip6_pktchoice choice = {};
	choice.want_src = 1;
	bool have_opt = false;
	// The common exit: it frees the packet if m is still set, the parsed options if there are any,
	// and the control data.
	auto finish = [&](int error) {
		m_freem(m);
		if (have_opt)
			ip6_clearpktopts(&opt, -1);
		m_freem(control);
		return error;
	};
	if (control != nullptr) {
		if (int e = ip6_setpktopts(control, &opt, optp, priv, IPPROTO_UDP, inp, &choice))
			return finish(e);
		have_opt = true;
		// The block's own options were passed in as the base, so from here the parsed set stands
		// in for them.
		optp = &opt;
	}

	// The destination, the source and a local port are settled under the
	// table lock; the packet leaves without it.
	rtb *t = nullptr;
	auto prepare = [&]() -> int {
		uint8_t faddr[16], laddr[16];
		uint16_t fport;
		if (addr != nullptr) {
			sockaddr_in6 sin6;
			memcpy(&sin6, addr, sizeof sin6);
			if (sin6.sin6_port == 0)
				return EADDRNOTAVAIL;
			// A connected socket may not name a destination, not even its own peer.
			if (!in6_is_unspecified(in6p_faddr(inp)))
				return EISCONN;
			if (in6_is_v4mapped(sin6.sin6_addr)) {
				// IPv4 destinations leave through IPv4's send request.
				if ((inp->inp_flags & IN6P_IPV6_V6ONLY) ||
				    !(in6_is_unspecified(in6p_laddr(inp)) || in6_is_v4mapped(in6p_laddr(inp))))
					return EINVAL;
				return EAFNOSUPPORT;
			}
			int error = 0;
			// A source given in the control data wins over source selection.
			const uint8_t *src = choice.src_given ? choice.src
			    : in6_selectsrc(&sin6, inp, optp, &error);
			if (src == nullptr)
				return error != 0 ? error : EADDRNOTAVAIL;
			memcpy(laddr, src, 16);
			// The header takes its source port from inp_lport further down, so an unbound block
			// must get one first.
			if (inp->inp_lport == 0) {
				ucred *cred = td != nullptr ? td->td_ucred : so->so_cred;
				if (int e = in6_pcbsetport(laddr, inp, cred))
					return e;
			}
			memcpy(faddr, sin6.sin6_addr, 16);
			fport = sin6.sin6_port;
		} else {
			if (in6_is_unspecified(in6p_faddr(inp)))
				return ENOTCONN;
			if (in6_is_v4mapped(in6p_faddr(inp))) {
				if (inp->inp_flags & IN6P_IPV6_V6ONLY) {
					kern_log(LOG_INFO,
					    "udp6_output: IPV6_V6ONLY option was set for a connected socket\n");
					return EINVAL;
				}
				return EAFNOSUPPORT;
			}
			memcpy(laddr, in6p_laddr(inp), 16);
			memcpy(faddr, in6p_faddr(inp), 16);
			fport = inp->inp_fport;
		}

		const int front = IP6_HLEN + UDP_HLEN;
		int32_t datalen = m_pkthdr(m).len;
		// Assigning to m matters on failure: it becomes null, and finish does not free a chain
		// that m_prepend has already released.
		if ((m = m_prepend(m, front, M_DONTWAIT)) == nullptr)
			return ENOBUFS;
		m_pkthdr(m).len = datalen + front;
		uint8_t *ip6 = mtod<uint8_t *>(m);
		uint8_t *uh = ip6 + IP6_HLEN;
		// Clearing also zeroes the checksum field, which must be 0 while the sum is computed.
		memset(ip6, 0, size_t(front));
		uint32_t flow = __builtin_bswap32(inp->inp_flow);
		// The top four bits of the flow word are replaced by version 6; traffic class and flow
		// label stay.
		be32_put(ip6, (flow & 0x0fffffff) | 0x60000000);
		// The field has 16 bits, so a length above 65535 is written as 0: 65528 bytes of payload
		// make ulen 65536.
		be16_put(ip6 + 4, uint16_t(ulen <= 0xffff ? ulen : 0));
		ip6[6] = IPPROTO_UDP;
		memcpy(ip6 + 8, laddr, 16);
		memcpy(ip6 + 24, faddr, 16);
		memcpy(uh, &inp->inp_lport, 2);
		memcpy(uh + 2, &fport, 2);
		be16_put(uh + 4, uint16_t(ulen <= 0xffff ? ulen : 0));
		if (ipsec_set_so_in_mbuf(m, so) == 0)
			return ENOMEM;
		uint32_t out_ifl = choice.out_ifl != 0 ? choice.out_ifl : in6_get_dstif(optp, faddr, inp);
		ip6[7] = uint8_t(in6_selecthlim(inp, out_ifl));
		// Ports and length must be in place by now because the sum covers them. The hop limit is
		// outside it.
		uint16_t sum = in6_cksum(m, IPPROTO_UDP, IP6_HLEN, uint32_t(ulen));
		// A computed 0 is sent as 0xffff, its equal in one's complement, because a zero field
		// means no checksum and udp6_input drops such datagrams.
		if (sum == 0)
			sum = 0xffff;
		be16_put(uh + 6, sum);

		udpstat.udps_opackets++;
		if (traffic_class(inp, optp) >= TCLASS_PRIORITY)
			m->flags |= M_NETCONTROL;
		m_pkthdr(m).rcv_ifl_index = choice.second_ifl;
		m_pkthdr(m).lookup_ifl_index = out_ifl;
		// A table named in the control data is used as it is; otherwise the block's own key and
		// the outgoing interface select one.
		if (choice.table_given) {
			t = rt_table_find(AF_INET6_RT, choice.table);
		} else {
			in_pcb_rtb key = in_pcb_rtb_of(inp);
			t = in_rtb_lookup(AF_INET6_RT, &key, out_ifl, 0, 0);
		}
		return 0;
	};
	// The table lock, then the block's; the block's alone while the
	// packet leaves.
	mtx_lock(&udbinfo.ipi_mtx);
	mtx_guard pcb(&inp->inp_mtx);
	int error = prepare();
	mtx_unlock(&udbinfo.ipi_mtx);
	if (error != 0)
		return finish(error);
	// ip6_output takes the packet over, so m is cleared first and finish is left with the options
	// and the control data.
	mbuf *out = m;
	m = nullptr;
	return finish(ip6_output(out, optp, t, nullptr, 0, inp));
}

} // namespace kernel
