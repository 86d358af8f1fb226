// Binding a block to a local address and port, given or chosen from one of
// the three ephemeral ranges. The checks run on copies: a failed bind
// leaves the block as it was.

#include "netinet/pcb/in_pcb.h"

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_special.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/priv.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/ucred.h"

namespace kernel {

// Gives a block its local address and port. in_pcbbind hands the block's own fields to
// in_pcbbind_setup, which works on copies and stores the result only when every check has passed;
// connect calls the same setup with its own variables. A given port goes through port_checks and a
// missing one through choose_port, and both ask in_pcblookup_local who holds a port under the
// block's table and router keys. Only after that does in_pcbbind link the block with
// in_pcbinshash.
int (*in_pcb_tw_so_options)(const inpcb *inp);

namespace {

constexpr int IPPROTO_UDP_NUM = 17;

bool
cred_jailed(const ucred *cred)
{
	// A null credential counts as not jailed, and jail_check likewise lets it pass.
	return cred != nullptr && jailed(cred);
}

// The jail's check of an address in network order (0: allowed, the
// any-address becoming the jail's own).
int
jail_check(ucred *cred, uint32_t *addr)
{
	return cred != nullptr ? prison_ip(cred, 0, addr) : 0;
}

int
sock_family(const socket *so)
{
	// 0 stands for an unknown family; port_checks compares two results, so two unknown families
	// count as equal.
	if (so == nullptr || so->so_proto == nullptr || so->so_proto->pr_domain == nullptr)
		return 0;
	return so->so_proto->pr_domain->dom_family;
}

uint16_t
to_net(int port)
{
	return __builtin_bswap16(uint16_t(port));
}

// The address is local in the block's table, or one of its broadcast and
// multicast addresses.
bool
is_local(const inpcb *inp, uint32_t addr)
{
	in_pcb_rtb key = in_pcb_rtb_of(inp);
	rtb *t = in_rtb_lookup(AF_INET, &key, 0, 0, 0);
	if (t == nullptr)
		return false;
	const auto *a = reinterpret_cast<const uint8_t *>(&addr);
	rt *r = in_src_rtlookup(4, a, 0, t, 0);
	// A reject route from the first lookup is not taken as the answer; the second lookup decides
	// instead.
	if (r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_REJECT)
		r = in_src_rtlookup(5, a, 0, t, 0);
	// A missing route or next hop counts as not local, which in_pcbbind_setup reports as
	// EADDRNOTAVAIL.
	if (r == nullptr || r->rt_nh == nullptr)
		return false;
	uint8_t type = r->rt_nh->rnh_type;
	return type == RNH_LOCAL || (type >= 11 && type <= 14);
}

// The checks of an explicit port: privilege, another user's socket, and
// the holders of the port with their reuse options.
int
port_checks(inpcb *inp, uint32_t addr, uint16_t lport, bool multicast, int reuseport,
    int wild, ucred *cred)
{
	socket *so = inp->inp_socket;
	inpcb_info *info = inp->inp_pcbinfo;
	uint16_t tkey = in_pcb_table_key(inp);
	uint8_t lrkey = in_pcb_lr_key(inp);
	// The reserved bounds are host-order integers. Port 80 arrives as the raw value 0x5000 and has
	// to be swapped back to 0x0050 before the comparison.
	int hport = __builtin_bswap16(lport);
	if (hport >= ipport_reservedlow && hport <= ipport_reservedhigh &&
	    priv_check_cred(cred, PRIV_NETINET_RESERVEDPORT, 0) != 0)
		return EACCES;
	// Keeps a user other than root from taking a port that another user holds. Root and multicast
	// addresses skip this test and meet only the reuse test further down.
	if (so->so_cred != nullptr && so->so_cred->cr_uid != 0 && !multicast) {
		inpcb *t = in_pcblookup_local(info, addr, lport, tkey, lrkey,
		    cred_jailed(cred) ? 0 : 1);
		// Time-wait holders are left to the second test. For a stream socket only a holder without
		// a foreign address counts, so another user's established connections do not block the
		// port. Two any-address sockets pass when the holder set SO_REUSEPORT; on a specific
		// address a different uid is refused whatever the options.
		if (t != nullptr && !(t->inp_vflag & INP_TIMEWAIT) && t->inp_socket != nullptr &&
		    (so->so_type != SOCK_STREAM || t->inp_faddr.ia4 == 0) &&
		    (addr != 0 || t->inp_laddr.ia4 != 0 ||
			!(t->inp_socket->so_options & SO_REUSEPORT)) &&
		    t->inp_socket->so_cred != nullptr &&
		    t->inp_socket->so_cred->cr_uid != so->so_cred->cr_uid)
			return EADDRINUSE;
	}
	if (cred_jailed(cred)) {
		// This may turn the any-address into the jail's own, so the lookup below runs on the
		// replaced address. addr is this function's copy; in_pcbbind_setup makes the same
		// replacement for itself.
		if (jail_check(cred, &addr) != 0)
			return EADDRNOTAVAIL;
		wild = 0;
	}
	inpcb *t = in_pcblookup_local(info, addr, lport, tkey, lrkey, wild);
	if (t == nullptr)
		return 0;
	if (t->inp_vflag & INP_TIMEWAIT) {
		// The reuse options come from the time-wait record, not from a socket. Without the hook
		// they are 0 and the bind is refused.
		int opts = in_pcb_tw_so_options != nullptr ? in_pcb_tw_so_options(t) : 0;
		return (opts & reuseport) == 0 ? EADDRINUSE : 0;
	}
	int opts = t->inp_socket != nullptr ? t->inp_socket->so_options : 0;
	// reuseport holds the bits the binder accepts; when it is 0 the first part is true for every
	// holder. The bind can then still succeed if both sides use the any-address and their families
	// differ, as with an IPv4 socket beside an IPv6 one.
	if ((opts & reuseport) == 0 &&
	    (addr != 0 || t->inp_laddr.ia4 != 0 || sock_family(so) == sock_family(t->inp_socket)))
		return EADDRINUSE;
	return 0;
}

// An ephemeral port of the block's range that no block of its table
// holds on its current local address.
int
choose_port(inpcb *inp, int wild, ucred *cred, uint16_t *out)
{
	inpcb_info *info = inp->inp_pcbinfo;
	socket *so = inp->inp_socket;
	int first, last;
	uint16_t *cursor;
	if (inp->inp_flags & INP_HIGHPORT) {
		first = ipport_hifirstauto;
		last = ipport_hilastauto;
		cursor = &info->lasthi;
	} else if (inp->inp_flags & INP_LOWPORT) {
		if (int error = priv_check_cred(cred, PRIV_NETINET_RESERVEDPORT, 0))
			return error;
		first = ipport_lowfirstauto;
		last = ipport_lowlastauto;
		cursor = &info->lastlow;
	} else {
		first = ipport_firstauto;
		last = ipport_lastauto;
		cursor = &info->lastport;
	}
	bool udp = so != nullptr && so->so_proto != nullptr &&
	    so->so_proto->pr_protocol == IPPROTO_UDP_NUM;
	// UDP ports stay random even while ipport_stoprandom is set; other protocols then go on from
	// the shared cursor.
	bool dorandom = ipport_randomized && (ipport_stoprandom == 0 || udp);
	if (!udp)
		ipport_tcpallocs++;
	// Equal bounds are treated as an empty range. Going on would also make the random start below
	// divide by zero.
	if (first == last) {
		inp->inp_laddr.ia4 = 0;
		return EADDRNOTAVAIL;
	}
	uint16_t tkey = in_pcb_table_key(inp);
	uint8_t lrkey = in_pcb_lr_key(inp);
	// A first bound above the last means the range is searched downwards. With 1023 and 600, lo is
	// 600, hi is 1023, and a random start falls between 601 and 1023.
	bool down = first > last;
	int lo = down ? last : first, hi = down ? first : last;
	if (dorandom)
		*cursor = uint16_t(down ? first - int(arc4random() % uint32_t(first - last))
					: first + int(arc4random() % uint32_t(last - first)));
	// One try per port, 424 for 600 to 1023, so a full range ends the loop instead of circling for
	// ever.
	for (int tries = hi - lo + 1; tries > 0; tries--) {
		// c is an int so that stepping below 0 or above 65535 shows up as out of range and
		// restarts at first. This also covers a cursor still at 0 or left outside changed bounds.
		// The cursor is kept in the info record, so the next search starts after this port.
		int c = *cursor + (down ? -1 : 1);
		if (c < lo || c > hi)
			c = first;
		*cursor = uint16_t(c);
		uint16_t port = to_net(c);
		if (in_pcblookup_local(info, inp->inp_laddr.ia4, port, tkey, lrkey, wild) == nullptr) {
			*out = port;
			return 0;
		}
	}
	return EADDRNOTAVAIL;
}

} // namespace

in_pcb_rtb
in_pcb_rtb_of(const inpcb *inp)
{
	in_pcb_rtb k = {};
	k.bound_ifl = inp->inp_ifl_idx;
	// Index 0 is passed on as it is, unlike in in_pcb_table_key, which may turn it into the
	// wildcard.
	k.rtbindex = inp->inp_rtbl_idx;
	k.lrid = inp->inp_socket != nullptr ? uint8_t(inp->inp_socket->so_rtblindex)
					    : LOGICAL_ROUTER_ID_UNSPEC;
	return k;
}

int
in_pcbbind_setup(inpcb *inp, sockaddr *nam, uint32_t *laddrp, uint16_t *lportp, ucred *cred)
{
	socket *so = inp->inp_socket;
	uint32_t addr = *laddrp;
	uint16_t lport = *lportp;
	// An address can be named only while none is set. Connect passes a null nam when it needs just
	// a port for an address it already has.
	if (nam != nullptr && addr != 0)
		return EINVAL;
	int reuseport = so->so_options & SO_REUSEPORT;
	// With neither reuse option set, the lookups may also match holders through the any-address.
	int wild = (so->so_options & (SO_REUSEADDR | SO_REUSEPORT)) == 0 ? 1 : 0;
	if (nam != nullptr) {
		if (nam->sa_len != sizeof(sockaddr_in))
			return EINVAL;
		sockaddr_in sin;
		memcpy(&sin, nam, sizeof sin);
		addr = sin.sin_addr;
		if (addr != 0 && jail_check(cred, &addr) != 0)
			return EINVAL;
		uint16_t port = sin.sin_port;
		// Naming the port already held counts as naming none: the conflict checks are skipped and
		// the old port is put back below. A different port is refused.
		if (port == *lportp)
			port = 0;
		else if (port != 0 && *lportp != 0)
			return EINVAL;
		uint8_t first_octet = reinterpret_cast<const uint8_t *>(&addr)[0];
		bool multicast = first_octet >= 224 && first_octet <= 239;
		if (multicast) {
			// Multicast receivers share a group and port when they ask to.
			if (so->so_options & SO_REUSEADDR)
				reuseport = SO_REUSEADDR | SO_REUSEPORT;
		} else if (addr != 0 && !is_local(inp, addr)) {
			return EADDRNOTAVAIL;
		}
		if (port != 0) {
			if (int error = port_checks(inp, addr, port, multicast, reuseport, wild, cred))
				return error;
			lport = port;
		}
	}
	if (*lportp != 0)
		lport = *lportp;
	if (lport == 0) {
		if (addr != 0 && jail_check(cred, &addr) != 0)
			return EINVAL;
		if (int error = choose_port(inp, wild, cred, &lport))
			return error;
	}
	// Covers the paths where the address is still the any-address, which a jail replaces with its
	// own before the result is stored.
	if (jail_check(cred, &addr) != 0)
		return EINVAL;
	*laddrp = addr;
	*lportp = lport;
	return 0;
}

int
in_pcbbind(inpcb *inp, sockaddr *nam, ucred *cred)
{
	if (inp->inp_lport != 0 || inp->inp_laddr.ia4 != 0)
		return EINVAL;
	// The length is tested first so that sin_port is not read from a shorter address;
	// in_pcbbind_setup then rejects such an address.
	bool anon = nam == nullptr || nam->sa_len < sizeof(sockaddr_in) ||
	    reinterpret_cast<const sockaddr_in *>(nam)->sin_port == 0;
	if (int error = in_pcbbind_setup(inp, nam, &inp->inp_laddr.ia4, &inp->inp_lport, cred))
		return error;
	// The setup has already written the address and port into the block. Clearing them makes it
	// look unbound again, so the caller can retry after EAGAIN.
	if (in_pcbinshash(inp) != 0) {
		inp->inp_laddr.ia4 = 0;
		inp->inp_lport = 0;
		return EAGAIN;
	}
	if (anon)
		inp->inp_flags |= INP_ANONPORT;
	return 0;
}

} // namespace kernel
