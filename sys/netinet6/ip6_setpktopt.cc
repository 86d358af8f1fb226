// Setting packet options: one option into a record under the rules of
// its number, and a send's control messages walked into a record. The
// bytes come from user programs; every length is checked before it is
// read.

#include "netinet6/ip6_pktopts.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_control.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_lookup.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

constexpr int CMSG_HDRLEN = 12;
constexpr int SIN6_LEN = 28, SIN6_ADDR_OFF = 8;
constexpr uint8_t AF_LINK_RT = 18;
constexpr int PROTO_TCP = 6;
constexpr int RTYPE_LOCAL = 7;

// Copied out rather than read through a cast, since option bytes need not be aligned.
int32_t
int_at(const uint8_t *p)
{
	int32_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

uint32_t
word_at(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

// An integer option's value: exactly four bytes.
int
int_value(const uint8_t *buf, int len, int32_t lo, int32_t hi, int32_t *v)
{
	if (len != int(sizeof(int32_t)))
		return EINVAL;
	*v = int_at(buf);
	return *v < lo || *v > hi ? EINVAL : 0;
}

// Replaces *slot with a copy of len bytes: 0 or 55 (the old one kept).
template <typename T>
int
replace(T *&slot, const uint8_t *buf, int len)
{
	// len is not 0 here: callers turn an empty value into clear() or insist on a fixed size first.
	void *p = malloc(unsigned(len), M_IP6OPT, M_NOWAIT);
	if (p == nullptr)
		return ENOBUFS;
	memcpy(p, buf, size_t(len));
	if (slot != nullptr)
		free(slot, M_IP6OPT);
	slot = static_cast<T *>(p);
	return 0;
}

void
clear(uint8_t *&slot)
{
	if (slot != nullptr)
		free(slot, M_IP6OPT);
	slot = nullptr;
}

// The table a chosen source must be local to: the socket's, as the
// choices of this send so far narrow it.
rtb *
source_table(inpcb *pcb, const ip6_pktchoice *c)
{
	in_pcb_rtb key;
	if (pcb != nullptr)
		key = in_pcb_rtb_of(pcb);
	// The order of a send's messages matters: an outgoing unit or table named earlier changes
	// where a later source address is looked up.
	return in_rtb_lookup(AF_INET6_RT, pcb != nullptr ? &key : nullptr,
	    c != nullptr ? c->out_ifl : null_ifl_idx, c != nullptr ? c->table : 0, 0);
}

// A local address of the table; with usable, one that neither waits on
// nor failed duplicate detection.
bool
local_address(rtb *t, const uint8_t *a, bool usable)
{
	rt *r = t != nullptr ? ip6_rtfind(a, RTYPE_LOCAL, null_ifl_idx, 0, 0, t) : nullptr;
	if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_LOCAL)
		return false;
	if (!usable)
		return true;
	return in6_ifa_ready(r->rt_nh->rnh_ifa);
}

// A header option's rule: at least min bytes and exactly its own length.
bool
header_fits(const uint8_t *buf, int len, int min)
{
	// The minimum is tested first, so ip6_ext_len() is not handed a value too short to hold a
	// header's start.
	return len >= min && ip6_ext_len(buf) == len;
}

socket *pcb_socket(inpcb *pcb) { return pcb != nullptr ? pcb->inp_socket : nullptr; }

// Naming the interface a packet leaves by sends through its table, as
// surely as naming the table does: the same check.
int
unit_permitted(inpcb *pcb, uint32_t index)
{
	if (index == null_ifl_idx)
		return 0;
	return ip_rtbl_permitted(pcb_socket(pcb),
	    in_rtb_lookup(AF_INET6_RT, nullptr, index, 0, null_ifl_idx));
}

int
set_pktinfo(int optname, const uint8_t *buf, int len, ip6_pktopts *opt, int sticky, int proto,
    inpcb *pcb, ip6_pktchoice *choice)
{
	if (len != int(sizeof(in6_pktinfo)))
		return EINVAL;
	in6_pktinfo pi;
	memcpy(&pi, buf, sizeof pi);
	bool unspec = in6_is_unspecified(pi.ipi6_addr);
	// As a sticky option, a zero address with index 0 removes the stored record. TCP may fix the
	// interface this way but not the address.
	if (sticky && optname == IPV6_PKTINFO) {
		if (unspec && pi.ipi6_ifindex == 0 && opt->ip6po_pktinfo != nullptr) {
			ip6_clearpktopts(opt, IPV6_PKTINFO);
			return 0;
		}
		if (!unspec && proto == PROTO_TCP)
			return EINVAL;
	}
	if (pi.ipi6_ifindex != 0 && ifl_by_index(pi.ipi6_ifindex) == nullptr)
		return ENXIO;
	if (int e = unit_permitted(pcb, pi.ipi6_ifindex))
		return e;
	// The address becomes this send's source only if the caller asked for one; with no choice
	// record it is merely stored.
	bool take_src = choice != nullptr && choice->want_src && !unspec;
	if (take_src && in6_is_multicast(pi.ipi6_addr))
		return EADDRNOTAVAIL;
	// Stored before the choice is touched, so running out of memory leaves the choice as it was.
	if (int e = replace(opt->ip6po_pktinfo, buf, len))
		return e;
	if (choice == nullptr)
		return 0;
	// Set before source_table() reads it, so the address is looked up with the unit just named. An
	// address that is not local or not ready is no error: the record stays stored and src_given is
	// left alone.
	if (pi.ipi6_ifindex != 0)
		choice->out_ifl = pi.ipi6_ifindex;
	if (take_src && local_address(source_table(pcb, choice), pi.ipi6_addr, true)) {
		memcpy(choice->src, pi.ipi6_addr, 16);
		choice->src_given = 1;
	}
	return 0;
}

int
set_nexthop(const uint8_t *buf, int len, ip6_pktopts *opt, int priv)
{
	// Removing the next hop needs the privilege too, as this test precedes the empty case.
	if (!priv)
		return EPERM;
	if (len == 0) {
		clear(opt->ip6po_nexthop);
		return 0;
	}
	// Two bytes cover the length and family fields. The family is judged before the size, so a
	// foreign address gets EAFNOSUPPORT whatever its length.
	if (len < 2)
		return EINVAL;
	if (buf[1] != AF_INET6_RT)
		return EAFNOSUPPORT;
	if (buf[0] != SIN6_LEN || len < SIN6_LEN)
		return EINVAL;
	const uint8_t *a = buf + SIN6_ADDR_OFF;
	if (in6_is_unspecified(a) || in6_is_multicast(a))
		return EINVAL;
	// Only the 28 address bytes are kept, even when the value is longer.
	return replace(opt->ip6po_nexthop, buf, SIN6_LEN);
}

int
set_header(uint8_t *&slot, const uint8_t *buf, int len, int min)
{
	if (len == 0) {
		clear(slot);
		return 0;
	}
	if (!header_fits(buf, len, min))
		return EINVAL;
	return replace(slot, buf, len);
}

// Routing header: type 0, its length two units per address and its
// segments left the count of addresses.
int
set_rthdr(const uint8_t *buf, int len, ip6_pktopts *opt)
{
	if (len == 0) {
		clear(opt->ip6po_rthdr);
		return 0;
	}
	if (!header_fits(buf, len, 4) || buf[2] != 0)
		return EINVAL;
	// One address takes 16 bytes, two units of 8: buf[1] 2 with buf[3] 1 is accepted and the
	// header is 24 bytes long. An odd length or an empty list is refused.
	if (buf[1] == 0 || (buf[1] & 1) || buf[1] / 2 != buf[3])
		return EINVAL;
	return replace(opt->ip6po_rthdr, buf, len);
}

// The link-level record of 64 and 65 {len, family, u16, u32 index}.
int
link_index(const uint8_t *buf, int len, uint32_t *index)
{
	// The record's own length must fit the value. With the minimum of 8 tested next, the family
	// byte and the index at 4 to 7 are sure to be present.
	if (len < 1 || len < buf[0])
		return EMSGSIZE;
	if (buf[0] < 8 || buf[1] != AF_LINK_RT)
		return EINVAL;
	*index = word_at(buf + 4);
	return 0;
}

int
set_srcaddr(const uint8_t *buf, int len, inpcb *pcb, ip6_pktchoice *choice)
{
	if (len < 16)
		return EMSGSIZE;
	// An unspecified address needs no privilege. It counts as a given source of all zeros,
	// replacing one chosen by an earlier message.
	if (in6_is_unspecified(buf)) {
		if (choice != nullptr) {
			memset(choice->src, 0, 16);
			choice->src_given = 1;
		}
		return 0;
	}
	if (pcb == nullptr)
		return EINVAL;
	socket *so = pcb->inp_socket;
	if (so == nullptr || so->so_cred == nullptr || so->so_cred->cr_uid != 0)
		return EPERM;
	if (choice == nullptr)
		return 0;
	// An address that is not local to the table is passed over without an error, leaving the
	// choice unchanged. Unlike in set_pktinfo(), one still in duplicate detection is accepted.
	if (!choice->skip_src_check && !local_address(source_table(pcb, choice), buf, false))
		return 0;
	memcpy(choice->src, buf, 16);
	choice->src_given = 1;
	return 0;
}

// The router's own messages; 42 for any other number.
int
set_router_option(int optname, const uint8_t *buf, int len, inpcb *pcb, ip6_pktchoice *choice)
{
	switch (optname) {
	case IPV6_OUTIF:
	case IPV6_SECONDIF: {
		uint32_t index;
		if (int e = link_index(buf, len, &index))
			return e;
		// The second interface has a permission test of its own and leaves the outgoing unit
		// alone.
		if (optname == IPV6_SECONDIF) {
			if (int e = ip_rcvif_permitted(pcb_socket(pcb)))
				return e;
			if (choice != nullptr)
				choice->second_ifl = index;
			return 0;
		}
		if (int e = unit_permitted(pcb, index))
			return e;
		// Without a choice record, as for sticky options, the message is checked but changes
		// nothing. out_ifl_given is set here and not by packet info, which sets out_ifl alone.
		if (choice != nullptr) {
			choice->out_ifl = index;
			choice->out_ifl_given = 1;
		}
		return 0;
	}
	case IPV6_SRCADDR:
		return set_srcaddr(buf, len, pcb, choice);
	case IPV6_RTBL_INDEX: {
		if (len < 4)
			return EMSGSIZE;
		int32_t v = int_at(buf);
		if (v < 0)
			return EINVAL;
		// Index 0 skips the permission test; another index is judged by the table it finds.
		if (v != 0)
			if (int e = ip_rtbl_permitted(pcb_socket(pcb),
			    rt_table_find(AF_INET6_RT, uint16_t(v))))
				return e;
		if (choice != nullptr) {
			choice->table = uint16_t(v);
			choice->table_given = 1;
		}
		return 0;
	}
	default:
		return ENOPROTOOPT;
	}
}

// Options a sticky record built from control messages may not carry.
bool
new_set_only(int optname)
{
	return optname == IPV6_RTHDRDSTOPTS || optname == IPV6_USE_MIN_MTU ||
	    (optname >= IPV6_PKTINFO && optname <= IPV6_RTHDR) ||
	    (optname >= IPV6_TCLASS && optname <= IPV6_PREFER_TEMPADDR);
}

int
walk_cmsgs(mbuf *control, ip6_pktopts *opt, int priv, int sticky, int proto, inpcb *pcb,
    ip6_pktchoice *choice)
{
	// The walk runs by offset from one base pointer, so all messages must lie in a single buffer.
	if (control->next != nullptr)
		return EINVAL;
	const uint8_t *base = mtod<const uint8_t *>(control);
	int total = control->len, off = 0;
	while (off < total) {
		int left = total - off;
		if (left < CMSG_HDRLEN)
			return EINVAL;
		uint32_t len = word_at(base + off);
		// Compared unsigned, so a huge length is refused too. From here 12 <= len <= left, and the
		// data length passed on is neither negative nor past the end.
		if (len < uint32_t(CMSG_HDRLEN) || len > uint32_t(left))
			return EINVAL;
		// Messages of other levels are stepped over without an error.
		if (int32_t(word_at(base + off + 4)) == IPV6_OPT_LEVEL) {
			int e = ip6_setpktopt(int(word_at(base + off + 8)), base + off + CMSG_HDRLEN,
			    int(len) - CMSG_HDRLEN, opt, priv, sticky, 1, proto, pcb, choice);
			if (e != 0)
				return e;
		}
		// Messages start on 4-byte bounds: a length of 13 steps 16. The last one may lack its
		// padding: with 13 bytes left the step would overrun, so the walk ends at total.
		uint32_t step = (len + 3) & ~3u;
		off = step >= uint32_t(left) ? total : off + int(step);
	}
	return 0;
}

} // namespace

int
ip6_setpktopt(int optname, const uint8_t *buf, int len, ip6_pktopts *opt, int priv, int sticky,
    int cmsg, int proto, inpcb *pcb, ip6_pktchoice *choice)
{
	if (opt == nullptr || len < 0 || (len > 0 && buf == nullptr))
		return EINVAL;
	// Three kinds of call get through: sticky alone sets one socket option, cmsg alone belongs to
	// a send, and both together come from ip6_pcbopts(). The first may not use the older numbers,
	// the last only those that new_set_only() lets by.
	if (sticky && !cmsg && optname >= IPV6_2292PKTINFO && optname <= IPV6_2292PKTOPTIONS)
		return ENOPROTOOPT;
	if (!sticky && !cmsg)
		return EINVAL;
	if (sticky && cmsg && new_set_only(optname))
		return ENOPROTOOPT;

	int32_t v;
	switch (optname) {
	case IPV6_2292PKTINFO:
	case IPV6_PKTINFO:
		return set_pktinfo(optname, buf, len, opt, sticky, proto, pcb, choice);
	case IPV6_2292HOPLIMIT:
	case IPV6_HOPLIMIT:
		// The newer hop limit is for a single send; the older number may also be sticky.
		if (optname == IPV6_HOPLIMIT && sticky)
			return ENOPROTOOPT;
		if (int e = int_value(buf, len, -1, 255, &v))
			return e;
		opt->ip6po_hlim = v;
		return 0;
	case IPV6_2292NEXTHOP:
	case IPV6_NEXTHOP:
		return set_nexthop(buf, len, opt, priv);
	case IPV6_2292HOPOPTS:
	case IPV6_HOPOPTS:
		if (!priv)
			return EPERM;
		return set_header(opt->ip6po_hbh, buf, len, 2);
	case IPV6_2292DSTOPTS:
	case IPV6_RTHDRDSTOPTS:
	case IPV6_DSTOPTS: {
		if (!priv)
			return EPERM;
		// The older number has one name for both places, so position decides: before a routing
		// header is in the record the options go to dest1, afterwards to dest2. Options, routing
		// header, options in one control buffer fill both.
		bool before = optname == IPV6_RTHDRDSTOPTS ||
		    (optname == IPV6_2292DSTOPTS && opt->ip6po_rthdr == nullptr);
		return set_header(before ? opt->ip6po_dest1 : opt->ip6po_dest2, buf, len, 2);
	}
	case IPV6_2292RTHDR:
	case IPV6_RTHDR:
		return set_rthdr(buf, len, opt);
	case IPV6_USE_MIN_MTU:
	case IPV6_PREFER_TEMPADDR:
		if (int e = int_value(buf, len, -1, 1, &v))
			return e;
		(optname == IPV6_USE_MIN_MTU ? opt->ip6po_minmtu : opt->ip6po_prefer_tempaddr) = v;
		return 0;
	case IPV6_TCLASS:
		if (int e = int_value(buf, len, -1, 255, &v))
			return e;
		opt->ip6po_tclass = v;
		return 0;
	case IPV6_DONTFRAG:
		if (len != int(sizeof(int32_t)))
			return EINVAL;
		// On TCP the flag is cleared whatever the value, and the call still succeeds.
		if (int_at(buf) != 0 && proto != PROTO_TCP)
			opt->ip6po_flags |= IP6PO_DONTFRAG;
		else
			opt->ip6po_flags &= ~IP6PO_DONTFRAG;
		return 0;
	default:
		// The router's own options exist only as control messages; as a plain socket option they
		// are unknown.
		if (!cmsg)
			return ENOPROTOOPT;
		return set_router_option(optname, buf, len, pcb, choice);
	}
}

int
ip6_setpktopts(mbuf *control, ip6_pktopts *opt, const ip6_pktopts *stickyopt, int priv,
    int proto, inpcb *pcb, ip6_pktchoice *choice)
{
	if (control == nullptr || opt == nullptr)
		return EINVAL;
	// The record is initialised first, then filled with the sticky options, so the messages walked
	// afterwards override them for this send only.
	ip6_initpktopts(opt);
	if (stickyopt != nullptr)
		if (int e = copypktopts(opt, stickyopt, 0))
			return e;
	int e = walk_cmsgs(control, opt, priv, 0, proto, pcb, choice);
	// An error part way through releases what earlier messages and the sticky copy put in the
	// record, so a refused send leaves no options behind.
	if (e != 0)
		ip6_clearpktopts(opt, -1);
	return e;
}

// Replaces the socket's whole sticky set. The old options are cleared before the new ones are
// read, so a bad message leaves the socket with none rather than with the old set.
int
ip6_pcbopts(ip6_pktopts **pktopt, mbuf *m, int priv, int proto, inpcb *pcb)
{
	ip6_pktopts *opt = *pktopt;
	if (opt != nullptr)
		ip6_clearpktopts(opt, -1);
	else
		opt = static_cast<ip6_pktopts *>(malloc(sizeof(ip6_pktopts), M_IP6OPT, M_WAITOK));
	ip6_initpktopts(opt);
	*pktopt = nullptr;
	// An empty buffer just removes the options. The record was cleared or new, so freeing it alone
	// is enough.
	if (m == nullptr || m->len == 0) {
		free(opt, M_IP6OPT);
		return 0;
	}
	// The null choice means that only the record is filled; messages that act on a single send
	// have no lasting effect.
	int e = walk_cmsgs(m, opt, priv, 1, proto, pcb, nullptr);
	if (e != 0) {
		// The record owns copies made by the messages before the bad one, so a plain free would
		// lose them.
		ip6_freepcbopts(opt);
		return e;
	}
	*pktopt = opt;
	return 0;
}

} // namespace kernel
