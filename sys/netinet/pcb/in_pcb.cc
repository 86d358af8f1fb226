// Internet control blocks: allocation and release, the protocol's hash
// chains and port entries, and the lookup keys of a block.

#include "netinet/pcb/in_pcb.h"

#include "netinet/in_rmx.h"
#include "netinet/ip/ip_control.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

// Builds, indexes and tears down the control blocks of one protocol. in_pcballoc puts a zeroed
// block on the protocol's list and ties it to its socket; in_pcbinshash later adds it to the entry
// of its local port and to a connection chain. That chain is picked from the foreign address and
// both ports, so a change of the foreign end has to be followed by in_pcbrehash. in_pcbdetach
// undoes all of this through in_pcbremlists and frees the block. Allocation and removal both
// advance the info's generation count and stamp it into the block.
uint16_t
in_pcb_table_key(const inpcb *inp)
{
	if (inp == nullptr)
		return MATCH_ANY_ROUTE_TABLE;
	// A socket of a logical router matches its table index as it is:
	// 0 is then a table of its own, not "any".
	if (inp->inp_socket != nullptr && inp->inp_socket->so_rtblindex != LOGICAL_ROUTER_ID_UNSPEC)
		return inp->inp_rtbl_idx;
	// Here index 0 means not bound to a table and becomes the wildcard, while index 5 stays 5.
	return inp->inp_rtbl_idx != 0 ? inp->inp_rtbl_idx : MATCH_ANY_ROUTE_TABLE;
}

uint8_t
in_pcb_lr_key(const inpcb *inp)
{
	// Without a socket there is no logical router to take the key from, so the unspecified value
	// is returned.
	if (inp == nullptr || inp->inp_socket == nullptr)
		return LOGICAL_ROUTER_ID_UNSPEC;
	return uint8_t(inp->inp_socket->so_rtblindex);
}

iff *
in_pcb_default_family(const inpcb *inp, int af)
{
	uint8_t lr = in_pcb_lr_key(inp);
	// An unspecified router is looked up as router 0. The result is null when that router has no
	// default table for af, so callers must test it.
	rtb *t = lr_get_default_rtb(lr == LR_ID_UNSPEC ? 0 : lr, af);
	return t != nullptr ? t->rtb_primary_iff : nullptr;
}

int
in_pcbinfo_init(inpcb_info *info, inpcb_list *head, int hash_size, int port_size,
    uma_zone_t zone, const char *lock_name, int lock_opts)
{
	// A power of two shares no bit with its predecessor: 128 & 127 is 0, but 100 & 99 is 96 and
	// gives EINVAL. The masks set below are size - 1 and would leave some chains unreachable for
	// other sizes.
	if (hash_size <= 0 || (hash_size & (hash_size - 1)) != 0 || port_size <= 0 ||
	    (port_size & (port_size - 1)) != 0)
		return EINVAL;
	// The chains get no init() call of their own; M_ZERO is what makes them start empty.
	auto *h = static_cast<inpcb_hash *>(
	    malloc(sizeof(inpcb_hash) * size_t(hash_size), M_PCB, M_NOWAIT | M_ZERO));
	auto *p = static_cast<inpcb_porthash *>(
	    malloc(sizeof(inpcb_porthash) * size_t(port_size), M_PCB, M_NOWAIT | M_ZERO));
	// Both allocations are tried before either is tested, so one of them may have succeeded and
	// must be given back. *info and *head are still untouched at this point.
	if (h == nullptr || p == nullptr) {
		if (h != nullptr)
			free(h, M_PCB);
		if (p != nullptr)
			free(p, M_PCB);
		return ENOBUFS;
	}
	*info = inpcb_info{};
	info->hashbase = h;
	info->hashmask = u_long(hash_size - 1);
	info->porthashbase = p;
	info->porthashmask = u_long(port_size - 1);
	head->init();
	info->listhead = head;
	info->ipi_zone = zone;
	mtx_init(&info->ipi_mtx, lock_name, nullptr, MTX_DEF | lock_opts);
	return 0;
}

inpcb_hash *
in_pcbhash_chain(const inpcb_info *info, uint32_t faddr, uint16_t lport, uint16_t fport)
{
	// The raw network-order words: no byte swaps on the hot path.
	uint32_t h = faddr ^ (faddr >> 16) ^ uint32_t(lport ^ fport);
	return &info->hashbase[h & info->hashmask];
}

namespace {

inpcb_porthash *
port_chain(const inpcb_info *info, uint16_t lport)
{
	// Different ports can land on one chain, which is why in_pcbinshash still compares phd_port.
	return &info->porthashbase[lport & info->porthashmask];
}

} // namespace

int
in_pcballoc(socket *so, inpcb_info *info, const char *lock_type_name)
{
	// Zeroed memory means no ports, addresses, route or port entry; in_pcbbind and in_pcbremlists
	// read those zeros as "not bound".
	auto *inp = static_cast<inpcb *>(uma_zalloc(info->ipi_zone, M_NOWAIT | M_ZERO));
	if (inp == nullptr)
		return ENOBUFS;
	inp->inp_gencnt = ++info->ipi_gencnt;
	inp->inp_pcbinfo = info;
	inp->inp_socket = so;
	inp->inp_ip_ttl = uint8_t(ip_defttl);
	inp->inp_ip_mttl = uint8_t(ip_defmttl);
	inp->inp_ip_tos = uint8_t(ip_deftos);
	if (so->so_proto != nullptr && so->so_proto->pr_domain != nullptr &&
	    so->so_proto->pr_domain->dom_family == AF_INET6) {
		// Marks a block whose socket was opened in the IPv6 domain. The v6-only default is copied
		// now, so a later change of the setting does not reach existing blocks.
		inp->inp_vflag |= INP_IPV6PROTO;
		if (ip6_v6only)
			inp->inp_flags |= IN6P_IPV6_V6ONLY;
	}
	info->listhead->insert_head(inp);
	info->ipi_count++;
	so->so_pcb = inp;
	mtx_init(&inp->inp_mtx, "inp", lock_type_name, MTX_DEF | MTX_RECURSE | MTX_DUPOK);
	if (ip6_auto_flowlabel)
		inp->inp_flags |= IN6P_AUTOFLOWLABEL;
	return 0;
}

int
in_pcbinshash(inpcb *inp)
{
	inpcb_info *info = inp->inp_pcbinfo;
	inpcb_porthash *pc = port_chain(info, inp->inp_lport);
	inpcb_port *phd = pc->first();
	while (phd != nullptr && phd->phd_port != inp->inp_lport)
		phd = inpcb_porthash::next(phd);
	// The entry is allocated before the block is linked anywhere. On ENOBUFS the block is on no
	// chain, and the callers only have to clear its address and port again.
	if (phd == nullptr) {
		phd = static_cast<inpcb_port *>(malloc(sizeof(inpcb_port), M_PCB, M_NOWAIT | M_ZERO));
		if (phd == nullptr)
			return ENOBUFS;
		phd->phd_port = inp->inp_lport;
		phd->phd_pcblist.init();
		pc->insert_head(phd);
	}
	// Keeping the entry in the block lets in_pcbremlists find it without a search.
	inp->inp_phd = phd;
	phd->phd_pcblist.insert_head(inp);
	in_pcbhash_chain(info, inp->inp_faddr.ia4, inp->inp_lport, inp->inp_fport)
	    ->insert_head(inp);
	return 0;
}

void
in_pcbrehash(inpcb *inp)
{
	// The unlink needs only the block, not its old chain, so the key fields may already hold their
	// new values. The block must be on a chain, and its local port must not have changed, because
	// the port entry is left alone.
	inpcb_hash::remove(inp);
	in_pcbhash_chain(inp->inp_pcbinfo, inp->inp_faddr.ia4, inp->inp_lport, inp->inp_fport)
	    ->insert_head(inp);
}

void
in_pcbremlists(inpcb *inp)
{
	inpcb_info *info = inp->inp_pcbinfo;
	inp->inp_gencnt = ++info->ipi_gencnt;
	// A block that in_pcbinshash never linked has a null inp_phd and sits on the protocol's list
	// alone; unlinking it from the chains would follow empty links.
	if (inp->inp_lport != 0 && inp->inp_phd != nullptr) {
		inpcb_port *phd = inp->inp_phd;
		inpcb_hash::remove(inp);
		inpcb_portblocks::remove(inp);
		// The last block to leave a port takes the entry with it, so an entry exists only while
		// some block holds its port.
		if (phd->phd_pcblist.empty()) {
			inpcb_porthash::remove(phd);
			free(phd, M_PCB);
		}
		inp->inp_phd = nullptr;
	}
	inpcb_list::remove(inp);
	info->ipi_count--;
}

void
in_pcbdisconnect(inpcb *inp)
{
	in_rtfree(inp, 0);
	// The foreign end is cleared before the rehash, which reads these fields to choose the new
	// chain.
	inp->inp_faddr.ia4 = 0;
	inp->inp_fport = 0;
	in_pcbrehash(inp);
	// No descriptor refers to the socket any more, so the block goes too. A caller must not touch
	// inp after this call unless it knows the socket is still referenced.
	if (inp->inp_socket != nullptr && (inp->inp_socket->so_state & SS_NOFDREF))
		in_pcbdetach(inp);
}

void
in_pcbdetach(inpcb *inp)
{
	inpcb_info *info = inp->inp_pcbinfo;
	socket *so = inp->inp_socket;
	inp->inp_gencnt = ++info->ipi_gencnt;
	in_pcbremlists(inp);
	if (so != nullptr) {
		// Both directions of the link are cut before sofree, which may free the socket; from here
		// on neither side can reach the other.
		so->so_pcb = nullptr;
		inp->inp_socket = nullptr;
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		sofree(so);	// releases both locks; frees only an unreferenced socket
	}
	if (inp->inp_options != nullptr)
		m_freem(inp->inp_options);
	in_rtfree(inp, 0);
	ip_freemoptions(inp->inp_moptions);
	inp->inp_vflag = 0;
	mtx_destroy(&inp->inp_mtx);
	uma_zfree(info->ipi_zone, inp);
}

sockaddr *
in_sockaddr(uint16_t port, const uint32_t *addr)
{
	// M_WAITOK may sleep, so callers must not hold a mutex here. The caller owns the returned
	// M_SONAME memory.
	auto *sin = static_cast<sockaddr_in *>(malloc(sizeof(sockaddr_in), M_SONAME,
	    M_WAITOK | M_ZERO));
	sin->sin_len = sizeof(sockaddr_in);
	sin->sin_family = AF_INET;
	sin->sin_port = port;
	sin->sin_addr = *addr;
	return reinterpret_cast<sockaddr *>(sin);
}

namespace {

int
address_of(socket *so, sockaddr **nam, inpcb_info *info, bool peer)
{
	INP_INFO_LOCK(info);
	inpcb *inp = sotoinpcb(so);
	// in_pcbdetach clears so_pcb, so a socket that has lost its block reports ECONNRESET.
	if (inp == nullptr) {
		INP_INFO_UNLOCK(info);
		return ECONNRESET;
	}
	INP_LOCK(inp);
	// Port and address are copied under the block's lock so that they belong to the same
	// connection.
	uint16_t port = peer ? inp->inp_fport : inp->inp_lport;
	uint32_t addr = peer ? inp->inp_faddr.ia4 : inp->inp_laddr.ia4;
	INP_UNLOCK(inp);
	INP_INFO_UNLOCK(info);
	// The waiting allocation happens with no lock held.
	*nam = in_sockaddr(port, &addr);
	return 0;
}

} // namespace

int in_setsockaddr(socket *so, sockaddr **nam, inpcb_info *info) { return address_of(so, nam, info, false); }
int in_setpeeraddr(socket *so, sockaddr **nam, inpcb_info *info) { return address_of(so, nam, info, true); }

void
in_pcbnotifyall(inpcb_info *info, uint32_t faddr, int error, inpcb *(*notify)(inpcb *, int))
{
	INP_INFO_LOCK(info);
	for (inpcb *inp = info->listhead->first(), *next; inp != nullptr; inp = next) {
		// The notification may free the block.
		next = inpcb_list::next(inp);
		INP_LOCK(inp);
		if (!(inp->inp_vflag & INP_IPV4) || inp->inp_faddr.ia4 != faddr ||
		    inp->inp_socket == nullptr) {
			INP_UNLOCK(inp);
			continue;
		}
		// The callback is entered with the block locked and returns it still locked, or returns
		// null when the block must not be touched again.
		if (inpcb *still = notify(inp, error); still != nullptr)
			INP_UNLOCK(still);
	}
	INP_INFO_UNLOCK(info);
}

void
in_pcbinherit(const inpcb *listener, inpcb *inp)
{
	inp->inp_mcast_addr = listener->inp_mcast_addr;
	memcpy(inp->in6p_mcast_addr, listener->in6p_mcast_addr, sizeof inp->in6p_mcast_addr);
	inp->inp_ifl_idx = listener->inp_ifl_idx;
	inp->inp_ip_ttl = listener->inp_ip_ttl;
	inp->inp_ip_mttl = listener->inp_ip_mttl;
	inp->inp_ip_tos = listener->inp_ip_tos;
	inp->inp_ip_p = listener->inp_ip_p;
	inp->inp_rtbl_idx = listener->inp_rtbl_idx;
	// Keeps the new block's own low 16 flag bits and drops the rest, among them the IPv6 settings
	// in_pcballoc may have set: 0x1010040 becomes 0x40. The listener's flags are not copied.
	inp->inp_flags &= 0xffff;
	if (listener->inp_vflag & INP_IPV6) {
		// The flow word is in network order: the version nibble is the
		// top four bits of its first byte.
		uint32_t flow = listener->inp_flow;
		reinterpret_cast<uint8_t *>(&flow)[0] &= 0x0f;
		inp->inp_flow = flow;
	}
}

void in_pcbsosetlabel(socket *) {}

} // namespace kernel
