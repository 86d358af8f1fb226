// Finding IPv6 control blocks (bind's local test and the connection of a
// received packet) and reporting ICMPv6 errors to them. IPv6 lookups do
// not follow table next hops. Callers hold the info lock.

#include "netinet6/in6_pcb.h"

#include "net/route/route_families.h"
#include "netinet6/in6_addr.h"
#include "netinet6/ip6_ctloutput.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"

namespace kernel {

// Finds the block that holds a local port or a connection, and walks all blocks to deliver ICMPv6
// errors. The table turns a control command into the error passed to notify: entry 5 gives
// EMSGSIZE, entry 10 ECONNREFUSED. Unconnected blocks are found on the hash chain for foreign
// address and port zero, which both lookups use. Blocks without INP_IPV6 are passed over, and the
// lookups also require a match of the route table. in6_pcbnotify takes the info lock itself, then
// each block's lock in turn.
const int inet6ctlerrmap[PRC_NCMDS6] = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH, EHOSTUNREACH,
	ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT, 0,
};

namespace {


bool
eq(const uint8_t *a, const uint8_t *b)
{
	return memcmp(a, b, 16) == 0;
}

} // namespace

inpcb *
in6_pcblookup_local(inpcb_info *info, const uint8_t *laddr, uint16_t lport, uint16_t table_key,
    uint8_t lr_key, int wild_okay)
{
	// Without wildcards only an unconnected block with exactly this address counts, and all of
	// those lie on one chain. Blocks of other ports can share it, so the port is compared again.
	if (!wild_okay) {
		inpcb_hash *chain = in_pcbhash_chain(info, 0, lport, 0);
		for (inpcb *inp = chain->first(); inp != nullptr; inp = inpcb_hash::next(inp))
			if ((inp->inp_vflag & INP_IPV6) && in6_is_unspecified(in6p_faddr(inp)) &&
			    eq(in6p_laddr(inp), laddr) && inp->inp_lport == lport &&
			    match_inp_rtbl_index(AF_INET6_RT, inp, table_key, MATCH_LR_ID, lr_key))
				return inp;
		return nullptr;
	}
	inpcb_porthash *pc = &info->porthashbase[lport & info->porthashmask];
	inpcb_port *phd = pc->first();
	while (phd != nullptr && phd->phd_port != lport)
		phd = inpcb_porthash::next(phd);
	if (phd == nullptr)
		return nullptr;
	inpcb *match = nullptr;
	// One above the worst possible score of 2, so the first block that fits is always taken.
	int best = 3;
	const bool any = in6_is_unspecified(laddr);
	for (inpcb *inp = phd->phd_pcblist.first(); inp != nullptr;
	    inp = inpcb_portblocks::next(inp)) {
		if (!(inp->inp_vflag & INP_IPV6))
			continue;
		// The score counts inexact parts: one for being connected, one when just one of the two
		// local addresses is unspecified. Asked for 2001:db8::1, a connected holder of :: scores
		// 2, an unconnected holder of 2001:db8::1 scores 0 and ends the search. Two different
		// specific addresses never match.
		int wildcard = 0;
		if (!in6_is_unspecified(in6p_faddr(inp)))
			wildcard++;
		if (!in6_is_unspecified(in6p_laddr(inp))) {
			if (any)
				wildcard++;
			else if (!eq(in6p_laddr(inp), laddr))
				continue;
		} else if (!any) {
			wildcard++;
		}
		// On equal scores the earlier block stays.
		if (wildcard < best &&
		    match_inp_rtbl_index(AF_INET6_RT, inp, table_key, MATCH_LR_ID, lr_key)) {
			best = wildcard;
			match = inp;
			if (best == 0)
				break;
		}
	}
	return match;
}

inpcb *
in6_pcblookup_hash(inpcb_info *info, const uint8_t *faddr, uint16_t fport, const uint8_t *laddr,
    uint16_t lport, uint16_t table_key, int wildcard)
{
	inpcb_hash *chain = in_pcbhash_chain(info, in6_hashword(faddr), lport, fport);
	for (inpcb *inp = chain->first(); inp != nullptr; inp = inpcb_hash::next(inp))
		if ((inp->inp_vflag & INP_IPV6) && eq(in6p_faddr(inp), faddr) &&
		    eq(in6p_laddr(inp), laddr) && inp->inp_fport == fport &&
		    inp->inp_lport == lport &&
		    match_inp_rtbl_index(AF_INET6_RT, inp, table_key, MATCH_RTB_LR, 0))
			return inp;
	// in6_pcbconnect stops here: it asks only whether this very connection exists.
	if (!wildcard)
		return nullptr;
	inpcb *local_wild = nullptr;
	chain = in_pcbhash_chain(info, 0, lport, 0);
	for (inpcb *inp = chain->first(); inp != nullptr; inp = inpcb_hash::next(inp)) {
		if (!(inp->inp_vflag & INP_IPV6) || !in6_is_unspecified(in6p_faddr(inp)) ||
		    inp->inp_lport != lport ||
		    !match_inp_rtbl_index(AF_INET6_RT, inp, table_key, MATCH_RTB_LR, 0))
			continue;
		// A block bound to the packet's own destination wins at once; one on the unspecified
		// address is only remembered, and the last such on the chain is returned if nothing better
		// turns up.
		if (eq(in6p_laddr(inp), laddr))
			return inp;
		if (in6_is_unspecified(in6p_laddr(inp)))
			local_wild = inp;
	}
	return local_wild;
}

void
in6_pcbnotify(inpcb_info *info, const sockaddr *dst, uint16_t fport_arg, const sockaddr *src,
    uint16_t lport_arg, int cmd, const void *cmdarg, inpcb *(*notify)(inpcb *, int))
{
	// The range test must come before cmd indexes the error table.
	if (cmd < 0 || cmd >= PRC_NCMDS6 || dst == nullptr || dst->sa_family != AF_INET6 ||
	    dst->sa_len != sizeof(sockaddr_in6))
		return;
	sockaddr_in6 d;
	memcpy(&d, dst, sizeof d);
	if (in6_is_unspecified(d.sin6_addr))
		return;
	if (cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST)
		return;
	// Stays zero when src is missing or of another form; an unspecified source then matches
	// whatever local address a block has.
	sockaddr_in6 s = {};
	if (src != nullptr && src->sa_family == AF_INET6 && src->sa_len == sizeof(sockaddr_in6))
		memcpy(&s, src, sizeof s);
	uint16_t fport = fport_arg, lport = lport_arg;
	const uint32_t flowinfo = s.sin6_flowinfo & __builtin_bswap32(IPV6_FLOWINFO_MASK_H);
	// A dead host concerns all traffic to it, so the ports and source are dropped and each
	// connected block for that destination is told.
	if (cmd == PRC_HOSTDEAD) {
		fport = lport = 0;
		memset(s.sin6_addr, 0, 16);
	}
	const int error = inet6ctlerrmap[cmd];
	INP_INFO_LOCK(info);
	for (inpcb *inp = info->listhead->first(), *next; inp != nullptr; inp = next) {
		// The notification may free the block.
		next = inpcb_list::next(inp);
		if (!(inp->inp_vflag & INP_IPV6))
			continue;
		INP_LOCK(inp);
		// Path MTU reports go to blocks that asked with IN6P_MTU, even unconnected ones, whether
		// or not the block is a hit below.
		if (cmd == PRC_MSGSIZE && (inp->inp_flags & IN6P_MTU) && cmdarg != nullptr &&
		    (in6_is_unspecified(in6p_faddr(inp)) || eq(in6p_faddr(inp), d.sin6_addr)))
			ip6_notify_pmtu(inp, reinterpret_cast<const uint8_t *>(&d),
			    static_cast<const uint32_t *>(cmdarg));
		bool hit = false;
		// When no ports are known, the block can still be recognised by its flow label together
		// with its local address. Otherwise the foreign address decides, and a zero port matches
		// any.
		if (lport == 0 && fport == 0 && flowinfo != 0 && inp->inp_socket != nullptr &&
		    (inp->inp_flow & __builtin_bswap32(IPV6_FLOWLABEL_MASK_H)) == flowinfo &&
		    eq(in6p_laddr(inp), s.sin6_addr))
			hit = true;
		else if (eq(in6p_faddr(inp), d.sin6_addr) && inp->inp_socket != nullptr &&
		    (lport == 0 || inp->inp_lport == lport) &&
		    (in6_is_unspecified(s.sin6_addr) || eq(in6p_laddr(inp), s.sin6_addr)) &&
		    (fport == 0 || inp->inp_fport == fport))
			hit = true;
		if (!hit || notify == nullptr) {
			INP_UNLOCK(inp);
			continue;
		}
		// A null return means the block is gone together with its lock, so only a returned block
		// is unlocked.
		if (inpcb *still = notify(inp, error); still != nullptr)
			INP_UNLOCK(still);
	}
	INP_INFO_UNLOCK(info);
}

} // namespace kernel
