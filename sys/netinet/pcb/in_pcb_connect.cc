// Connecting a block: the foreign address and port, the source address
// from the block's route table, and a local port when it has none.

#include "netinet/pcb/in_pcb.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rmx.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// Connects in two stages: in_pcbconnect_setup works out both endpoints in the caller's variables,
// then in_pcbconnect stores them and moves the block to its new chain. The setup goes from route
// to source address to duplicate test to local port, because each step uses what the one before it
// found. Addresses and ports in the block stay unchanged until the setup succeeds, but the cached
// route may already have been dropped or replaced by then.
constexpr int IPPROTO_TCP_NUM = 6;

bool
is_tcp(const inpcb *inp)
{
	const socket *so = inp->inp_socket;
	return so != nullptr && so->so_proto != nullptr && so->so_proto->pr_protocol == IPPROTO_TCP_NUM;
}

// The source address of a connect without a local address; 0 for none.
// The route used, when any, is the cached one or a fresh source lookup.
int
source_address(inpcb *inp, uint32_t faddr, uint32_t *out)
{
	socket *so = inp->inp_socket;
	int dontroute = so->so_options & SO_DONTROUTE;
	const auto *fa = reinterpret_cast<const uint8_t *>(&faddr);
	bool bcast = (fa[0] >= 224 && fa[0] <= 239) || faddr == 0xffffffffu;
	in_pcb_rtb key = in_pcb_rtb_of(inp);
	rtb *t = in_rtb_lookup(AF_INET, &key, 0, 0, 0);
	// Without a table of its own, the block takes the designated unit from router 0's default
	// table.
	rtb *desig_of = t != nullptr ? t : lr_get_default_rtb(0, AF_INET);
	iff *desig = desig_of != nullptr ? desig_of->rtb_primary_iff : nullptr;
	rt *route = nullptr;
	if (!bcast) {
		if (so->so_options & SO_SRCADDR_RTB) {
			if (t == nullptr)
				return EOPNOTSUPP;
			// A table without an address leaves 0 here, which connect_setup turns into
			// EADDRNOTAVAIL.
			uint32_t own = 0;
			if (t->rtb_ifa != nullptr)
				memcpy(&own, t->rtb_ifa->ifa_addr, sizeof own);
			*out = own;
			return 0;
		}
		// For TCP the route was cached by connect_setup just before; the fresh lookup serves
		// blocks that carry none.
		route = inp->inp_rt;
		if (route == nullptr && t != nullptr)
			route = in_src_rtlookup(dontroute ? 5 : 1, fa, inp->inp_ifl_idx, t, 0);
	} else if (inp->inp_ifl_idx == 0 && desig != nullptr && desig->iff_ifl != nullptr) {
		// Broadcast and multicast leave through the table's designated unit.
		inp->inp_ifl_idx = desig->iff_ifl->ifl_index;
	}
	// Broadcast and multicast arrive here without a next hop, so their source can depend only on
	// the table and the interface index, possibly set just above.
	rnh *nh = route != nullptr ? rt_get_final_nexthop(route, 0) : nullptr;
	*out = in_primary(t, nh, inp->inp_ifl_idx, 0, dontroute);
	return 0;
}

} // namespace

namespace {

int
connect_setup(inpcb *inp, sockaddr *nam, uint32_t *laddrp, uint16_t *lportp,
    uint32_t *faddrp, uint16_t *fportp, inpcb **conflict, ucred *cred)
{
	if (nam == nullptr || nam->sa_len != sizeof(sockaddr_in))
		return EINVAL;
	sockaddr_in sin;
	memcpy(&sin, nam, sizeof sin);
	if (sin.sin_family != AF_INET)
		return EAFNOSUPPORT;
	if (sin.sin_port == 0)
		return EADDRNOTAVAIL;
	socket *so = inp->inp_socket;
	uint32_t laddr = *laddrp, faddr = sin.sin_addr;
	uint16_t lport = *lportp, fport = sin.sin_port;
	// A jailed socket without an address is first bound to the jail's address, which also picks a
	// port, so the later source and port steps find nothing left to do. prison_getip returns host
	// order, hence the swap.
	if (laddr == 0 && cred != nullptr && jailed(cred)) {
		sockaddr_in jail_sin = {};
		jail_sin.sin_len = sizeof jail_sin;
		jail_sin.sin_family = AF_INET;
		jail_sin.sin_addr = __builtin_bswap32(prison_getip(cred));
		if (int error = in_pcbbind_setup(inp, reinterpret_cast<sockaddr *>(&jail_sin), &laddr,
			&lport, cred))
			return error;
	}
	if (rt *r = inp->inp_rt; r != nullptr) {
		bool other = r->rt_type >= RT_CLONE && memcmp(r->rt_key, &faddr, 4) != 0;
		if (other || (so->so_options & SO_DONTROUTE))
			in_rtfree(inp, 0);
	}
	// TCP needs a route to the peer and fails before any port is chosen; other protocols go on
	// without one.
	if (is_tcp(inp) && inp->inp_rt == nullptr) {
		in_pcb_rtb key = in_pcb_rtb_of(inp);
		rtb *t = in_rtb_lookup(AF_INET, &key, inp->inp_ifl_idx, 0, 0);
		rt *r = t != nullptr ? in_rtlookup(inp, reinterpret_cast<const uint8_t *>(&faddr), t)
				     : nullptr;
		if (r == nullptr)
			return EHOSTUNREACH;
		inp->inp_rt = r;
	}
	if (laddr == 0) {
		if (int error = source_address(inp, faddr, &laddr))
			return error;
		if (laddr == 0) {
			in_rtfree(inp, 0);
			return EADDRNOTAVAIL;
		}
	}
	// Looks for a block that already has this exact pair of endpoints, without wildcard matching.
	// The source address must be settled first, as it is part of the key.
	if (inpcb *o = in_pcblookup_hash(inp->inp_pcbinfo, faddr, fport, laddr, lport,
		in_pcb_table_key(inp), 0);
	    o != nullptr) {
		if (conflict != nullptr)
			*conflict = o;
		return EADDRINUSE;
	}
	// Left to the end so that a connect refused earlier does not use up an ephemeral port.
	if (lport == 0)
		if (int error = in_pcbbind_setup(inp, nullptr, &laddr, &lport, cred))
			return error;
	*laddrp = laddr;
	*lportp = lport;
	*faddrp = faddr;
	*fportp = fport;
	return 0;
}

} // namespace

int
in_pcbconnect_setup(inpcb *inp, sockaddr *nam, uint32_t *laddrp, uint16_t *lportp,
    uint32_t *faddrp, uint16_t *fportp, inpcb **conflict, ucred *cred)
{
	// Cleared first, so after a failure a non-null value always names the block in the way.
	if (conflict != nullptr)
		*conflict = nullptr;
	// A refused connect keeps the unit binding a broadcast destination
	// would have given the block.
	uint32_t ifl = inp->inp_ifl_idx;
	int error = connect_setup(inp, nam, laddrp, lportp, faddrp, fportp, conflict, cred);
	if (error != 0)
		inp->inp_ifl_idx = ifl;
	return error;
}

int
in_pcbconnect(inpcb *inp, sockaddr *nam, ucred *cred)
{
	// Read before the chosen port is stored, after which a picked port looks like a bound one.
	bool anon = inp->inp_lport == 0;
	uint32_t laddr = inp->inp_laddr.ia4, faddr = 0;
	uint16_t lport = inp->inp_lport, fport = 0;
	if (int error = in_pcbconnect_setup(inp, nam, &laddr, &lport, &faddr, &fport, nullptr, cred))
		return error;
	// A block that was never bound is on no chain, and in_pcbrehash can only move a linked one. It
	// is therefore inserted first with its foreign end still 0 and moved to its final chain below.
	if (inp->inp_laddr.ia4 == 0 && inp->inp_lport == 0) {
		inp->inp_laddr.ia4 = laddr;
		inp->inp_lport = lport;
		if (in_pcbinshash(inp) != 0) {
			inp->inp_laddr.ia4 = 0;
			inp->inp_lport = 0;
			return EAGAIN;
		}
	}
	inp->inp_laddr.ia4 = laddr;
	inp->inp_lport = lport;
	inp->inp_faddr.ia4 = faddr;
	inp->inp_fport = fport;
	in_pcbrehash(inp);
	if (anon)
		inp->inp_flags |= INP_ANONPORT;
	return 0;
}

} // namespace kernel
