// Raw IPv6 sockets: input to every matching socket (a copy to each, the
// packet to the last) with the per-socket checksum check, the answer to a
// next header nobody takes, ICMPv6 delivery by type filter, output with
// the header built here and the checksum at the socket's offset, the user
// requests and the options.

#include "netinet6/raw_ip6.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_var.h"
#include "netinet/raw/raw_ip_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_pktopts.h"
#include "netinet6/ip6_var.h"
#include "sys/domain.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/sockbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Each raw block sits on the list ripcb, guarded by ripcbinfo's mutex, and both input paths walk
// that list under it, locking each block in turn to test it. They share the matching, control-data
// and append helpers, which hand a packet to a socket's receive buffer with its headers cut off.
// Sending runs from rip6_send, which settles the destination, into rip6_output, which builds the
// header and takes the block's mutex. Attach creates the block and its ICMPv6 filter, detach
// releases both, and the option handlers change the filter that input reads. The counters in
// rip6stat are updated from all these paths.
struct rip6stat rip6stat;

SYSCTL_DECL(_net_inet6_ip6);
SYSCTL_STRUCT(_net_inet6_ip6, 36, rip6stats, CTLFLAG_RD, &rip6stat, rip6stat, "");

namespace {

constexpr int IP6_HLEN = 40;
constexpr uint8_t PROTO_ICMPV6 = 58, PROTO_NONE = 59;
constexpr int ICMP6_CKSUM_OFFSET = 2;
constexpr int32_t M_ICMP6_MULTICAST = 0x100;

bool
unspecified(const uint8_t *a)
{
	return in6_is_unspecified(a);
}

// Appends n (its upper-layer header at off) with the sender's address to
// the block's socket; takes n and control.
void
append(inpcb *inp, mbuf *n, int off, const sockaddr_in6 *from, mbuf *control)
{
	socket *so = inp->inp_socket;
	m_adj(n, off);
	SOCKBUF_LOCK(&so->so_rcv);
	// A zero return means nothing was queued, so the packet and control data are still owned here
	// and must be freed. On success the buffer owns both, and sorwakeup_locked releases the buffer
	// lock, which is why that path has no unlock.
	if (sbappendaddr_locked(&so->so_rcv, reinterpret_cast<const sockaddr *>(from), n,
		control) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(n);
		m_freem(control);
		rip6stat.rip6s_fullsock++;
		return;
	}
	sorwakeup_locked(so);
}

// Returns null unless the socket asked for control data or timestamps. Null is an ordinary value
// for append, which passes it on.
mbuf *
control_for(inpcb *inp, mbuf *m)
{
	mbuf *control = nullptr;
	if ((inp->inp_flags & INP_CONTROLOPTS) ||
	    (inp->inp_socket->so_options & SO_TIMESTAMP))
		ip6_savecontrol(inp, m, &control);
	return control;
}

// The table the packet arrived in, 0xffff for none.
uint16_t
arrival_table(mbuf *m)
{
	uint32_t ifl = m_pkthdr(m).rcv_ifl_index;
	iff *f = ifl != 0 ? iff_by_index(ifl, AF_INET6_RT) : nullptr;
	rtb *t = f != nullptr ? rt_table_find(AF_INET6_RT, f->iff_rtbindex) : nullptr;
	return t != nullptr ? t->rtb_index : MATCH_ANY_ROUTE_TABLE;
}

// Asks the IPsec policy about one socket. The source address lies at byte 8 of the IPv6 header and
// the destination at byte 24, so the header must still be at the front of the packet.
bool
inbound_ok(inpcb *inp, mbuf *m, uint16_t table)
{
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	return ipsec_is_inbound_pkt_valid(m, inp->inp_socket, ip6 + 8, ip6 + 24,
	    m_pkthdr(m).rcv_ifl_index, table) != 0;
}

// The block's local address is compared with the packet's destination and its foreign address with
// the packet's source. An unspecified address on either side matches anything, so a socket neither
// bound nor connected takes packets between any two hosts.
bool
addresses_match(const inpcb *inp, const uint8_t *ip6)
{
	return (unspecified(in6p_laddr(inp)) || memcmp(in6p_laddr(inp), ip6 + 24, 16) == 0) &&
	    (unspecified(in6p_faddr(inp)) || memcmp(in6p_faddr(inp), ip6 + 8, 16) == 0);
}

// Runs with the list mutex held by the caller. A block without IN6P_HOPOPTS must leave the
// per-protocol counter alone, and clearing the flag keeps one block from being subtracted twice.
// The block's mutex is locked here but not unlocked: in6_pcbdetach is entered with it held and
// disposes of the block, so nothing may touch inp afterwards.
void
detach_locked(socket *so)
{
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		panic("rip6_detach");
	if (inp->inp_flags & IN6P_HOPOPTS) {
		if (ip6_recv_hopopts[inp->inp_ip_p] > 0)
			ip6_recv_hopopts[inp->inp_ip_p]--;
		inp->inp_flags &= ~IN6P_HOPOPTS;
	}
	free(inp->in6p_icmp6filt, M_PCB);
	inp->in6p_icmp6filt = nullptr;
	mtx_lock(&inp->inp_mtx);
	in6_pcbdetach(inp);
}

} // namespace

int
rip6_input(mbuf **mp, int *offp, int proto)
{
	mbuf *m = *mp;
	const int off = *offp;
	rip6stat.rip6s_ipackets++;
	const uint16_t table = arrival_table(m);
	sockaddr_in6 from;
	init_sin6(&from, m);
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *last = nullptr;
	// A match is not served at once but kept in last, still locked, until another match turns up.
	// With matching sockets A, B and C, A gets a copy when B is found, B gets one when C is found,
	// and C gets the packet itself after the loop, so a single match costs no copy.
	for (inpcb *inp = ripcb.first(); inp != nullptr; inp = inpcb_list::next(inp)) {
		mtx_lock(&inp->inp_mtx);
		bool match = (inp->inp_vflag & INP_IPV6) && inp->inp_socket != nullptr &&
		    (inp->inp_ip_p == 0 || inp->inp_ip_p == proto) && addresses_match(inp, ip6) &&
		    match_inp_rtbl_index(AF_INET6_RT, inp, table, MATCH_RTB_LR, 0);
		// Summing the segment with its checksum field included gives zero when it is intact. The
		// check is made per socket, so one packet can raise these counters several times, and a
		// bad sum hides the packet only from sockets that asked for checking.
		if (match && inp->in6p_cksum != -1) {
			rip6stat.rip6s_isum++;
			if (in6_cksum(m, uint8_t(proto), uint32_t(off),
				uint32_t(m_pkthdr(m).len - off)) != 0) {
				rip6stat.rip6s_badsum++;
				match = false;
			}
		}
		if (!match) {
			mtx_unlock(&inp->inp_mtx);
			continue;
		}
		if (last != nullptr) {
			// A policy refusal or a failed copy here costs only this socket its packet; the walk
			// goes on and the return value is unaffected.
			if (inbound_ok(last, m, table))
				if (mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
					append(last, n, off, &from, control_for(last, n));
			mtx_unlock(&last->inp_mtx);
		}
		last = inp;
	}
	if (last != nullptr) {
		mbuf *control = control_for(last, m);
		if (!inbound_ok(last, m, table)) {
			m_freem(m);
			m_freem(control);
			mtx_unlock(&last->inp_mtx);
			*mp = nullptr;
			return IP6_INPUT_DROPPED;
		}
		append(last, m, off, &from, control);
		*mp = nullptr;
		mtx_unlock(&last->inp_mtx);
		return IP6_INPUT_TAKEN;
	}
	rip6stat.rip6s_nosock++;
	if (m->flags & M_ICMP6_MULTICAST)
		rip6stat.rip6s_nosockmcast++;
	if (proto == PROTO_NONE) {
		m_freem(m);
	} else {
		// The parameter problem points at the next-header byte that named the unknown protocol,
		// counted from the start of the IPv6 header. Without extension headers that is byte 6,
		// also the fallback; if one extension header at byte 40 named it, the pointer is 40.
		uint8_t *prev = ip6_get_prevhdr(m, off);
		int pointer = prev != nullptr ? int(prev - mtod<uint8_t *>(m)) : 6;
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_NEXTHEADER, pointer);
	}
	*mp = nullptr;
	// No socket took the packet, so it is taken back out of the delivered count. The test keeps
	// the counter from wrapping below zero.
	if (ip6stat.ip6s_delivered > 0)
		ip6stat.ip6s_delivered--;
	return IP6_INPUT_TAKEN;
}

int
icmp6_rip6_input(mbuf **mp, int off)
{
	mbuf *m = *mp;
	*mp = nullptr;
	if (m == nullptr)
		return IP6_INPUT_TAKEN;
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	uint8_t type = 0;
	m_copydata(m, off, 1, &type);
	// Length, family and address are filled in; the remaining fields stay zero.
	sockaddr_in6 from = {};
	from.sin6_len = sizeof from;
	from.sin6_family = AF_INET6;
	memcpy(from.sin6_addr, ip6 + 8, 16);
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *last = nullptr;
	for (inpcb *inp = ripcb.first(); inp != nullptr; inp = inpcb_list::next(inp)) {
		mtx_lock(&inp->inp_mtx);
		// The protocol must be exactly ICMPv6 here, whereas rip6_input also accepts blocks with
		// protocol 0. The filter looks at the message type: type 135 tests bit 7 of word 4.
		bool match = (inp->inp_vflag & INP_IPV6) && inp->inp_socket != nullptr &&
		    inp->inp_ip_p == PROTO_ICMPV6 && addresses_match(inp, ip6) &&
		    icmp6_filter_passes(static_cast<const icmp6_filter *>(inp->in6p_icmp6filt), type);
		if (!match) {
			mtx_unlock(&inp->inp_mtx);
			continue;
		}
		if (last != nullptr) {
			if (mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
				append(last, n, off, &from, control_for(last, n));
			mtx_unlock(&last->inp_mtx);
		}
		last = inp;
	}
	// An ICMPv6 message nobody wants is dropped without an error message in reply.
	if (last == nullptr) {
		m_freem(m);
		if (ip6stat.ip6s_delivered > 0)
			ip6stat.ip6s_delivered--;
		return IP6_INPUT_TAKEN;
	}
	append(last, m, off, &from, control_for(last, m));
	mtx_unlock(&last->inp_mtx);
	return IP6_INPUT_TAKEN;
}

// The block's mutex is held from here through ip6_output, so addresses, options and flow cannot
// change midway.
int
rip6_output(mbuf *m, socket *so, const uint8_t *dst_sin6, mbuf *control)
{
	inpcb *inp = sotoinpcb(so);
	sockaddr_in6 dst;
	memcpy(&dst, dst_sin6, sizeof dst);
	const int32_t plen = m_pkthdr(m).len;
	const uint32_t flags = (so->so_options & SO_DONTROUTE) ? uint32_t(IPV6_DONTROUTE) : 0u;
	mtx_guard g(&inp->inp_mtx);
	ip6_pktopts opt;
	ip6_pktopts *optp = static_cast<ip6_pktopts *>(inp->in6p_outputopts);
	ip6_pktchoice choice = {};
	choice.want_src = 1;
	choice.skip_src_check = in6_is_multicast(dst.sin6_addr) ? 1 : 0;
	bool have_opt = false;
	// Every exit after this point goes through finish. It works because m is null whenever the
	// packet has been freed or handed on, and because have_opt is set only once opt has been
	// filled.
	auto finish = [&](int error) {
		m_freem(m);
		if (have_opt)
			ip6_clearpktopts(&opt, -1);
		m_freem(control);
		return error;
	};
	// Control data yields options for this one packet, and optp then names them instead of the
	// socket's sticky ones. Privilege comes from the credential stored in the socket, not from the
	// calling thread.
	if (control != nullptr) {
		int priv = so->so_cred != nullptr && so->so_cred->cr_uid == 0 ? 1 : 0;
		if (int e = ip6_setpktopts(control, &opt, optp, priv, 0, inp, &choice))
			return finish(e);
		have_opt = true;
		optp = &opt;
	}
	const bool icmp6 = so->so_proto != nullptr && so->so_proto->pr_protocol == PROTO_ICMPV6;
	int type = -1;
	if (icmp6) {
		// The type is read now because it is needed for the histogram after the packet has been
		// given away. m_pullup frees the chain when it fails, as m_prepend does below, and a
		// message shorter than 8 bytes fails here with ENOBUFS.
		if (m->len < 8 && (m = m_pullup(m, 8)) == nullptr)
			return finish(ENOBUFS);
		type = mtod<const uint8_t *>(m)[0];
	}
	if ((m = m_prepend(m, IP6_HLEN, M_DONTWAIT)) == nullptr)
		return finish(ENOBUFS);
	m_pkthdr(m).len = plen + IP6_HLEN;
	int error = 0;
	const uint8_t *src = choice.src_given ? choice.src
	    : in6_selectsrc(&dst, inp, optp, &error);
	if (src == nullptr)
		return finish(error != 0 ? error : EADDRNOTAVAIL);
	uint8_t *ip6 = mtod<uint8_t *>(m);
	memset(ip6, 0, IP6_HLEN);
	// The block's flow word is in network order. Swapped, its low 28 bits give traffic class and
	// flow label, and the version goes on top: 0x0ab12345 becomes 0x6ab12345.
	be32_put(ip6, (__builtin_bswap32(inp->inp_flow) & 0x0fffffff) | 0x60000000);
	ip6[6] = inp->inp_ip_p;
	memcpy(ip6 + 8, src, 16);
	memcpy(ip6 + 24, dst.sin6_addr, 16);
	uint32_t out_ifl = choice.out_ifl != 0 ? choice.out_ifl
	    : in6_get_dstif(optp, dst.sin6_addr, inp);
	// The hop limit can depend on the outgoing interface, so out_ifl has to be settled first.
	ip6[7] = uint8_t(in6_selecthlim(inp, out_ifl));
	if (ipsec_set_so_in_mbuf(m, so) == 0)
		return finish(ENOMEM);
	// ICMPv6 sockets always get a checksum, at offset 2, whatever the block's own setting; for
	// others -1 means none is filled in.
	int sumoff = icmp6 ? ICMP6_CKSUM_OFFSET : inp->in6p_cksum;
	if (sumoff != -1) {
		// Both checksum bytes must lie inside the payload: with offset 2, a payload of 3 bytes is
		// refused and one of 4 is accepted.
		if (sumoff < 0 || plen < sumoff + 2)
			return finish(EINVAL);
		// The field is part of the summed data, so it must be zero while the sum is taken. The
		// addresses must already be in the header, since the pseudo-header sum covers them.
		const uint8_t zero[2] = {};
		m_copyback(m, IP6_HLEN + sumoff, 2, reinterpret_cast<const char *>(zero));
		uint8_t sum[2];
		be16_put(sum, in6_cksum(m, ip6[6], IP6_HLEN, uint32_t(plen)));
		m_copyback(m, IP6_HLEN + sumoff, 2, reinterpret_cast<const char *>(sum));
	}
	ip6stat.ip6s_rawout++;
	// Traffic classes 0xc0 and above are the network control range; a swapped flow word of
	// 0x0c000000 is the lowest that sets the flag.
	if ((__builtin_bswap32(inp->inp_flow) >> 20 & 0xff) >= 0xc0)
		m->flags |= M_NETCONTROL;
	m_pkthdr(m).rcv_ifl_index = choice.second_ifl;
	m_pkthdr(m).lookup_ifl_index = out_ifl;
	rtb *t;
	// A table chosen for this packet wins over the one looked up from the block.
	if (choice.table_given) {
		t = rt_table_find(AF_INET6_RT, choice.table);
	} else {
		in_pcb_rtb key = in_pcb_rtb_of(inp);
		t = in_rtb_lookup(AF_INET6_RT, &key, out_ifl, 0, null_ifl_idx);
	}
	// ip6_output takes the packet whatever it returns, so m is cleared to keep finish from freeing
	// it again. The options are still in use during the call and are released only afterwards. The
	// counters below rise even when the send fails.
	mbuf *out = m;
	m = nullptr;
	error = ip6_output(out, optp, t, nullptr, flags, inp);
	if (icmp6)
		icmp6stat.icp6s_outhist[type]++;
	else
		rip6stat.rip6s_opackets++;
	return finish(error);
}

namespace {

int
rip6_attach(socket *so, int proto, thread *td)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	if (sotoinpcb(so) != nullptr)
		panic("rip6_attach");
	// Without a thread the socket's own credential decides: only the
	// kernel's callers pass none, and theirs is the kernel's.
	if (td != nullptr) {
		if (int e = suser(td))
			return e;
	} else if (so->so_cred != nullptr) {
		if (int e = suser_cred(so->so_cred, 0))
			return e;
	}
	if (proto < 0 || proto >= 256)
		return EPROTONOSUPPORT;
	if (int e = soreserve(so, rip_sendspace, rip_recvspace))
		return e;
	// The filter is allocated before the block, so a failure of either leaves no half-built block
	// behind. M_NOWAIT is needed because the list mutex is held.
	auto *filt = static_cast<icmp6_filter *>(malloc(sizeof(icmp6_filter), M_PCB, M_NOWAIT));
	if (filt == nullptr)
		return ENOMEM;
	if (int e = in_pcballoc(so, &ripcbinfo, "raw6inp")) {
		free(filt, M_PCB);
		return e;
	}
	inpcb *inp = sotoinpcb(so);
	mtx_guard g(&inp->inp_mtx);
	// INP_IPV6 is what makes the block visible to IPv6 input on the list shared with raw IPv4. The
	// filter starts with all bits set, so every ICMPv6 type passes until the socket narrows it.
	inp->inp_vflag |= INP_IPV6;
	inp->in6p_hops = -1;
	inp->in6p_cksum = -1;
	inp->inp_ip_p = uint8_t(proto);
	memset(filt, 0xff, sizeof *filt);
	inp->in6p_icmp6filt = filt;
	return 0;
}

int
rip6_detach(socket *so)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	detach_locked(so);
	return 0;
}

// Takes no lock itself, because rip6_detach acquires the list mutex; callers must not hold it.
int
rip6_abort(socket *so)
{
	soisdisconnected(so);
	return rip6_detach(so);
}

int
rip6_disconnect(socket *so)
{
	if (!(so->so_state & SS_ISCONNECTED))
		return ENOTCONN;
	// Disconnecting ends in rip6_abort, so the whole block is detached, not just its peer cleared.
	if (inpcb *inp = sotoinpcb(so))
		memset(in6p_faddr(inp), 0, 16);
	return rip6_abort(so);
}

int
rip6_bind(socket *so, sockaddr *nam, thread *)
{
	if (nam == nullptr || nam->sa_len != sizeof(sockaddr_in6))
		return EINVAL;
	if (nam->sa_family != AF_INET6)
		return EADDRNOTAVAIL;
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	mtx_guard g(&inp->inp_mtx);
	// Any address, the system's own or not: output's source checks stand
	// behind it.
	memcpy(in6p_laddr(inp), reinterpret_cast<const uint8_t *>(nam) + 8, 16);
	return 0;
}

// Fixes both ends: the peer is recorded and the selected source becomes the local address. Input
// then matches only packets from that peer to that address. No packet is sent.
int
rip6_connect(socket *so, sockaddr *nam, thread *)
{
	if (nam == nullptr || nam->sa_len != sizeof(sockaddr_in6))
		return EINVAL;
	if (nam->sa_family != AF_INET6)
		return EAFNOSUPPORT;
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	mtx_guard g(&inp->inp_mtx);
	sockaddr_in6 dst;
	memcpy(&dst, nam, sizeof dst);
	int error = 0;
	const uint8_t *src = in6_selectsrc(&dst, inp, nullptr, &error);
	if (src == nullptr)
		return error != 0 ? error : EADDRNOTAVAIL;
	// src points to storage owned elsewhere, so its bytes are copied out before either of the
	// block's addresses is overwritten.
	uint8_t s[16];
	memcpy(s, src, 16);
	memcpy(in6p_faddr(inp), dst.sin6_addr, 16);
	memcpy(in6p_laddr(inp), s, 16);
	soisconnected(so);
	return 0;
}

int
rip6_shutdown(socket *so)
{
	mtx_guard list(&ripcbinfo.ipi_mtx);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	mtx_guard g(&inp->inp_mtx);
	socantsendmore(so);
	return 0;
}

// The list mutex is held across rip6_output, which then locks the block, keeping the
// list-before-block order. Refusals here free packet and control data; after the final call
// rip6_output owns them.
int
rip6_send(socket *so, int, mbuf *m, sockaddr *nam, mbuf *control, thread *)
{
	auto refuse = [&](int error) {
		m_freem(m);
		m_freem(control);
		return error;
	};
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return refuse(EINVAL);
	mtx_guard list(&ripcbinfo.ipi_mtx);
	sockaddr_in6 dst = {};
	// A connected socket sends to its recorded peer and refuses an explicit name; an unconnected
	// one must give a name.
	if (so->so_state & SS_ISCONNECTED) {
		if (nam != nullptr)
			return refuse(EISCONN);
		dst.sin6_len = sizeof dst;
		dst.sin6_family = AF_INET6;
		memcpy(dst.sin6_addr, in6p_faddr(inp), 16);
	} else {
		if (nam == nullptr)
			return refuse(ENOTCONN);
		if (nam->sa_len != sizeof(sockaddr_in6))
			return refuse(EINVAL);
		memcpy(&dst, nam, sizeof dst);
		if (dst.sin6_family == AF_UNSPEC) {
			kern_log(LOG_INFO, "rip6 SEND: address family is unspec. Assume AF_INET6\n");
			dst.sin6_family = AF_INET6;
		} else if (dst.sin6_family != AF_INET6) {
			return refuse(EAFNOSUPPORT);
		}
	}
	return rip6_output(m, so, reinterpret_cast<const uint8_t *>(&dst), control);
}

} // namespace

pr_usrreqs rip6_usrreqs = {
	.__Break = {nullptr, nullptr},
	.pru_abort = rip6_abort,
	.pru_accept = pru_accept_notsupp,
	.pru_attach = rip6_attach,
	.pru_bind = rip6_bind,
	.pru_connect = rip6_connect,
	.pru_connect2 = pru_connect2_notsupp,
	.pru_control = nullptr,
	.pru_detach = rip6_detach,
	.pru_disconnect = rip6_disconnect,
	.pru_listen = pru_listen_notsupp,
	.pru_peeraddr = in6_setpeeraddr,
	.pru_rcvd = pru_rcvd_notsupp,
	.pru_rcvoob = pru_rcvoob_notsupp,
	.pru_send = rip6_send,
	.pru_sense = pru_sense_null,
	.pru_shutdown = rip6_shutdown,
	.pru_sockaddr = in6_setsockaddr,
	.pru_sosend = sosend,
	.pru_soreceive = soreceive,
	.pru_sopoll = sopoll,
	.pru_sosetlabel = in_pcbsosetlabel,
};

int
rip6_ctloutput(socket *so, sockopt *sopt)
{
	// ICMPv6 options are sorted out before the direction test, so icmp6_ctloutput sees every
	// direction. For the IPv6 level, a direction that is neither get nor set succeeds without
	// doing anything.
	if (sopt->sopt_level == PROTO_ICMPV6)
		return icmp6_ctloutput(so, sopt);
	if (sopt->sopt_level != IPV6_OPT_LEVEL)
		return EINVAL;
	if (sopt->sopt_dir != SOPT_GET && sopt->sopt_dir != SOPT_SET)
		return 0;
	constexpr int IPV6_CHECKSUM_OPT = 26;
	if (sopt->sopt_name == IPV6_CHECKSUM_OPT)
		return ip6_raw_ctloutput(so, sopt);
	return ip6_ctloutput(so, sopt);
}

int
icmp6_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt->sopt_level != PROTO_ICMPV6)
		return EINVAL;
	if (sopt->sopt_name != ICMP6_FILTER)
		return ENOPROTOOPT;
	inpcb *inp = so != nullptr ? sotoinpcb(so) : nullptr;
	if (inp == nullptr)
		return EINVAL;
	if (sopt->sopt_dir == SOPT_SET) {
		if (sopt->sopt_valsize != sizeof(icmp6_filter))
			return EMSGSIZE;
		// User memory is copied into a local first, because that copy may fault or sleep and must
		// not run under the block's mutex. Holding the mutex for the memcpy keeps input from
		// seeing a half-written filter.
		icmp6_filter f;
		if (int e = sooptcopyin(sopt, &f, sizeof f, sizeof f))
			return e;
		mtx_guard g(&inp->inp_mtx);
		if (inp->in6p_icmp6filt == nullptr)
			return EINVAL;
		memcpy(inp->in6p_icmp6filt, &f, sizeof f);
		return 0;
	}
	// The reverse of setting: a snapshot is taken under the mutex and copied out after it is
	// released.
	icmp6_filter f;
	{
		mtx_guard g(&inp->inp_mtx);
		if (inp->in6p_icmp6filt == nullptr)
			return EINVAL;
		memcpy(&f, inp->in6p_icmp6filt, sizeof f);
	}
	return sooptcopyout(sopt, &f, sizeof f);
}

} // namespace kernel
