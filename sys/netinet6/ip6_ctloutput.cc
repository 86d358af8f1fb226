// Socket options of level IPPROTO_IPV6. Every change is made under the
// block's mutex after every check, so a refused set leaves the PCB as it
// was; the sticky packet options go through their record's own rules.

#include "netinet6/ip6_ctloutput.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_control.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/in6_addr.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_pktopts.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : int {
	IPV6_UNICAST_HOPS = 4, IPV6_MULTICAST_IF = 9, IPV6_MULTICAST_HOPS = 10,
	IPV6_MULTICAST_LOOP = 11, IPV6_JOIN_GROUP = 12, IPV6_LEAVE_GROUP = 13,
	IPV6_PORTRANGE = 14, IPV6_2292DSTOPTS_ = 23, IPV6_CHECKSUM = 26, IPV6_V6ONLY = 27,
	IPV6_RECVPKTINFO = 36, IPV6_RECVHOPLIMIT = 37, IPV6_RECVRTHDR = 38,
	IPV6_RECVHOPOPTS = 39, IPV6_RECVDSTOPTS = 40, IPV6_RECVRTHDRDSTOPTS = 41,
	IPV6_RECVPATHMTU = 43, IPV6_RECVTCLASS = 57, IPV6_AUTOFLOWLABEL = 59,
	IPV6_BOUND_IFL = 64, IPV6_RTBL = 67, IPV6_RECVRTBLIDX = 68, IPV6_FLOWLABEL = 69,
	IPV6_FLOWTCLASS = 70, IPV6_IIF_RESTRICT = 71, IPV6_RECVNEXTHDR = 72,
};
constexpr int PROTO_TCP = 6, PROTO_ICMPV6 = 58;
constexpr uint32_t FLOWLABEL_MASK = 0xfffff, TCLASS_SHIFT = 20;

// The flag options: the flags they set, and their rules.
struct flag_row {
	int name;
	uint32_t flags;
	bool priv;		// the superuser's only
	bool new_set;		// refused on a socket of the older set
	bool old_set;		// marks the socket as one of the older set
};
constexpr flag_row flag_rows[] = {
	{IPV6_2292PKTINFO, IN6P_PKTINFO, false, false, true},
	{IPV6_2292HOPLIMIT, IN6P_HOPLIMIT, false, false, true},
	{IPV6_2292HOPOPTS, IN6P_HOPOPTS, true, false, true},
	{IPV6_2292DSTOPTS_, IN6P_DSTOPTS | IN6P_RTHDRDSTOPTS, true, false, true},
	{IPV6_2292RTHDR, IN6P_RTHDR, false, false, true},
	{IPV6_RECVPKTINFO, IN6P_PKTINFO, false, true, false},
	{IPV6_RECVHOPLIMIT, IN6P_HOPLIMIT, false, true, false},
	{IPV6_RECVRTHDR, IN6P_RTHDR, false, true, false},
	{IPV6_RECVHOPOPTS, IN6P_HOPOPTS, true, true, false},
	{IPV6_RECVDSTOPTS, IN6P_DSTOPTS, true, true, false},
	{IPV6_RECVRTHDRDSTOPTS, IN6P_RTHDRDSTOPTS, true, true, false},
	{IPV6_RECVPATHMTU, IN6P_MTU, false, false, false},
	{IPV6_RECVTCLASS, IN6P_TCLASS, false, true, false},
	{IPV6_AUTOFLOWLABEL, IN6P_AUTOFLOWLABEL, false, false, false},
	{IPV6_RECVRTBLIDX, IN6P_RTBLIDX, false, false, false},
	{IPV6_IIF_RESTRICT, INP_IIF_RESTRICT, false, false, false},
	{IPV6_RECVNEXTHDR, IN6P_NEXTHDR, false, false, false},
};

const flag_row *
find_flag(int name)
{
	for (const flag_row &r : flag_rows)
		if (r.name == name)
			return &r;
	return nullptr;
}

// The sticky options kept in the packet-options record.
bool
sticky_option(int name)
{
	switch (name) {
	case IPV6_RTHDRDSTOPTS: case IPV6_PKTINFO: case IPV6_NEXTHOP: case IPV6_HOPOPTS:
	case IPV6_DSTOPTS: case IPV6_RTHDR: case IPV6_USE_MIN_MTU: case IPV6_TCLASS:
	case IPV6_DONTFRAG: case IPV6_PREFER_TEMPADDR: case IPV6_HOPLIMIT:
		return true;
	default:
		return false;
	}
}

bool
headers_option(int name)
{
	return name == IPV6_RTHDRDSTOPTS || (name >= IPV6_PKTINFO && name <= IPV6_RTHDR);
}

bool
privileged(const sockopt *sopt)
{
	// A request the kernel makes for itself is privileged.
	return sopt->sopt_td == nullptr || suser(sopt->sopt_td) == 0;
}

int
protocol_of(const socket *so)
{
	return so->so_proto != nullptr ? so->so_proto->pr_protocol : 0;
}

int
read_int(sockopt *sopt, int *v)
{
	if (sopt->sopt_valsize != sizeof(int))
		return EINVAL;
	return sooptcopyin(sopt, v, sizeof *v, sizeof *v);
}

ip6_pktopts *&
sticky_of(inpcb *inp)
{
	return reinterpret_cast<ip6_pktopts *&>(inp->in6p_outputopts);
}

// Raises or lowers the router-alert interest of the protocol as the
// socket's hop-by-hop flag changes.
void
set_flags_locked(inpcb *inp, uint32_t flags, bool on, int proto)
{
	KASSERT(mtx_owned(&inp->inp_mtx), ("set_flags_locked: PCB not locked"));
	bool had = inp->inp_flags & IN6P_HOPOPTS;
	if (on)
		inp->inp_flags |= flags;
	else
		inp->inp_flags &= ~flags;
	bool has = inp->inp_flags & IN6P_HOPOPTS;
	uint16_t &count = ip6_recv_hopopts[proto & 0xff];
	if (!had && has)
		count++;
	else if (had && !has && count > 0)
		count--;
}

bool
has_local_endpoint(const inpcb *inp)
{
	return inp->inp_lport != 0 || !in6_is_unspecified(inp->inp_laddr.pad);
}

int
set_sticky(socket *so, inpcb *inp, sockopt *sopt, int priv)
{
	int name = sopt->sopt_name;
	if ((headers_option(name) || name == IPV6_HOPLIMIT) && (inp->inp_flags & IN6P_RFC2292))
		return EINVAL;
	if (sopt->sopt_valsize > size_t(IP6_OPT_MAXLEN))
		return EINVAL;
	uint8_t buf[IP6_OPT_MAXLEN];
	int len = int(sopt->sopt_valsize);
	if (len > 0)
		if (int e = sooptcopyin(sopt, buf, size_t(len), size_t(len)))
			return e;
	mtx_guard g(&inp->inp_mtx);
	return ip6_pcbopt(name, buf, len, &sticky_of(inp), priv, protocol_of(so), inp);
}

int
set_pktoptions(socket *so, inpcb *inp, sockopt *sopt, int priv)
{
	if (sopt->sopt_valsize > size_t(MCLBYTES))
		return EINVAL;
	mbuf *m = m_get(sopt->sopt_td != nullptr ? M_TRYWAIT : M_DONTWAIT, MT_CONTROL);
	if (m == nullptr)
		return ENOBUFS;
	if (sopt->sopt_valsize > size_t(m_trailingspace(m)))
		m_clget(m, sopt->sopt_td != nullptr ? M_TRYWAIT : M_DONTWAIT);
	if (sopt->sopt_valsize > size_t(m_trailingspace(m))) {
		m_freem(m);
		return ENOBUFS;
	}
	int e = 0;
	if (sopt->sopt_valsize > 0)
		e = sooptcopyin(sopt, mtod<uint8_t *>(m), sopt->sopt_valsize, sopt->sopt_valsize);
	if (e == 0) {
		m->len = int32_t(sopt->sopt_valsize);
		mtx_guard g(&inp->inp_mtx);
		e = ip6_pcbopts(&sticky_of(inp), m, priv, protocol_of(so), inp);
	}
	m_freem(m);
	return e;
}

int
set_int(socket *so, inpcb *inp, sockopt *sopt, int priv)
{
	int v;
	if (int e = read_int(sopt, &v))
		return e;
	const int name = sopt->sopt_name;
	const int proto = protocol_of(so);
	if (const flag_row *r = find_flag(name)) {
		if (r->new_set && (inp->inp_flags & IN6P_RFC2292))
			return EINVAL;
		if (r->priv && !priv)
			return EPERM;
		if (name == IPV6_RECVPATHMTU && proto == PROTO_TCP)
			return 0;
		mtx_guard g(&inp->inp_mtx);
		set_flags_locked(inp, r->flags, v != 0, proto);
		if (r->old_set)
			inp->inp_flags |= IN6P_RFC2292;
		return 0;
	}
	switch (name) {
	case IPV6_UNICAST_HOPS:
		if (v < -1 || v > 255)
			return EINVAL;
		break;
	case IPV6_PORTRANGE:
		if (v < 0 || v > 2)
			return EINVAL;
		break;
	case IPV6_V6ONLY:
		if (has_local_endpoint(inp))
			return EINVAL;
		break;
	case IPV6_BOUND_IFL:
		if (v < 0)
			return EINVAL;
		if (int e = ip_bound_ifl_check(so, AF_INET6_RT, uint32_t(v)))
			return e;
		break;
	case IPV6_RTBL:
		if (v < 0)
			return EINVAL;
		if (int e = ip_rtbl_option_check(so, AF_INET6_RT, uint16_t(v)))
			return e;
		break;
	case IPV6_FLOWLABEL:
		if (v < 0 || uint32_t(v) > FLOWLABEL_MASK)
			return EINVAL;
		break;
	case IPV6_FLOWTCLASS:
		if (v < 0 || v > 255)
			return EINVAL;
		break;
	default:
		return ENOPROTOOPT;
	}
	mtx_guard g(&inp->inp_mtx);
	uint32_t flow = be32_get(&inp->inp_flow);
	switch (name) {
	case IPV6_UNICAST_HOPS:
		inp->in6p_hops = int16_t(v);
		if (inp->inp_vflag & INP_IPV4)
			inp->inp_ip6_ttl = uint8_t(v == -1 ? ip6_defhlim : v);
		break;
	case IPV6_PORTRANGE:
		inp->inp_flags &= ~(INP_HIGHPORT | INP_LOWPORT);
		if (v == 1)
			inp->inp_flags |= INP_HIGHPORT;
		else if (v == 2)
			inp->inp_flags |= INP_LOWPORT;
		break;
	case IPV6_V6ONLY:
		if (v != 0) {
			inp->inp_flags |= IN6P_IPV6_V6ONLY;
			inp->inp_vflag &= uint8_t(~INP_IPV4);
		} else {
			inp->inp_flags &= ~IN6P_IPV6_V6ONLY;
			inp->inp_vflag |= INP_IPV4;
		}
		break;
	case IPV6_BOUND_IFL:
		inp->inp_ifl_idx = uint32_t(v);
		break;
	case IPV6_RTBL:
		inp->inp_rtbl_idx = uint16_t(v);
		break;
	case IPV6_FLOWLABEL:
		be32_put(&inp->inp_flow, (flow & ~FLOWLABEL_MASK) | uint32_t(v));
		break;
	case IPV6_FLOWTCLASS:
		be32_put(&inp->inp_flow,
		    (flow & ~(0xffu << TCLASS_SHIFT)) | uint32_t(v) << TCLASS_SHIFT);
		break;
	}
	return 0;
}

int
get_option(inpcb *inp, sockopt *sopt)
{
	const int name = sopt->sopt_name;
	auto out_int = [&](int v) { return sooptcopyout(sopt, &v, sizeof v); };
	auto out_u16 = [&](uint32_t v) {
		uint16_t w = uint16_t(v);
		return sooptcopyout(sopt, &w, sizeof w);
	};
	if (const flag_row *r = find_flag(name))
		return out_int((inp->inp_flags & r->flags) ? 1 : 0);
	if (sticky_option(name)) {
		uint8_t buf[IP6_OPT_MAXLEN];
		int len = int(sizeof buf);
		if (int e = ip6_getpcbopt(sticky_of(inp), name, buf, &len))
			return e;
		return sooptcopyout(sopt, buf, size_t(len));
	}
	const uint32_t flow = be32_get(&inp->inp_flow);
	switch (name) {
	case IPV6_UNICAST_HOPS: return out_int(inp->in6p_hops);
	case IPV6_MULTICAST_IF: return out_int(int(inp->inp_ifl_idx));
	case IPV6_MULTICAST_HOPS:
		return out_int(inp->in6p_mhops != 0 ? inp->in6p_mhops : ip6_defmcasthlim);
	case IPV6_MULTICAST_LOOP: return out_int((inp->inp_flags & INP_MTTL_LOOP) ? 1 : 0);
	case IPV6_JOIN_GROUP:
	case IPV6_LEAVE_GROUP: return EOPNOTSUPP;
	case IPV6_PORTRANGE:
		return out_int((inp->inp_flags & INP_HIGHPORT) ? 1 :
		    (inp->inp_flags & INP_LOWPORT) ? 2 : 0);
	case IPV6_2292PKTOPTIONS: return sooptcopyout(sopt, nullptr, 0);
	case IPV6_V6ONLY: return out_int((inp->inp_flags & IN6P_IPV6_V6ONLY) ? 1 : 0);
	case IPV6_BOUND_IFL: return out_u16(inp->inp_ifl_idx);
	case IPV6_RTBL: return out_u16(inp->inp_rtbl_idx);
	case IPV6_FLOWLABEL: return out_int(int(flow & FLOWLABEL_MASK));
	case IPV6_FLOWTCLASS: return out_int(int(flow >> TCLASS_SHIFT & 0xff));
	default: return ENOPROTOOPT;
	}
}

} // namespace

int
ip6_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt == nullptr) {
		kern_log(LOG_ERR, "%s: arg soopt is NULL\n", "ip6_ctloutput");
		return EINVAL;
	}
	if (sopt->sopt_level != IPV6_OPT_LEVEL)
		return EINVAL;
	inpcb *inp = so != nullptr ? sotoinpcb(so) : nullptr;
	if (inp == nullptr)
		return EINVAL;
	if (sopt->sopt_dir == SOPT_GET)
		return get_option(inp, sopt);
	const int name = sopt->sopt_name, priv = privileged(sopt) ? 1 : 0;
	if (name >= IPV6_MULTICAST_IF && name <= IPV6_LEAVE_GROUP)
		return ip6_setmoptions(sopt, inp, &inp->in6p_moptions);
	if (name == IPV6_2292PKTOPTIONS)
		return set_pktoptions(so, inp, sopt, priv);
	if (sticky_option(name))
		return set_sticky(so, inp, sopt, priv);
	if (name == IPV6_CHECKSUM)
		return ENOPROTOOPT;
	return set_int(so, inp, sopt, priv);
}

int
ip6_raw_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt == nullptr)
		panic("ip6_raw_ctloutput: arg soopt is NULL");
	if (sopt->sopt_level != IPV6_OPT_LEVEL)
		return EINVAL;
	if (sopt->sopt_name != IPV6_CHECKSUM)
		return ENOPROTOOPT;
	inpcb *inp = so != nullptr ? sotoinpcb(so) : nullptr;
	if (inp == nullptr)
		return EINVAL;
	const bool icmp6 = protocol_of(so) == PROTO_ICMPV6;
	if (sopt->sopt_dir == SOPT_GET) {
		int v = icmp6 ? 2 : inp->in6p_cksum;
		return sooptcopyout(sopt, &v, sizeof v);
	}
	int v;
	if (int e = read_int(sopt, &v))
		return e;
	// -1 turns the checksum off; any other offset is even.
	if (v < -1 || (v != -1 && (v & 1)))
		return EINVAL;
	if (icmp6 && v != 2)
		return EINVAL;
	mtx_guard g(&inp->inp_mtx);
	inp->in6p_cksum = v;
	return 0;
}

int
ip6_setmoptions(sockopt *sopt, inpcb *inp, void **moptions)
{
	int v;
	switch (sopt->sopt_name) {
	case IPV6_MULTICAST_IF: {
		if (int e = read_int(sopt, &v))
			return e;
		if (v < 0)
			return EINVAL;
		if (v != 0) {
			ifl *l = ifl_by_index(uint32_t(v));
			if (l == nullptr || (l->ifl_flags & IFF_NOMULTICAST) ||
			    (l->ifl_ifd != nullptr && (l->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST)))
				return EADDRNOTAVAIL;
		}
		// The index is the socket's bound interface too, with its table.
		if (int e = ip_bound_ifl_check(inp->inp_socket, AF_INET6_RT, uint32_t(v)))
			return e;
		mtx_guard g(&inp->inp_mtx);
		inp->inp_ifl_idx = uint32_t(v);
		return 0;
	}
	case IPV6_MULTICAST_HOPS: {
		if (int e = read_int(sopt, &v))
			return e;
		if (v < -1 || v > 255)
			return EINVAL;
		mtx_guard g(&inp->inp_mtx);
		inp->in6p_mhops = uint8_t(v == -1 ? ip6_defmcasthlim : v);
		return 0;
	}
	case IPV6_MULTICAST_LOOP: {
		if (int e = read_int(sopt, &v))
			return e;
		if (v != 0 && v != 1)
			return EINVAL;
		mtx_guard g(&inp->inp_mtx);
		if (v != 0)
			inp->inp_flags |= INP_MTTL_LOOP;
		else
			inp->inp_flags &= ~INP_MTTL_LOOP;
		return 0;
	}
	case IPV6_JOIN_GROUP:
	case IPV6_LEAVE_GROUP:
		return ip6_group_request(sopt, inp, moptions);
	default:
		return ENOPROTOOPT;
	}
}

} // namespace kernel
