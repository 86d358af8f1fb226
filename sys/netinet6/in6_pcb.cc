// IPv6 control blocks: binding with its conflict tests against IPv6 and
// (for blocks that may carry IPv4) IPv4 holders of the port, ephemeral
// ports from a random start, connecting, disconnecting and release. The
// port ranges and their cursors are IPv4's (net.inet.ip.portrange).

#include "netinet6/in6_pcb.h"

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_rmx.h"
#include "netinet/in_special.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// Moves a control block between unbound, bound and connected, keeping its address fields and its
// place in the lookup tables in step. A bind runs its conflict tests before it writes the block,
// then stores the address, then the port, then hashes the block. A connect picks a source, refuses
// a duplicate connection, binds if no port is held, and rehashes once the foreign end is set. When
// choosing a port or hashing fails, the local address is cleared, because in6_pcbbind accepts only
// a block with neither address nor port. The last functions turn stored or received addresses into
// socket addresses.
constexpr int IPPROTO_TCP_NUM = 6;
constexpr int IPV6_PORT_RESERVED = 1024;
constexpr int IP6_MATCH_IFROUTE_MCAST = 5;

int
sock_family(const socket *so)
{
	// Zero stands for a socket without a protocol or domain, so in reuse_checks two such sockets
	// compare as the same family.
	if (so == nullptr || so->so_proto == nullptr || so->so_proto->pr_domain == nullptr)
		return 0;
	return so->so_proto->pr_domain->dom_family;
}

bool
v6only(const inpcb *inp)
{
	return (inp->inp_flags & IN6P_IPV6_V6ONLY) != 0;
}

// Local in the block's table: a local next hop, or a broadcast or
// multicast one.
bool
is_local6(const inpcb *inp, const uint8_t *addr)
{
	rtb *t = in6_pcb_table(inp);
	if (t == nullptr)
		return false;
	rt *r = ip6_rtmatch(IP6_MATCH_IFROUTE_MCAST, addr, 0, t);
	if (r == nullptr || r->rt_nh == nullptr)
		return false;
	uint8_t type = r->rt_nh->rnh_type;
	return type == RNH_LOCAL || (type >= 11 && type <= 14);
}

int
tw_options(const inpcb *t)
{
	// Without the hook a time-wait block shows no reuse options, so reuse_checks treats it as not
	// sharing its port.
	return in_pcb_tw_so_options != nullptr ? in_pcb_tw_so_options(t) : 0;
}

uid_t
uid_of(const inpcb *t)
{
	const socket *so = t->inp_socket;
	// A block without a socket or credentials counts as uid 0, so to any other user it looks like
	// someone else's.
	return so != nullptr && so->so_cred != nullptr ? so->so_cred->cr_uid : 0;
}

// Another user's block holding the address and port.
int
other_user_checks(inpcb *inp, const uint8_t *addr, uint16_t lport, uint16_t tkey,
    uint8_t lrkey)
{
	socket *so = inp->inp_socket;
	inpcb_info *info = inp->inp_pcbinfo;
	uid_t me = so->so_cred != nullptr ? so->so_cred->cr_uid : 0;
	bool any = in6_is_unspecified(addr);
	// The last argument asks for wildcard matches whatever reuse options the caller set: a bind to
	// ::1 port 8080 also finds another user's unconnected holder of :: port 8080 and is refused.
	inpcb *t = in6_pcblookup_local(info, addr, lport, tkey, lrkey, 1);
	// Time-wait blocks do not count, nor do connected ones when a stream socket binds. Two
	// wildcard binds may also meet if the holder set SO_REUSEPORT. The user is compared last.
	if (t != nullptr && !(t->inp_vflag & INP_TIMEWAIT) &&
	    (so->so_type != SOCK_STREAM || in6_is_unspecified(in6p_faddr(t))) &&
	    !(any && in6_is_unspecified(in6p_laddr(t)) && t->inp_socket != nullptr &&
		(t->inp_socket->so_options & SO_REUSEPORT)) &&
	    uid_of(t) != me)
		return EADDRINUSE;
	// A wildcard bind that is not IPv6-only also claims the port for IPv4, so the IPv4 holders are
	// searched too.
	if (!v6only(inp) && any) {
		inpcb *t4 = in_pcblookup_local(info, 0, lport, tkey, lrkey, 1);
		if (t4 != nullptr && !(t4->inp_vflag & INP_TIMEWAIT) &&
		    (so->so_type != SOCK_STREAM || t4->inp_faddr.ia4 == 0) && uid_of(t4) != me)
			return EADDRINUSE;
	}
	return 0;
}

// The holders of the address and port and their reuse options.
int
reuse_checks(inpcb *inp, const uint8_t *addr, uint16_t lport, int reuse, int wild,
    uint16_t tkey, uint8_t lrkey)
{
	socket *so = inp->inp_socket;
	inpcb_info *info = inp->inp_pcbinfo;
	if (inpcb *t = in6_pcblookup_local(info, addr, lport, tkey, lrkey, wild); t != nullptr) {
		int opts = (t->inp_vflag & INP_TIMEWAIT) ? tw_options(t)
		    : t->inp_socket != nullptr ? t->inp_socket->so_options : 0;
		// With reuse 0 this is true for whatever holder was found. A unicast bind with only
		// SO_REUSEADDR has reuse 0 and wild 0, so it conflicts just with an unconnected holder of
		// exactly the same address. A multicast bind with SO_REUSEADDR has both bits in reuse, so
		// a holder with either option lets it pass.
		if ((opts & reuse) == 0)
			return EADDRINUSE;
	}
	if (v6only(inp) || !in6_is_unspecified(addr))
		return 0;
	inpcb *t = in_pcblookup_local(info, 0, lport, tkey, lrkey, wild);
	if (t == nullptr)
		return 0;
	if (t->inp_vflag & INP_TIMEWAIT) {
		// The families are compared by the INP_IPV6PROTO bit here, not through the socket as for a
		// live holder below.
		if ((tw_options(t) & reuse) == 0 &&
		    (t->inp_laddr.ia4 != 0 ||
			(t->inp_vflag & INP_IPV6PROTO) == (inp->inp_vflag & INP_IPV6PROTO)))
			return EADDRINUSE;
		return 0;
	}
	int opts = t->inp_socket != nullptr ? t->inp_socket->so_options : 0;
	if ((opts & reuse) == 0 &&
	    (t->inp_laddr.ia4 != 0 || sock_family(so) == sock_family(t->inp_socket)))
		return EADDRINUSE;
	return 0;
}

void
reset_local(inpcb *inp)
{
	memset(in6p_laddr(inp), 0, 16);
	inp->inp_lport = 0;
}

int
insert(inpcb *inp, uint16_t lport)
{
	inp->inp_lport = lport;
	// in_pcbinshash is handed only the block, so the port must already be stored. On failure the
	// block goes back to unbound and the caller gets EAGAIN.
	if (in_pcbinshash(inp) != 0) {
		reset_local(inp);
		return EAGAIN;
	}
	return 0;
}

} // namespace

uint32_t
in6_hashword(const uint8_t *addr)
{
	// Copied bytewise, so the address needs no alignment and the word stays in network order. The
	// unspecified address gives 0, the value the lookups pass for the chain of unconnected blocks.
	uint32_t w;
	memcpy(&w, addr + 12, 4);
	return w;
}

rtb *
in6_pcb_table(const inpcb *inp)
{
	in_pcb_rtb key = in_pcb_rtb_of(inp);
	return in_rtb_lookup(AF_INET6_RT, &key, inp->inp_ifl_idx, 0, 0);
}

int
in6_pcbbind(inpcb *inp, sockaddr *nam, ucred *cred)
{
	socket *so = inp->inp_socket;
	// A block is bound once: a port or an address already present refuses the call.
	if (inp->inp_lport != 0 || !in6_is_unspecified(in6p_laddr(inp)))
		return EINVAL;
	int reuse = so->so_options & SO_REUSEPORT;
	// Wildcard matches count as conflicts only when neither reuse option is set; with either one,
	// just an exact holder is looked for.
	int wild = (so->so_options & (SO_REUSEADDR | SO_REUSEPORT)) == 0 ? 1 : 0;
	if (nam == nullptr)
		return in6_pcbsetport(in6p_laddr(inp), inp, cred);
	// The length is checked before 28 bytes are copied out of nam.
	if (nam->sa_len != sizeof(sockaddr_in6))
		return EINVAL;
	sockaddr_in6 sin6;
	memcpy(&sin6, nam, sizeof sin6);
	if (sin6.sin6_family != AF_INET6)
		return EAFNOSUPPORT;
	sin6.sin6_scope_id = 0;
	const uint8_t *addr = sin6.sin6_addr;
	uint16_t lport = sin6.sin6_port;
	bool multicast = in6_is_multicast(addr);
	if (multicast) {
		// Multicast receivers share a group and port when they ask to.
		if (so->so_options & SO_REUSEADDR)
			reuse = SO_REUSEADDR | SO_REUSEPORT;
	} else if (!in6_is_unspecified(addr) && !is_local6(inp, addr)) {
		return EADDRNOTAVAIL;
	}
	if (lport != 0) {
		// The port is in network order and must be swapped before the comparison: port 80 reads as
		// 0x5000 on a little-endian machine and would pass as unreserved.
		if (__builtin_bswap16(lport) < IPV6_PORT_RESERVED &&
		    suser_cred(cred, SUSER_ALLOWJAIL) != 0)
			return EACCES;
		uint16_t tkey = in_pcb_table_key(inp);
		uint8_t lrkey = in_pcb_lr_key(inp);
		// Root's binds and multicast binds skip the test against other users; reuse_checks below
		// still applies to them.
		if (so->so_cred != nullptr && so->so_cred->cr_uid != 0 && !multicast)
			if (int error = other_user_checks(inp, addr, lport, tkey, lrkey))
				return error;
		if (int error = reuse_checks(inp, addr, lport, reuse, wild, tkey, lrkey))
			return error;
	}
	// Written only after the tests, so a refused bind leaves the block as it was. It must also
	// come before in6_pcbsetport, which searches with the address in the block and ignores its own
	// first argument.
	memcpy(in6p_laddr(inp), addr, 16);
	if (lport == 0) {
		if (int error = in6_pcbsetport(in6p_laddr(inp), inp, cred)) {
			memset(in6p_laddr(inp), 0, 16);
			return error;
		}
		return 0;
	}
	return insert(inp, lport);
}

int
in6_pcbsetport(const uint8_t *, inpcb *inp, ucred *cred)
{
	socket *so = inp->inp_socket;
	inpcb_info *info = inp->inp_pcbinfo;
	int wild = (so->so_options & (SO_REUSEADDR | SO_REUSEPORT)) == 0 ? 1 : 0;
	inp->inp_flags |= INP_ANONPORT;
	int first, last;
	uint16_t *cursor;
	if (inp->inp_flags & INP_HIGHPORT) {
		first = ipport_hifirstauto;
		last = ipport_hilastauto;
		cursor = &info->lasthi;
	} else if (inp->inp_flags & INP_LOWPORT) {
		// Low ports need privilege with no flags passed, unlike the reserved-port test in
		// in6_pcbbind, which passes SUSER_ALLOWJAIL.
		if (int error = suser_cred(cred, 0))
			return error;
		first = ipport_lowfirstauto;
		last = ipport_lowlastauto;
		cursor = &info->lastlow;
	} else {
		first = ipport_firstauto;
		last = ipport_lastauto;
		cursor = &info->lastport;
	}
	// A range whose ends are equal is refused; the modulo below would otherwise divide by zero.
	if (first == last) {
		memset(in6p_laddr(inp), 0, 16);
		return EADDRNOTAVAIL;
	}
	uint16_t tkey = in_pcb_table_key(inp);
	uint8_t lrkey = in_pcb_lr_key(inp);
	// One pass from a to b (either way round), leaving the cursor at the
	// free port.
	auto pass = [&](int a, int b) {
		// Both ends are tried, since the end test follows the lookup, and a equal to b gives one
		// try. The cursor is host order and is swapped for the lookup.
		int step = a > b ? -1 : 1;
		for (int c = a;; c += step) {
			*cursor = uint16_t(c);
			if (in6_pcblookup_local(info, in6p_laddr(inp), __builtin_bswap16(uint16_t(c)), tkey,
				lrkey, wild) == nullptr)
				return true;
			if (c == b)
				return false;
		}
	};
	const int remembered = first;
	bool found;
	if (first > last) {
		// For a range running down from 1023 to 600 the remainder is 0 to 422, so the start lies
		// between 1023 and 601. The first pass walks down to 600, the second from the start back
		// up to 1023.
		int start = first - int(arc4random() % uint32_t(first - last));
		found = pass(start, last) || pass(start, remembered);
	} else {
		// For 1024 to 5000 the start lies between 1024 and 4999. From 3000, the first pass tries
		// 3000 to 5000 and the second goes over the range from 1024.
		int start = first + int(arc4random() % uint32_t(last - first));
		found = pass(start, last) || pass(remembered, last);
	}
	if (!found) {
		memset(in6p_laddr(inp), 0, 16);
		return EADDRNOTAVAIL;
	}
	return insert(inp, __builtin_bswap16(*cursor));
}

int
in6_pcbladdr(inpcb *inp, sockaddr *nam, const uint8_t **plocal)
{
	if (nam == nullptr || nam->sa_len != sizeof(sockaddr_in6))
		return EINVAL;
	sockaddr_in6 sin6;
	memcpy(&sin6, nam, sizeof sin6);
	if (sin6.sin6_family != AF_INET6)
		return EAFNOSUPPORT;
	if (sin6.sin6_port == 0)
		return EADDRNOTAVAIL;
	socket *so = inp->inp_socket;
	if (rt *r = inp->inp_rt; r != nullptr) {
		// A cached route serves only destinations under its prefix: one for 2001:db8:1::/48 is
		// kept for 2001:db8:1::5 and given up for 2001:db8:2::5. The length is capped at the 128
		// bits of an address.
		bool other = !in6_same_prefix(r->rt_key, sin6.sin6_addr, r->rt_plen > 128 ? 128
											  : r->rt_plen);
		if (other || (so->so_options & SO_DONTROUTE))
			in_rtfree(inp, 0);
	}
	const socket *s = inp->inp_socket;
	bool tcp = s != nullptr && s->so_proto != nullptr && s->so_proto->pr_protocol == IPPROTO_TCP_NUM;
	// TCP must have a route before a source is chosen and fails with EHOSTUNREACH without one;
	// other protocols go straight to source selection.
	if (tcp && inp->inp_rt == nullptr) {
		rtb *t = in6_pcb_table(inp);
		rt *r = t != nullptr ? in_rtlookup(inp, sin6.sin6_addr, t) : nullptr;
		if (r == nullptr)
			return EHOSTUNREACH;
		inp->inp_rt = r;
	}
	int error = 0;
	const uint8_t *src = in6_selectsrc(&sin6, inp, nullptr, &error);
	if (src == nullptr)
		return error != 0 ? error : EADDRNOTAVAIL;
	*plocal = src;
	return 0;
}

int
in6_pcbconnect(inpcb *inp, sockaddr *nam, ucred *cred)
{
	const uint8_t *plocal = nullptr;
	if (int error = in6_pcbladdr(inp, nam, &plocal))
		return error;
	uint8_t src[16];
	// Copied at once, because the pointer leads to storage this function does not own and the
	// steps below write the block's own address.
	memcpy(src, plocal, 16);
	sockaddr_in6 sin6;
	memcpy(&sin6, nam, sizeof sin6);
	const uint8_t *laddr = in6_is_unspecified(in6p_laddr(inp)) ? src : in6p_laddr(inp);
	// The final 0 turns off wildcard matching, so only a block with this same pair of addresses
	// and ports is a duplicate.
	if (in6_pcblookup_hash(inp->inp_pcbinfo, sin6.sin6_addr, sin6.sin6_port, laddr,
		inp->inp_lport, in_pcb_table_key(inp), 0) != nullptr)
		return EADDRINUSE;
	if (in6_is_unspecified(in6p_laddr(inp))) {
		// The implicit bind must run while the local address is still unspecified, as in6_pcbbind
		// refuses a block that has one. The chosen source is therefore stored after it.
		if (inp->inp_lport == 0)
			if (int error = in6_pcbbind(inp, nullptr, cred))
				return error;
		memcpy(in6p_laddr(inp), src, 16);
	}
	memcpy(in6p_faddr(inp), sin6.sin6_addr, 16);
	inp->inp_fport = sin6.sin6_port;
	// Only the 20 label bits are replaced, the upper 12 stay: 0x60012345 in host order becomes
	// 0x60000000. Without IN6P_AUTOFLOWLABEL the label is left zero.
	inp->inp_flow &= ~__builtin_bswap32(IPV6_FLOWLABEL_MASK_H);
	if (inp->inp_flags & IN6P_AUTOFLOWLABEL)
		inp->inp_flow |= __builtin_bswap32(ip6_randomflowlabel() & IPV6_FLOWLABEL_MASK_H);
	// The hash chain depends on the foreign address and both ports, so the block moves only after
	// they are set.
	in_pcbrehash(inp);
	return 0;
}

void
in6_pcbdisconnect(inpcb *inp)
{
	in_rtfree(inp, 0);
	// The local address and port stay, so the block is still bound afterwards.
	memset(in6p_faddr(inp), 0, 16);
	inp->inp_fport = 0;
	inp->inp_flow &= ~__builtin_bswap32(IPV6_FLOWLABEL_MASK_H);
	in_pcbrehash(inp);
	// With no descriptor left on the socket the block is released here, so a caller must not go on
	// using inp in that case.
	if (inp->inp_socket != nullptr && (inp->inp_socket->so_state & SS_NOFDREF))
		in6_pcbdetach(inp);
}

void
in6_pcbdetach(inpcb *inp)
{
	// The IPv6 options go first, while the block is still held; in_pcbdetach gives the block up.
	ip6_freepcbopts(static_cast<ip6_pktopts *>(inp->in6p_outputopts));
	inp->in6p_outputopts = nullptr;
	ip6_freemoptions(inp->in6p_moptions);
	inp->in6p_moptions = nullptr;
	// The rest (the IPv4 options, the route, the lists and the socket) is
	// the common release.
	in_pcbdetach(inp);
}

sockaddr *
in6_sockaddr(uint16_t port, const uint8_t *addr)
{
	// May sleep, so no mutex may be held. The caller owns the result and frees it as M_SONAME;
	// flow information and scope are zero.
	auto *sin6 = static_cast<sockaddr_in6 *>(malloc(sizeof(sockaddr_in6), M_SONAME,
	    M_WAITOK | M_ZERO));
	sin6->sin6_len = sizeof(sockaddr_in6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = port;
	memcpy(sin6->sin6_addr, addr, 16);
	return reinterpret_cast<sockaddr *>(sin6);
}

sockaddr *
in6_v4mapsin6_sockaddr(uint16_t port, const uint32_t *addr4)
{
	uint8_t a[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
	memcpy(a + 12, addr4, 4);
	return in6_sockaddr(port, a);
}

namespace {

int
address_of6(socket *so, sockaddr **nam, bool peer)
{
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	uint8_t addr[16];
	uint16_t port;
	{
		// Port and address are read under one hold of the lock, so they belong to the same state
		// of the block.
		mtx_guard g(&inp->inp_mtx);
		port = peer ? inp->inp_fport : inp->inp_lport;
		memcpy(addr, peer ? in6p_faddr(inp) : in6p_laddr(inp), 16);
	}
	// The waiting allocation happens with no lock held.
	*nam = in6_sockaddr(port, addr);
	return 0;
}

int
mapped_of(socket *so, sockaddr **nam, bool peer)
{
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	// Only a block with the IPv4 bit alone is reported as mapped; one with both bits takes the
	// IPv6 path.
	if ((inp->inp_vflag & (INP_IPV4 | INP_IPV6)) != INP_IPV4)
		return address_of6(so, nam, peer);
	inpcb_info *info = inp->inp_pcbinfo;
	int error = peer ? in_setpeeraddr(so, nam, info) : in_setsockaddr(so, nam, info);
	if (error == 0)
		in6_sin_2_v4mapsin6_in_sock(reinterpret_cast<uint8_t **>(nam));
	return error;
}

} // namespace

int in6_setsockaddr(socket *so, sockaddr **nam) { return address_of6(so, nam, false); }
int in6_setpeeraddr(socket *so, sockaddr **nam) { return address_of6(so, nam, true); }
int in6_mapped_sockaddr(socket *so, sockaddr **nam) { return mapped_of(so, nam, false); }
int in6_mapped_peeraddr(socket *so, sockaddr **nam) { return mapped_of(so, nam, true); }

void
init_sin6(sockaddr_in6 *sin6, const mbuf *cm)
{
	// The packet is only read.
	auto *m = const_cast<mbuf *>(cm);
	*sin6 = sockaddr_in6{};
	sin6->sin6_len = sizeof *sin6;
	sin6->sin6_family = AF_INET6;
	// The source address sits 8 bytes into the IPv6 header, so the first mbuf must hold at least
	// 24 contiguous bytes of it. The port stays 0.
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	memcpy(sin6->sin6_addr, ip6 + 8, 16);
	const uint8_t *a = sin6->sin6_addr;
	// The low four bits of a multicast address's second byte are its scope, and 2 is link-local:
	// ff02::1 qualifies, ff05::1 does not.
	bool scoped = in6_is_linklocal(a) || (a[0] == 0xff && (a[1] & 0x0f) == 2);
	uint32_t rcv = m_pkthdr(m).rcv_ifl_index;
	if (rcv != 0 && scoped)
		sin6->sin6_scope_id = rcv;
}

} // namespace kernel
