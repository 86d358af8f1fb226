// Neighbour-discovery messages (RFC 4861) on Ethernet-type families: the
// option walk, neighbour solicitations and advertisements in and out,
// and router solicitations and advertisements read for the cache and the
// family's timers. Malformed messages are counted and freed unanswered.

#include "netinet6/nd6.h"

#include "net/ether/if_ether.h"
#include "net/route/route.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/in_dfw.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pending.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int ND_HLIM = 255;
constexpr int ND_MAXPKT = 2047;
constexpr int LINKHDR_ROOM = 24;	// the largest link header, word-aligned
constexpr int32_t M_ND_MCAST = 0x100, M_ND_CONTROL = 0x200;
constexpr uint8_t NA_ROUTER = 0x80, NA_SOLICITED = 0x40, NA_OVERRIDE = 0x20;

ifd *
dev_of(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
}

// The receiving family of a packet: the IPv6 family of its unit.
iff *
rcv_family(mbuf *m)
{
	return iff_by_index(m_pkthdr(m).rcv_ifl_index, AF_INET6_RT);
}

const char *
dev_name(const iff *f)
{
	const ifd *d = dev_of(f);
	return d != nullptr ? d->ifd_name : "?";
}

// Makes the IPv6 header and len bytes at off contiguous: the first
// buffer's bytes, or null with the packet gone (counted).
const uint8_t *
pull(mbuf **mp, int off, int len)
{
	mbuf *m = *mp;
	if (off < 0 || len < 0 || m_pkthdr(m).len < off + len) {
		ip6stat.ip6s_tooshort++;
		m_freem(m);
		*mp = nullptr;
		return nullptr;
	}
	if (m->len < off + len && (m = m_pullup(m, off + len)) == nullptr) {
		ip6stat.ip6s_exthdrtoolong++;
		*mp = nullptr;
		return nullptr;
	}
	*mp = m;
	return mtod<const uint8_t *>(m);
}

// The message of an Ethernet family contiguous from its start; null, the
// packet freed, when the family is none or not Ethernet, or the packet is
// short.
const uint8_t *
nd_pull(iff *f, mbuf **mp, int off, int icmp6len)
{
	if (f == nullptr || !nd6_is_ether(f)) {
		m_freem(*mp);
		return nullptr;
	}
	return pull(mp, off, icmp6len);
}

// A message not sent with ND's hop limit, so possibly from off the link:
// logged, counted in bad, freed.
bool
bad_hlim(mbuf *m, const uint8_t *ip6, const iff *f, const char *fn, uint64_t *bad)
{
	if (ip6[7] == ND_HLIM)
		return false;
	if (nd6_debug)
		kern_log(LOG_ERR, "%s: invalid hlim (%d) from %s to %s on %s\n", fn, ip6[7],
		    ip6_sprintf(ip6 + 8), ip6_sprintf(ip6 + 24), dev_name(f));
	(*bad)++;
	m_freem(m);
	return true;
}

// The first checks of every received ND message: the packet pulled up as
// nd_pull does, a message shorter than min counted as too short, the hop
// limit as bad_hlim checks it. Null, the packet freed, when one fails.
const uint8_t *
nd_accept(iff *f, mbuf **mp, int off, int icmp6len, int min, const char *fn, uint64_t *bad)
{
	const uint8_t *ip6 = nd_pull(f, mp, off, icmp6len);
	if (ip6 == nullptr)
		return nullptr;
	if (icmp6len < min) {
		ip6stat.ip6s_tooshort++;
		m_freem(*mp);
		return nullptr;
	}
	return bad_hlim(*mp, ip6, f, fn, bad) ? nullptr : ip6;
}

// The options of len bytes at p into nd; false, the packet freed, when
// they are malformed.
bool
nd_parse_options(nd_opts *nd, const uint8_t *p, int len, mbuf *m, const char *fn)
{
	nd6_option_init(p, len, nd);
	if (nd6_options(nd) >= 0)
		return true;
	if (nd6_debug)
		kern_log(LOG_INFO, "%s: invalid ND option, ignored\n", fn);
	m_freem(m);
	return false;
}

// The link address of a link-address option: its six bytes when the
// option holds them, else null.
const uint8_t *
opt_lladdr(const uint8_t *opt, int *len)
{
	if (opt == nullptr)
		return nullptr;
	*len = opt[1] * 8 - 2;
	return *len >= ETHER_ADDR_LEN ? opt + 2 : nullptr;
}

// A fresh ND packet: room for the link header in front, the IPv6 header
// and the ICMPv6 message of icmplen bytes. Null when there is no memory
// or the packet would be too large.
mbuf *
nd_packet(int icmplen)
{
	int len = 40 + icmplen;
	if (len + LINKHDR_ROOM > ND_MAXPKT)
		return nullptr;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (len + LINKHDR_ROOM > MHLEN) {
		m_clget(m, M_DONTWAIT);
		if (!(m->flags & M_EXT)) {
			m_freem(m);
			return nullptr;
		}
	}
	m->data += LINKHDR_ROOM;
	m->len = len;
	m_pkthdr(m).len = len;
	memset(m->data, 0, size_t(len));
	m->flags |= M_ND_CONTROL;
	uint8_t *ip6 = mtod<uint8_t *>(m);
	ip6[0] = 0x60;
	ip6[4] = uint8_t(icmplen >> 8);
	ip6[5] = uint8_t(icmplen);
	ip6[6] = 58;
	ip6[7] = ND_HLIM;
	return m;
}

// The message's link-address option of type opt, after its first 24
// bytes.
void
put_lladdr_option(uint8_t *icmp, uint8_t opt, const uint8_t *mac)
{
	icmp[24] = opt;
	icmp[25] = 1;
	memcpy(icmp + 26, mac, ETHER_ADDR_LEN);
}

// The family's output filter, the local-traffic marking and the link's
// ND output; the output histogram is counted. A unicast packet takes the
// link header of via, the neighbour it goes to, when via holds one.
void
nd_send(iff *f, mbuf *m, const nd6_nh *via, uint8_t type)
{
	int rwlen = 0;
	const uint8_t *rw = nullptr;
	if (via != nullptr && via->nd_rwlen != 0 && !(m->flags & M_ND_MCAST)) {
		rwlen = via->nd_rwlen;
		rw = via->nd_rewrite;
	}
	uint8_t *ip6 = mtod<uint8_t *>(m);
	icmp6_cksum_set(m, 40);
	in_dfw_result res = {};
	int verdict = in6_dfw_match(0, m, f, &res, 1);
	if (verdict != IN_DFW_ACCEPT) {
		if (verdict != 2)
			m_freem(m);
		return;
	}
	set_local_traffic_ip6_dscp_bits(m, ip6);
	m_pkthdr(m).lookup_ifl_index = f->iff_ifl->ifl_index;
	const in6_link_procs *lp = in6_linkprocs(f);
	if (lp->ndoutput == nullptr) {
		m_freem(m);
		return;
	}
	uint8_t dst[16];
	memcpy(dst, ip6 + 24, 16);
	icmp6stat.icp6s_outhist[type]++;
	(void)lp->ndoutput(f->iff_ifl, m, rwlen, rw, dst);
}

ifa *
own_address(iff *f, const uint8_t *addr)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh != nullptr && memcmp(a->ifa_addr, addr, 16) == 0)
			return a;
	return nullptr;
}

uint32_t
ndflags(const ifa *a)
{
	return in6_ifa_of(const_cast<ifa *>(a))->ia6_ndflags;
}

// A router message's source link address option, when it has one, goes
// into the neighbour cache; the packet is freed either way.
void
cache_source_lladdr(iff *f, mbuf *m, const uint8_t *ip6, const nd_opts &nd, int type)
{
	int lllen = 0;
	const uint8_t *ll = opt_lladdr(nd.opt[ND_OPT_SOURCE_LINKADDR], &lllen);
	if (ll == nullptr) {
		m_freem(m);
		return;
	}
	uint8_t from[16], to[16], mac[ETHER_ADDR_LEN];
	memcpy(from, ip6 + 8, 16);
	memcpy(to, ip6 + 24, 16);
	memcpy(mac, ll, ETHER_ADDR_LEN);
	const uint32_t l2idx = irb_get_l2idx_from_mbuf(m);
	m_freem(m);
	(void)nd6_cache_lladdr(f, to, from, mac, ETHER_ADDR_LEN, type, 0, l2idx);
}

} // namespace

const uint8_t *
nd6_lladdr(iff *f)
{
	ifd *d = dev_of(f);
	const ether_ifd *e = d != nullptr ? ether_of(d) : nullptr;
	return e != nullptr ? e->ed_lladdr.sdl_data : nullptr;
}

// ----- options

void
nd6_option_init(const uint8_t *opt, int len, nd_opts *nd)
{
	memset(nd, 0, sizeof *nd);
	nd->search = opt;
	nd->last = opt != nullptr && len > 0 ? opt + len : opt;
	if (len <= 0)
		nd->done = 1;
}

const uint8_t *
nd6_option(nd_opts *nd)
{
	if (nd == nullptr) {
		kern_log(LOG_ERR, "%s: ndopts argument is NULL", "nd6_option");
		return nullptr;
	}
	if (nd->last == nullptr) {
		kern_log(LOG_ERR, "%s: uninitialized ndopts argument", "nd6_option");
		return nullptr;
	}
	if (nd->search == nullptr || nd->done)
		return nullptr;
	const uint8_t *o = nd->search;
	intptr_t left = nd->last - o;
	if (left < 2) {
		memset(nd, 0, sizeof *nd);
		return nullptr;
	}
	intptr_t olen = intptr_t(o[1]) * 8;
	if (olen == 0 || olen > left) {
		memset(nd, 0, sizeof *nd);
		return nullptr;
	}
	nd->search = o + olen;
	if (olen == left)
		nd->done = 1;
	return o;
}

int
nd6_options(nd_opts *nd)
{
	if (nd == nullptr) {
		kern_log(LOG_ERR, "%s: ndopts argument is NULL", "nd6_options");
		return -1;
	}
	if (nd->last == nullptr) {
		kern_log(LOG_ERR, "%s: uninitialized ndopts argument", "nd6_options");
		return -1;
	}
	if (nd->search == nullptr)
		return 0;
	int count = 0;
	for (;;) {
		const uint8_t *o = nd6_option(nd);
		if (o == nullptr && nd->last == nullptr) {
			icmp6stat.icp6s_nd_badopt++;
			return -1;
		}
		if (o == nullptr)
			break;
		uint8_t type = o[0];
		switch (type) {
		case ND_OPT_SOURCE_LINKADDR:
		case ND_OPT_TARGET_LINKADDR:
		case ND_OPT_REDIRECTED_HEADER:
		case ND_OPT_MTU:
			if (nd->opt[type] != nullptr) {
				if (nd6_debug)
					kern_log(LOG_INFO, "duplicated ND6 option found (type=%d)\n", type);
			} else {
				nd->opt[type] = o;
			}
			break;
		case ND_OPT_PREFIX_INFORMATION:
			if (nd->opt[type] == nullptr)
				nd->opt[type] = o;
			nd->pi_end = o;
			break;
		default:
			if (nd6_debug)
				kern_log(LOG_DEBUG, "nd6_options: unsupported option %d - option ignored\n",
				    type);
			break;
		}
		if (++count > nd6_maxndopt) {
			icmp6stat.icp6s_nd_toomanyopt++;
			if (nd6_debug)
				kern_log(LOG_INFO, "too many loop in nd opt\n");
			break;
		}
		if (nd->done)
			break;
	}
	return 0;
}

// ----- neighbour solicitations

void
nd6_ns_input(mbuf *m, int off, int icmp6len)
{
	iff *f = rcv_family(m);
	const uint8_t *ip6 = nd_accept(f, &m, off, icmp6len, 24, "nd6_ns_input",
	    &icmp6stat.icp6s_badns);
	if (ip6 == nullptr)
		return;
	const uint8_t *src = ip6 + 8, *dst = ip6 + 24, *target = ip6 + off + 8;
	const char *bad = nullptr;
	nd_opts nd = {};
	bool dad = in6_is_unspecified(src);
	uint8_t sol[16];
	nd6_solicited_node(target, sol);
	if (dad && memcmp(dst, sol, 13) != 0)
		bad = "nd6_ns_input: bad DAD packet (wrong ip6 dst)\n";
	else if (in6_is_multicast(target))
		bad = "nd6_ns_input: bad NS target (multicast)\n";
	if (bad == nullptr) {
		if (!nd_parse_options(&nd, ip6 + off + 24, icmp6len - 24, m, "nd6_ns_input"))
			return;
		if (dad && nd.opt[ND_OPT_SOURCE_LINKADDR] != nullptr)
			bad = "nd6_ns_input: bad DAD packet (link-layer address option)\n";
	}
	if (bad != nullptr) {
		if (nd6_debug) {
			kern_log(LOG_INFO, "%s", bad);
			kern_log(LOG_ERR, "nd6_ns_input: src=%s\n", ip6_sprintf(src));
			kern_log(LOG_ERR, "nd6_ns_input: dst=%s\n", ip6_sprintf(dst));
			kern_log(LOG_ERR, "nd6_ns_input: tgt=%s\n", ip6_sprintf(target));
		}
		icmp6stat.icp6s_badns++;
		m_freem(m);
		return;
	}
	// Whose is the target: ours, a receive next hop's, a proxy entry's.
	uint32_t iflidx = f->iff_ifl->ifl_index;
	ifa *own = own_address(f, target);
	const uint8_t *answer_mac = nullptr;
	if (own == nullptr) {
		rt *r = ip6_rtmatch(3, target, iflidx, nd6_family_rtb(f));
		rnh *nh = r != nullptr ? r->rt_nh : nullptr;
		if (nh != nullptr && nh->rnh_type == RNH_RECEIVE && nh->rnh_ifa != nullptr &&
		    nh->rnh_ifa->ifa_iff == f && memcmp(nd6_addr(ND(nh)), target, 16) == 0)
			own = nh->rnh_ifa;
		else if (nh != nullptr && r->rt_plen == 128 && nh->rnh_type == RNH_DISCARD &&
		    (nh->rnh_flags & ND6F_ND) && ND(nh)->nd_rwlen != 0)
			answer_mac = ND(nh)->nd_rewrite;
	}
	if (own == nullptr && answer_mac == nullptr) {
		m_freem(m);
		return;
	}
	bool anycast = false;
	if (own != nullptr) {
		uint32_t fl = ndflags(own);
		if (fl & IN6_IFF_DUPLICATED) {
			m_freem(m);
			return;
		}
		if (fl & IN6_IFF_TENTATIVE) {
			if (dad)
				nd6_dad_ns_input(own);
			else if (nd6_debug)
				kern_log(LOG_DEBUG, "Dropped NS. ifa %s is marked tentative\n",
				    ip6_sprintf(target));
			m_freem(m);
			return;
		}
		anycast = (fl & IN6_IFF_ANYCAST) != 0;
		// An address with a MAC of its own is answered with that one.
		answer_mac = nd6_ifa_mac(own);
	}
	bool tlladdr = in6_is_multicast(dst);
	uint8_t flags = uint8_t((!anycast && tlladdr ? NA_OVERRIDE : 0) |
	    (ip6_forwarding ? NA_ROUTER : 0));
	uint8_t sdl[76];
	const uint8_t *sdlp = nd6_mac_sdl(answer_mac, sdl);
	uint8_t tgt[16], from[16], to[16];
	memcpy(tgt, target, 16);
	memcpy(from, src, 16);
	memcpy(to, dst, 16);
	if (!dad) {
		int lllen = 0;
		const uint8_t *ll = opt_lladdr(nd.opt[ND_OPT_SOURCE_LINKADDR], &lllen);
		int ok = nd6_cache_lladdr(f, to, from, ll, ll != nullptr ? ETHER_ADDR_LEN : 0,
		    ND_NEIGHBOR_SOLICIT, 0, irb_get_l2idx_from_mbuf(m));
		m_freem(m);
		if (ok)
			nd6_na_output(f, from, tgt, uint8_t(flags | NA_SOLICITED), tlladdr, sdlp);
		return;
	}
	m_freem(m);
	static const uint8_t unspec[16] = {};
	nd6_na_output(f, unspec, tgt, flags, tlladdr, sdlp);
}

void
nd6_ns_output(iff *f, rnh *nh, const uint8_t *dst, const uint8_t *target, int dad)
{
	if (f == nullptr || f->iff_ifl == nullptr || in6_is_multicast(target))
		return;
	const uint8_t *mac = nd6_lladdr(f);
	int icmplen = 24 + (!dad && mac != nullptr ? 8 : 0);
	mbuf *m = nd_packet(icmplen);
	if (m == nullptr)
		return;
	uint8_t *ip6 = mtod<uint8_t *>(m);
	if (dst != nullptr && !in6_is_multicast(dst)) {
		memcpy(ip6 + 24, dst, 16);
	} else {
		nd6_solicited_node(target, ip6 + 24);
		m->flags |= M_ND_MCAST;
	}
	if (!dad) {
		const uint8_t *s = nullptr;
		nd6_nh *n = nh != nullptr && nd6_is_nbr_type(nh) && (nh->rnh_flags & ND6F_ND) ?
		    ND(nh) : nullptr;
		// The source of the packet that waits, when it is one of ours.
		if (mbuf *held = n != nullptr ? n->nd_hold_head : nullptr;
		    held != nullptr && m_pkthdr(held).len > 40 && held->len >= 40 &&
		    own_address(f, mtod<const uint8_t *>(held) + 8) != nullptr)
			s = mtod<const uint8_t *>(held) + 8;
		if (s == nullptr)
			s = in6_getsrc(f, ip6 + 24);
		if (s == nullptr) {
			if (nd6_debug)
				kern_log(LOG_DEBUG, "nd6_ns_output: source can't be determined: dst=%s\n",
				    ip6_sprintf(ip6 + 24));
			m_freem(m);
			return;
		}
		memcpy(ip6 + 8, s, 16);
		// A source with a MAC of its own speaks with that one.
		if (const uint8_t *own = nd6_ifa_mac(own_address(f, s)))
			mac = own;
	}
	uint8_t *icmp = ip6 + 40;
	icmp[0] = ND_NEIGHBOR_SOLICIT;
	memcpy(icmp + 8, target, 16);
	if (icmplen > 24)
		put_lladdr_option(icmp, ND_OPT_SOURCE_LINKADDR, mac);
	bool nd = nh != nullptr && nd6_is_nbr_type(nh) && (nh->rnh_flags & ND6F_ND);
	nd_send(f, m, nd ? ND(nh) : nullptr, ND_NEIGHBOR_SOLICIT);
}

// ----- neighbour advertisements

void
nd6_na_input(iff *f, mbuf *m, int off, int icmp6len)
{
	const uint8_t *ip6 = nd_accept(f, &m, off, icmp6len, 24, "nd6_na_input",
	    &icmp6stat.icp6s_badna);
	if (ip6 == nullptr)
		return;
	const uint8_t *dst = ip6 + 24, *target = ip6 + off + 8;
	uint8_t fl = ip6[off + 4];
	bool is_router = fl & NA_ROUTER, solicited = fl & NA_SOLICITED, over = fl & NA_OVERRIDE;
	const char *bad = nullptr;
	if (in6_is_multicast(target))
		bad = "nd6_na_input: invalid target address\n";
	else if (solicited && in6_is_multicast(dst))
		bad = "nd6_na_input: a solicited adv is multicasted\n";
	nd_opts nd = {};
	if (bad == nullptr) {
		if (!nd_parse_options(&nd, ip6 + off + 24, icmp6len - 24, m, "nd6_na_input"))
			return;
	}
	int lllen = 0;
	const uint8_t *ll = bad == nullptr ? opt_lladdr(nd.opt[ND_OPT_TARGET_LINKADDR], &lllen) :
	    nullptr;
	if (bad == nullptr && ll != nullptr && in6_linkprocs(f)->is_mcast != nullptr &&
	    in6_linkprocs(f)->is_mcast(ll))
		bad = "nd6_na_input: invalid target link-layer address\n";
	if (bad != nullptr) {
		if (nd6_debug)
			kern_log(LOG_INFO, "%s", bad);
		icmp6stat.icp6s_badna++;
		m_freem(m);
		return;
	}
	if (ifa *own = own_address(f, target)) {
		if (ndflags(own) & IN6_IFF_TENTATIVE)
			nd6_dad_na_input(own);
		m_freem(m);
		return;
	}
	rt *r = ip6_rtmatch(3, target, f->iff_ifl->ifl_index, nd6_family_rtb(f));
	rnh *nh = r != nullptr && r->rt_plen == 128 ? r->rt_nh : nullptr;
	if (nh == nullptr || !(nh->rnh_flags & ND6F_ND) ||
	    (nh->rnh_type != RNH_REJECT && nh->rnh_type != RNH_UNICAST &&
	    nh->rnh_type != RNH_HOLD)) {
		m_freem(m);
		return;
	}
	// On an IRB unit: the layer-2 unit the advertisement came in on.
	const uint32_t l2idx = irb_get_l2idx_from_mbuf(m);
	m_freem(m);
	nd6_nh *n = ND(nh);
	const in6_link_procs *lp = in6_linkprocs(f);
	uint32_t now = nd6_now();
	auto report = [&] {
		(void)nd6_driver_nh(f, 2, nh);
		rnh_change(nh);
	};
	if (n->nd_state <= ND6_LLINFO_INCOMPLETE) {
		if (ll == nullptr)
			return;
		nd6_set_underlying_iflindex(nh, l2idx);
		nd6_update_irb_mac(nh, ll);
		if (lp->setrewrite != nullptr)
			(void)lp->setrewrite(f, nh, ll, dev_of(f));
		if (solicited) {
			n->nd_state = ND6_LLINFO_REACHABLE;
			n->nd_expire = now + ND_IFF(f)->nd_reachable;
			n->nd_nudhint = 0;
		} else {
			n->nd_state = ND6_LLINFO_STALE;
			n->nd_expire = now + uint32_t(nd6_gctimer);
		}
		n->nd_isrouter = is_router;
		nd6_set_type(n, RNH_UNICAST, lp->output);
		report();
	} else {
		bool changed = ll != nullptr &&
		    (n->nd_rwlen == 0 || memcmp(n->nd_rewrite + n->nd_lloff, ll, ETHER_ADDR_LEN) != 0);
		const uint32_t old_l2 = nh->rnh_iflidx;
		nd6_set_underlying_iflindex(nh, l2idx);
		const bool l2_changed = nh->rnh_iflidx != old_l2;
		if (!over && changed) {
			if (n->nd_state == ND6_LLINFO_REACHABLE) {
				n->nd_state = ND6_LLINFO_STALE;
				n->nd_expire = now + uint32_t(nd6_gctimer);
			}
			return;
		}
		if (ll != nullptr) {
			nd6_update_irb_mac(nh, ll);
			if (lp->setrewrite != nullptr)
				(void)lp->setrewrite(f, nh, ll, dev_of(f));
		}
		if (solicited) {
			n->nd_state = ND6_LLINFO_REACHABLE;
			n->nd_expire = now + ND_IFF(f)->nd_reachable;
			n->nd_nudhint = 0;
		} else if (changed) {
			n->nd_state = ND6_LLINFO_STALE;
			n->nd_expire = now + uint32_t(nd6_gctimer);
		}
		if (nh->rnh_type == RNH_UNICAST) {
			if (ll != nullptr || l2_changed)
				report();
		} else if (n->nd_rwlen != 0) {
			nd6_set_type(n, RNH_UNICAST, lp->output);
			report();
		}
		n->nd_isrouter = is_router;
	}
	n->nd_probes = 0;
	mbuf *held = nd6_take_held(n);
	while (held != nullptr) {
		mbuf *next = held->nextpkt;
		held->nextpkt = nullptr;
		(void)nd6_output(f, nh, held, 2);
		held = next;
	}
}

const uint8_t *
nd6_mac_sdl(const uint8_t *mac, uint8_t out[76])
{
	if (mac == nullptr)
		return nullptr;
	memset(out, 0, 76);
	out[0] = 76;
	out[1] = AF_LINK_SDL;
	out[10] = ETHER_ADDR_LEN;
	memcpy(out + 12, mac, ETHER_ADDR_LEN);
	return out;
}

void
nd6_na_output(iff *f, const uint8_t *dst, const uint8_t *target, uint8_t flags, int tlladdr,
    const uint8_t *sdl)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return;
	const uint8_t *mac = nullptr;
	if (tlladdr && nd6_lladdr(f) != nullptr) {
		if (sdl != nullptr && sdl[1] == AF_LINK_SDL && sdl[10] == ETHER_ADDR_LEN)
			mac = sdl + 12 + sdl[9];
		else
			mac = nd6_lladdr(f);
	}
	if (mac == nullptr)
		flags &= uint8_t(~NA_OVERRIDE);
	int icmplen = 24 + (mac != nullptr ? 8 : 0);
	mbuf *m = nd_packet(icmplen);
	if (m == nullptr)
		return;
	m_pkthdr(m).lookup_ifl_index = f->iff_ifl->ifl_index;
	uint8_t *ip6 = mtod<uint8_t *>(m);
	if (in6_is_unspecified(dst)) {
		static const uint8_t all_nodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		    0, 1};
		memcpy(ip6 + 24, all_nodes, 16);
		flags &= uint8_t(~NA_SOLICITED);
	} else {
		memcpy(ip6 + 24, dst, 16);
	}
	if (in6_is_multicast(ip6 + 24))
		m->flags |= M_ND_MCAST;
	const uint8_t *s = in6_getsrc(f, ip6 + 24);
	if (s == nullptr) {
		m_freem(m);
		return;
	}
	memcpy(ip6 + 8, s, 16);
	uint8_t *icmp = ip6 + 40;
	icmp[0] = ND_NEIGHBOR_ADVERT;
	icmp[4] = flags;
	memcpy(icmp + 8, target, 16);
	if (mac != nullptr)
		put_lladdr_option(icmp, ND_OPT_TARGET_LINKADDR, mac);
	const nd6_nh *via = nullptr;
	if (!(m->flags & M_ND_MCAST)) {
		rt *r = ip6_rtmatch(3, ip6 + 24, f->iff_ifl->ifl_index, nd6_family_rtb(f));
		rnh *nh = r != nullptr ? r->rt_nh : nullptr;
		if (nh != nullptr && nh->rnh_type == RNH_UNICAST && (nh->rnh_flags & ND6F_ND))
			via = ND(nh);
	}
	nd_send(f, m, via, ND_NEIGHBOR_ADVERT);
}

// ----- router messages

void
nd6_rs_input(mbuf *m, int off, int icmp6len)
{
	iff *f = rcv_family(m);
	const uint8_t *ip6 = nd_accept(f, &m, off, icmp6len, 0, "nd6_rs_input",
	    &icmp6stat.icp6s_badrs);
	if (ip6 == nullptr)
		return;
	if (in6_is_unspecified(ip6 + 8) || icmp6len < 8) {
		m_freem(m);
		return;
	}
	nd_opts nd = {};
	if (!nd_parse_options(&nd, ip6 + off + 8, icmp6len - 8, m, "nd6_rs_input"))
		return;
	cache_source_lladdr(f, m, ip6, nd, ND_ROUTER_SOLICIT);
}

void
nd6_ra_input(mbuf *m, int off, int icmp6len)
{
	iff *f = rcv_family(m);
	const uint8_t *ip6 = nd_accept(f, &m, off, icmp6len, 0, "nd6_ra_input",
	    &icmp6stat.icp6s_badra);
	if (ip6 == nullptr)
		return;
	if (!in6_is_linklocal(ip6 + 8)) {
		if (nd6_debug)
			kern_log(LOG_ERR, "nd6_ra_input: src %s is not link-local\n",
			    ip6_sprintf(ip6 + 8));
		icmp6stat.icp6s_badra++;
		m_freem(m);
		return;
	}
	if (icmp6len < 16) {
		m_freem(m);
		return;
	}
	nd_opts nd = {};
	if (!nd_parse_options(&nd, ip6 + off + 16, icmp6len - 16, m, "nd6_ra_input"))
		return;
	nd6_ra_adopt(ND_IFF(f), nd_ra_view(ip6 + off));
	cache_source_lladdr(f, m, ip6, nd, ND_ROUTER_ADVERT);
}

} // namespace kernel
