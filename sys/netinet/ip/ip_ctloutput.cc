// Socket options of level IPPROTO_IP, kept in the socket's control block.
// Every change is made under the block's mutex, after every check, so a
// refused set leaves the block as it was; reads go without it.

#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_options.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/pcb/in_pcb.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

// Option names at level 0.
enum : int {
	IP_OPTIONS = 1, IP_TOS = 3, IP_TTL = 4, IP_RECVOPTS = 5, IP_RECVRETOPTS = 6,
	IP_RECVDSTADDR = 7, IP_RETOPTS = 8, IP_MULTICAST_IF = 9, IP_MULTICAST_TTL = 10,
	IP_MULTICAST_LOOP = 11, IP_ADD_MEMBERSHIP = 12, IP_DROP_MEMBERSHIP = 13,
	IP_MULTICAST_VIF = 14, IP_PORTRANGE = 19, IP_RECVIF = 20, IP_DONTFRAG = 67,
	IP_ADD_MEMBERSHIP_IFL = 101, IP_DROP_MEMBERSHIP_IFL = 102, IP_MULTICAST_IFL = 103,
	IP_BOUND_IFL = 107, IP_RTBL_INDEX = 109, IP_RTBL_RECVALL = 110, IP_TBLADDR = 112,
	IP_IIF_RESTRICT = 113, IP_L3OUTPUT = 114, IP_RECVTOS = 115, IP_RECVFETAG = 117,
};
constexpr size_t IP_OPTIONS_MAX = 232;
constexpr size_t IP_RETOPTS_MAX = sizeof(ip_optrec) + IP_MAXOPTLEN;

struct flag_row {
	int name;
	uint32_t flag;
};
constexpr flag_row flag_rows[] = {
	{IP_RECVOPTS, INP_RECVOPTS}, {IP_RECVRETOPTS, INP_RECVRETOPTS},
	{IP_RECVDSTADDR, INP_RECVDSTADDR}, {IP_MULTICAST_LOOP, INP_MTTL_LOOP},
	{IP_RECVIF, INP_RECVIF}, {IP_DONTFRAG, INP_DONTFRAG},
	{IP_RTBL_RECVALL, INP_RECVRTBLIDX}, {IP_TBLADDR, INP_TBLADDR},
	{IP_IIF_RESTRICT, INP_IIF_RESTRICT}, {IP_L3OUTPUT, INP_L3OUTPUT},
	{IP_RECVTOS, INP_RECVTOS}, {IP_RECVFETAG, INP_RECVFETAG},
};

const flag_row *
find_flag(int name)
{
	for (const flag_row &r : flag_rows)
		if (r.name == name)
			return &r;
	return nullptr;
}

bool
is_mcast_option(int name)
{
	return name == IP_MULTICAST_IF || name == IP_ADD_MEMBERSHIP ||
	    name == IP_DROP_MEMBERSHIP || name == IP_ADD_MEMBERSHIP_IFL ||
	    name == IP_DROP_MEMBERSHIP_IFL || name == IP_MULTICAST_IFL;
}

int
set_options(inpcb *inp, sockopt *sopt)
{
	size_t n = sopt->sopt_valsize;
	if (n > IP_OPTIONS_MAX)
		return EMSGSIZE;
	mbuf *tmp = m_get(sopt->sopt_td != nullptr ? M_TRYWAIT : M_DONTWAIT, MT_HEADER);
	if (tmp == nullptr)
		return ENOBUFS;
	uint8_t rec[sizeof(ip_optrec) + IP_OPTIONS_MAX];
	int error = n != 0 ? sooptcopyin(sopt, tmp->data, n, n) : 0;
	if (error == 0) {
		ip_optrec h = {uint16_t(n), 0};
		memcpy(rec, &h, sizeof h);
		error = ip_checkoptions(rec, mtod<uint8_t *>(tmp));
	}
	if (error == 0) {
		mtx_guard g(&inp->inp_mtx);
		inp->inp_options = ip_saveoptions(rec, mtod<uint8_t *>(tmp), inp->inp_options,
		    M_DONTWAIT, 0);
		if (n != 0 && inp->inp_options == nullptr)
			error = ENOBUFS;
	}
	m_free(tmp);
	return error;
}

int
set_retopts(inpcb *inp, sockopt *sopt)
{
	size_t n = sopt->sopt_valsize;
	if (n < sizeof(ip_optrec) || n > IP_RETOPTS_MAX)
		return EINVAL;
	uint8_t block[IP_RETOPTS_MAX];
	if (int error = sooptcopyin(sopt, block, n, n))
		return error;
	ip_optrec h;
	memcpy(&h, block, sizeof h);
	if (h.ior_len + sizeof h > n)
		return EINVAL;
	mtx_guard g(&inp->inp_mtx);
	if (h.ior_len == 0) {
		if (inp->inp_options != nullptr)
			m_free(inp->inp_options);
		inp->inp_options = nullptr;
		return 0;
	}
	if (int error = ip_checkoptions(block, nullptr))
		return error;
	inp->inp_options = ip_saveoptions(block, nullptr, inp->inp_options, M_DONTWAIT, 0);
	return inp->inp_options != nullptr ? 0 : ENOBUFS;
}

int
set_int(socket *so, inpcb *inp, sockopt *sopt)
{
	int v;
	if (int error = sooptcopyin(sopt, &v, sizeof v, sizeof v))
		return error;
	int name = sopt->sopt_name;
	if (name == IP_TTL && v == 0)
		return EINVAL;
	if (name == IP_PORTRANGE && (v < 0 || v > 2))
		return EINVAL;
	if (name == IP_RTBL_INDEX) {
		if (v < 0)
			return EINVAL;
		if (int error = ip_rtbl_option_check(so, AF_INET_RT, uint16_t(v)))
			return error;
	}
	if (name == IP_BOUND_IFL)
		if (int error = ip_bound_ifl_check(so, AF_INET_RT, uint32_t(v)))
			return error;
	mtx_guard g(&inp->inp_mtx);
	switch (name) {
	case IP_TOS: inp->inp_ip_tos = uint8_t(v); break;
	case IP_TTL: inp->inp_ip_ttl = uint8_t(v); break;
	case IP_MULTICAST_TTL: inp->inp_ip_mttl = uint8_t(v) != 0 ? uint8_t(v) : 1; break;
	case IP_RTBL_INDEX: inp->inp_rtbl_idx = uint16_t(v); break;
	case IP_BOUND_IFL: inp->inp_ifl_idx = uint32_t(v); break;
	case IP_PORTRANGE:
		inp->inp_flags &= ~(INP_HIGHPORT | INP_LOWPORT);
		if (v == 1)
			inp->inp_flags |= INP_HIGHPORT;
		else if (v == 2)
			inp->inp_flags |= INP_LOWPORT;
		break;
	default:
		if (const flag_row *r = find_flag(name)) {
			if (v != 0)
				inp->inp_flags |= r->flag;
			else
				inp->inp_flags &= ~r->flag;
		}
		break;
	}
	return 0;
}

int
get_option(inpcb *inp, sockopt *sopt)
{
	int name = sopt->sopt_name;
	auto out_int = [&](int v) { return sooptcopyout(sopt, &v, sizeof v); };
	switch (name) {
	case IP_OPTIONS:
	case IP_RETOPTS: {
		mbuf *o = inp->inp_options;
		if (name == IP_OPTIONS)
			return o != nullptr ? sooptcopyout(sopt, o->data + sizeof(ip_optrec),
			    size_t(o->len) - sizeof(ip_optrec)) : sooptcopyout(sopt, nullptr, 0);
		static const uint8_t none[sizeof(ip_optrec)] = {};
		return o != nullptr ? sooptcopyout(sopt, o->data, size_t(o->len)) :
		    sooptcopyout(sopt, none, sizeof none);
	}
	case IP_TOS: return out_int(inp->inp_ip_tos);
	case IP_TTL: return out_int(inp->inp_ip_ttl);
	case IP_MULTICAST_IF: return sooptcopyout(sopt, &inp->inp_mcast_addr, 4);
	case IP_MULTICAST_TTL: return sooptcopyout(sopt, &inp->inp_ip_mttl, 1);
	case IP_MULTICAST_LOOP: {
		uint8_t b = (inp->inp_flags & INP_MTTL_LOOP) ? 1 : 0;
		return sooptcopyout(sopt, &b, 1);
	}
	case IP_ADD_MEMBERSHIP: case IP_DROP_MEMBERSHIP:
	case IP_ADD_MEMBERSHIP_IFL: case IP_DROP_MEMBERSHIP_IFL:
		return EOPNOTSUPP;
	case IP_PORTRANGE:
		return out_int((inp->inp_flags & INP_HIGHPORT) ? 1 :
		    (inp->inp_flags & INP_LOWPORT) ? 2 : 0);
	case IP_MULTICAST_IFL: {
		uint32_t v[2] = {inp->inp_mcast_addr, inp->inp_ifl_idx};
		return sooptcopyout(sopt, v, sizeof v);
	}
	case IP_BOUND_IFL: {
		uint16_t v = uint16_t(inp->inp_ifl_idx);
		return sooptcopyout(sopt, &v, sizeof v);
	}
	case IP_RTBL_INDEX: return out_int(inp->inp_rtbl_idx);
	case IP_TBLADDR: return ENOPROTOOPT;
	default:
		if (const flag_row *r = find_flag(name))
			return out_int((inp->inp_flags & r->flag) ? 1 : 0);
		return ENOPROTOOPT;
	}
}

} // namespace

int
ip_rtbl_option_check(socket *so, int af, uint16_t index)
{
	if (index == 0)
		return 0;
	rtb *t = rt_table_find(af, index);
	if (t == nullptr)
		return EINVAL;
	return ip_rtbl_permitted(so, t);
}

int
ip_bound_ifl_check(socket *so, int af, uint32_t index)
{
	if (index == 0)
		return 0;
	if (ifl_by_index(index) == nullptr)
		return EINVAL;
	return ip_rtbl_permitted(so, in_rtb_lookup(af, nullptr, index, 0, null_ifl_idx));
}

int
ip_rtbl_permitted(const socket *so, const rtb *t)
{
	if (t == nullptr)
		return 0;
	uint8_t lr = so == nullptr || so->so_rtblindex == LOGICAL_ROUTER_ID_UNSPEC ? 0 :
	    uint8_t(so->so_rtblindex);
	if (t == lr_get_default_rtb(lr, AF_INET_RT))
		return 0;
	return priv_check_cred(so != nullptr ? so->so_cred : nullptr, PRIV_NETINET_SETRTBL, 0);
}

int
ip_rcvif_permitted(const socket *so)
{
	return priv_check_cred(so != nullptr ? so->so_cred : nullptr, PRIV_NETINET_SETSRC, 0) != 0 ?
	    EPERM : 0;
}

int
ip_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt->sopt_level != 0)
		return EINVAL;
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	if (sopt->sopt_dir == SOPT_GET)
		return get_option(inp, sopt);
	if (sopt->sopt_dir != SOPT_SET)
		return 0;
	int name = sopt->sopt_name;
	if (name == IP_OPTIONS)
		return set_options(inp, sopt);
	if (name == IP_RETOPTS)
		return set_retopts(inp, sopt);
	if (is_mcast_option(name))
		return ip_setmoptions(sopt, inp, &inp->inp_moptions);
	if (name == IP_MULTICAST_VIF)
		return EOPNOTSUPP;
	if (name == IP_TOS || name == IP_TTL || name == IP_MULTICAST_TTL || name == IP_PORTRANGE ||
	    name == IP_RTBL_INDEX || name == IP_BOUND_IFL || find_flag(name) != nullptr)
		return set_int(so, inp, sopt);
	return ENOPROTOOPT;
}

} // namespace kernel
