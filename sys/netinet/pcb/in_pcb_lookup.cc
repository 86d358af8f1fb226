// Finding control blocks: by local address and port (bind's conflict
// test), by the full connection (received packets), and the route-table
// test that keeps each table's blocks apart. The table test runs only on
// blocks whose addresses and ports already match. Callers hold the info
// lock.

#include "netinet/pcb/in_pcb.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/itable.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"

namespace kernel {

int (*in_pcb_tw_reap)(inpcb *inp);

namespace {

constexpr int IN_PCB_TABLE_HOPS_MAX = 16;

bool
has_lr(const inpcb *inp)
{
	return inp->inp_socket != nullptr &&
	    inp->inp_socket->so_rtblindex != LOGICAL_ROUTER_ID_UNSPEC;
}

int
lr_match(int af, const inpcb *inp, uint16_t key, int match_type, uint8_t lr_key)
{
	return match_lr_index(uint8_t(inp->inp_socket->so_rtblindex), af, key, match_type, lr_key)
	    ? 1 : 0;
}

} // namespace

int
match_inp_rtbl_index(int af, const inpcb *inp, uint16_t key, int match_type, uint8_t lr_key)
{
	if (inp == nullptr || key == MATCH_ANY_ROUTE_TABLE)
		return 1;
	if (inp->inp_flags & INP_RECVRTBLIDX)
		return has_lr(inp) ? lr_match(af, inp, key, match_type, lr_key) : 1;
	if (inp->inp_rtbl_idx != 0)
		return inp->inp_rtbl_idx == key ? 1 : 0;
	if (inp->inp_ifl_idx != 0) {
		if (af < 1 || af > AF_MAX_RT || iftable[af] == nullptr)
			return 0;
		auto *f = static_cast<iff *>(itable32_lookup(iftable[af], inp->inp_ifl_idx));
		rtb *t = f != nullptr ? rt_table_find(f->iff_af, f->iff_rtbindex) : nullptr;
		return t != nullptr && t->rtb_index == key ? 1 : 0;
	}
	return has_lr(inp) ? lr_match(af, inp, key, match_type, lr_key) : 1;
}

int
rnh_lookup_inp_rtb_chain(const inpcb *inp, uint32_t addr, uint16_t key)
{
	rtb *a = rt_table_find(AF_INET_RT, inp->inp_rtbl_idx);
	rtb *b = rt_table_find(AF_INET_RT, key);
	if (a == nullptr || b == nullptr)
		return 0;
	const auto *bytes = reinterpret_cast<const uint8_t *>(&addr);
	for (int hop = 0; hop < IN_PCB_TABLE_HOPS_MAX; hop++) {
		rt *r = ip_rtmatch(IP_MATCH_ELIGIBLE, bytes, 0, a);
		if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_TABLE)
			return 0;
		a = reinterpret_cast<rnh_table_nh *>(r->rt_nh)->rnht_table;
		if (a == b)
			return 1;
		if (a == nullptr)
			return 0;
	}
	return 0;
}

inpcb *
in_pcblookup_local(inpcb_info *info, uint32_t laddr, uint16_t lport, uint16_t table_key,
    uint8_t lr_key, int wild_okay)
{
	if (!wild_okay) {
		inpcb_hash *chain = in_pcbhash_chain(info, 0, lport, 0);
		for (inpcb *inp = chain->first(); inp != nullptr; inp = inpcb_hash::next(inp))
			if ((inp->inp_vflag & INP_IPV4) && inp->inp_faddr.ia4 == 0 &&
			    inp->inp_laddr.ia4 == laddr && inp->inp_lport == lport &&
			    match_inp_rtbl_index(AF_INET, inp, table_key, MATCH_LR_ID, lr_key))
				return inp;
		return nullptr;
	}
	inpcb_porthash *pc = &info->porthashbase[lport & info->porthashmask];
	inpcb_port *phd = pc->first();
	while (phd != nullptr && phd->phd_port != lport)
		phd = inpcb_porthash::next(phd);
	if (phd == nullptr)
		return nullptr;
restart:
	inpcb *match = nullptr;
	int best = 6;
	for (inpcb *inp = phd->phd_pcblist.first(); inp != nullptr;
	    inp = inpcb_portblocks::next(inp)) {
		if (!(inp->inp_vflag & INP_IPV4))
			continue;
		int wildcard = 0;
		if (inp->inp_vflag & INP_IPV6)
			wildcard += 3;
		if (inp->inp_faddr.ia4 != 0)
			wildcard++;
		if (inp->inp_laddr.ia4 != 0) {
			if (laddr == 0)
				wildcard++;
			else if (inp->inp_laddr.ia4 != laddr)
				continue;
		} else if (laddr != 0) {
			wildcard++;
		}
		// A recyclable time-wait block goes now; the port's list changed
		// under the walk, so it starts again (the port entry may be gone).
		if ((inp->inp_vflag & INP_TIMEWAIT) && in_pcb_tw_reap != nullptr) {
			bool last = phd->phd_pcblist.first() == inp && inpcb_portblocks::next(inp) == nullptr;
			INP_LOCK(inp);
			if (in_pcb_tw_reap(inp)) {
				if (last)
					return nullptr;
				goto restart;
			}
			INP_UNLOCK(inp);
		}
		if (wildcard < best && match_inp_rtbl_index(AF_INET, inp, table_key, MATCH_LR_ID, lr_key)) {
			best = wildcard;
			match = inp;
			if (best == 0)
				break;
		}
	}
	return match;
}

inpcb *
in_pcblookup_hash(inpcb_info *info, uint32_t faddr, uint16_t fport, uint32_t laddr,
    uint16_t lport, uint16_t table_key, int wildcard)
{
	auto table_ok = [&](const inpcb *inp) {
		return match_inp_rtbl_index(AF_INET, inp, table_key, MATCH_RTB_LR, 0) ||
		    rnh_lookup_inp_rtb_chain(inp, laddr, table_key);
	};
	inpcb_hash *chain = in_pcbhash_chain(info, faddr, lport, fport);
	for (inpcb *inp = chain->first(); inp != nullptr; inp = inpcb_hash::next(inp))
		if ((inp->inp_vflag & INP_IPV4) && inp->inp_faddr.ia4 == faddr &&
		    inp->inp_laddr.ia4 == laddr && inp->inp_fport == fport &&
		    inp->inp_lport == lport && table_ok(inp))
			return inp;
	if (!wildcard)
		return nullptr;
	inpcb *local_wild = nullptr, *local_wild_mapped = nullptr;
	chain = in_pcbhash_chain(info, 0, lport, 0);
	for (inpcb *inp = chain->first(); inp != nullptr; inp = inpcb_hash::next(inp)) {
		if (!(inp->inp_vflag & INP_IPV4) || inp->inp_faddr.ia4 != 0 ||
		    inp->inp_lport != lport || !table_ok(inp))
			continue;
		if (inp->inp_laddr.ia4 == laddr)
			return inp;
		if (inp->inp_laddr.ia4 == 0) {
			socket *so = inp->inp_socket;
			if (so != nullptr && so->so_proto != nullptr && so->so_proto->pr_domain != nullptr &&
			    so->so_proto->pr_domain->dom_family == AF_INET6)
				local_wild_mapped = inp;
			else
				local_wild = inp;
		}
	}
	return local_wild != nullptr ? local_wild : local_wild_mapped;
}

} // namespace kernel
