// Raw IPv4 output and the raw socket options. A raw socket sends with a
// header the kernel builds from the control block, or with its own
// ("header included"), which is checked against the bytes sent before
// anything of it is trusted.

#include "netinet/raw/raw_ip_var.h"

#include "netinet/in_pending.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_id.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "net/route/route.h"
#include "net/rnh/rnh.h"
#include "netinet/in_rtb.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_view.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

constexpr int IP_MAXPACKET = 65535;
constexpr int IP_MAXOPTLEN = 40;
constexpr uint16_t IP_DF = 0x4000;
constexpr uint16_t NO_TABLE = 0xffff;

bool
is_multicast_or_bcast(uint32_t dst)
{
	const auto *b = reinterpret_cast<const uint8_t *>(&dst);
	return (b[0] >= 224 && b[0] <= 239) || dst == 0xffffffffu;
}

// The options of an option record {u16 length, u16 source-route offset,
// bytes}, checked against the bytes the record holds: false when bad.
bool
record_options(const mbuf *opts, const uint8_t **bytes, int *len, int *srpos)
{
	*bytes = nullptr;
	*len = 0;
	*srpos = 0;
	if (opts == nullptr)
		return true;
	if (opts->len < 4)
		return false;
	const auto *r = reinterpret_cast<const uint8_t *>(opts->data);
	uint16_t n, pos;
	__builtin_memcpy(&n, r, 2);
	__builtin_memcpy(&pos, r + 2, 2);
	if (n > IP_MAXOPTLEN || (n & 3) != 0 || n > opts->len - 4)
		return false;
	if (pos != 0 && (pos > n || n - pos < 4))
		return false;
	*bytes = r + 4;
	*len = n;
	*srpos = pos;
	return true;
}

// The header built from the block in front of the payload: 0, 40, 55 or
// 22 (a bad option record); *m is the new chain, or null when gone.
int
build_header(mbuf **mp, inpcb *P, uint32_t dst, uint8_t ttl, bool M, const mbuf *opts,
    bool *srcrouted)
{
	const uint8_t *ob;
	int olen, srpos;
	if (!record_options(opts, &ob, &olen, &srpos))
		return EINVAL;
	int hl = IP_HLEN + olen;
	int plen = m_pkthdr(*mp).len;
	if (plen > IP_MAXPACKET - hl)
		return EMSGSIZE;
	mbuf *m = m_prepend(*mp, hl, M_DONTWAIT);
	*mp = m;
	if (m == nullptr)
		return ENOBUFS;
	m_pkthdr(m).len += hl;
	uint8_t *ip = mtod<uint8_t *>(m);
	__builtin_memset(ip, 0, size_t(hl));
	int total = plen + hl;
	ip[0] = uint8_t(0x40 | (hl >> 2));
	ip[1] = P->inp_ip_tos;
	ip[2] = uint8_t(total >> 8);
	ip[3] = uint8_t(total);
	if (P->inp_flags & INP_DONTFRAG)
		ip[6] = uint8_t(IP_DF >> 8);
	ip[8] = ttl != 0 ? ttl : M ? P->inp_ip_mttl : P->inp_ip_ttl;
	ip[9] = P->inp_ip_p;
	__builtin_memcpy(ip + 16, &dst, 4);
	if (olen != 0) {
		__builtin_memcpy(ip + IP_HLEN, ob, size_t(olen));
		if (srpos != 0) {
			// The first hop becomes the destination; the final
			// destination takes its place in the route.
			uint8_t hop[4];
			__builtin_memcpy(hop, ip + IP_HLEN + srpos, 4);
			__builtin_memcpy(ip + IP_HLEN + srpos, ip + 16, 4);
			__builtin_memcpy(ip + 16, hop, 4);
			*srcrouted = true;
		}
	}
	return 0;
}

// Checks a header the sender supplied, repairing a total length given in
// host order: 0, 40 or 22; *mp stays the chain (null when gone).
int
check_header(mbuf **mp)
{
	int plen = m_pkthdr(*mp).len;
	if (plen > IP_MAXPACKET)
		return EMSGSIZE;
	if (plen < IP_HLEN)
		return EINVAL;
	if ((*mp)->len < IP_HLEN && (*mp = m_pullup(*mp, IP_HLEN)) == nullptr)
		return ENOBUFS;
	uint8_t *ip = mtod<uint8_t *>(*mp);
	int L = ipv4_view(ip).len();
	if (plen != L && plen == be16(ipv4_view(ip).len())) {
		uint8_t t = ip[2];
		ip[2] = ip[3];
		ip[3] = t;
		t = ip[6];
		ip[6] = ip[7];
		ip[7] = t;
		L = plen;
	}
	int hl = ipv4_view(ip).hlen();
	if (plen < L || hl > L || hl < IP_HLEN)
		return EINVAL;
	if ((*mp)->len < hl && (*mp = m_pullup(*mp, hl)) == nullptr)
		return ENOBUFS;
	return 0;
}

uint32_t
table_primary(const rtb *T)
{
	uint32_t a = 0;
	if (T != nullptr)
		if (auto *aux = static_cast<const in_rtb_aux *>(T->rtb_afdata))
			__builtin_memcpy(&a, aux->sin_addr, 4);
	return a;
}

} // namespace

int
rip_output(mbuf *m, socket *so, uint32_t dst, mbuf *control)
{
	inpcb *P = sotoinpcb(so);
	mbuf *opts = nullptr;
	auto finish = [&](int e) {
		if (m != nullptr && e != 0)
			m_freem(m);
		if (control != nullptr)
			m_freem(control);
		if (opts != nullptr && opts != P->inp_options)
			m_freem(opts);
		return e;
	};
	mtx_guard g(&P->inp_mtx);
	uint32_t flags = uint32_t(so->so_options & (SO_DONTROUTE | SO_SRCADDR_RTB)) | IP_RAWOUT_MARK;
	uint16_t tindex = NO_TABLE;
	uint32_t i = P->inp_ifl_idx, rcvidx = 0, src = 0, nhaddr = 0;
	int src_given = 0, nh_given = 0;
	const uint8_t *labels = nullptr;
	uint8_t ttl = 0;
	opts = P->inp_options;
	bool M = is_multicast_or_bcast(dst);

	if (control != nullptr) {
		if (int e = parse_cmsg_to_mtag(control, m, nullptr, 0))
			return finish(e);
		if (int e = ip_parsecontrol(control, &tindex, &i, &rcvidx, M, &src_given, &src,
		    &nh_given, &nhaddr, &opts, &labels, P, &ttl))
			return finish(e);
	}

	rtb *T;
	if (tindex != NO_TABLE) {
		T = rt_table_find(AF_INET_RT, tindex);
	} else {
		in_pcb_rtb key = {P->inp_ifl_idx, P->inp_rtbl_idx, in_pcb_lr_key(P)};
		T = in_rtb_lookup(AF_INET_RT, &key, i, 0, 0);
	}

	bool srcrouted = false;
	bool hdrincl = P->inp_flags & INP_HDRINCL;
	rt *R = nullptr;
	if (!hdrincl) {
		if (int e = build_header(&m, P, dst, ttl, M, opts, &srcrouted))
			return finish(e);
	} else {
		if (int e = check_header(&m))
			return finish(e);
		uint8_t *ip = mtod<uint8_t *>(m);
		if (ipv4_view(ip).id() == 0 && rcvidx == 0) {
			uint16_t id;
			if (ip_do_randomid) {
				id = ip_randomid();
				__builtin_memcpy(ip + 4, &id, 2);
			} else {
				id = ip_id++;
				ip[4] = uint8_t(id >> 8);
				ip[5] = uint8_t(id);
			}
		}
		flags |= IP_RAWOUTPUT;
		ipstat.ips_rawout++;
		uint32_t hdst;
		__builtin_memcpy(&hdst, ipv4_view(ip).dst(), 4);
		if (dst != 0 && dst != hdst) {
			R = ip_rtmatch((flags & IP_ROUTETOIF) ? 5 : 1,
			    reinterpret_cast<const uint8_t *>(&dst), i, T);
			if (R == nullptr)
				return finish(EHOSTUNREACH);
			if (R->rt_nh != nullptr && R->rt_nh->rnh_type == RNH_RESOLVE)
				__builtin_memcpy(ip + 16, &dst, 4);
		}
	}

	uint8_t *ip = mtod<uint8_t *>(m);
	uint32_t hsrc;
	__builtin_memcpy(&hsrc, ipv4_view(ip).src(), 4);
	rnh *N = nullptr;
	if (!(hdrincl && hsrc != 0)) {
		uint32_t s = 0;
		bool may_be_zero = false;
		if (P->inp_laddr.ia4 != 0) {
			s = P->inp_laddr.ia4;
			may_be_zero = true;
		} else if (src_given) {
			s = src;
			may_be_zero = true;
		} else if (M) {
			if (P->inp_mcast_addr != 0 && i == P->inp_ifl_idx) {
				s = P->inp_mcast_addr;
			} else {
				if (i == 0) {
					rtb *d = lr_get_default_rtb(in_pcb_lr_key(P) ==
						LOGICAL_ROUTER_ID_UNSPEC ? 0 : in_pcb_lr_key(P),
					    AF_INET_RT);
					iff *mf = d != nullptr ? d->rtb_primary_iff : nullptr;
					if (mf == nullptr || mf->iff_ifl == nullptr)
						return finish(EHOSTUNREACH);
					i = mf->iff_ifl->ifl_index;
				}
				s = in_primary(T, nullptr, i, 0, 1);
			}
		} else if ((flags & IP_ROUTETOIF) && (i != 0 || nh_given)) {
			if (nh_given) {
				R = in_src_rtlookup(5, reinterpret_cast<const uint8_t *>(&nhaddr), i, T,
				    1);
				if (R == nullptr)
					return finish(EHOSTUNREACH);
				N = rt_get_final_nexthop(R, 1);
			}
			s = in_primary(T, N, i, 0, 1);
		} else {
			uint32_t to = dst;
			if (hdrincl || srcrouted)
				__builtin_memcpy(&to, ipv4_view(ip).dst(), 4);
			R = in_src_rtlookup((flags & IP_ROUTETOIF) ? 5 : 1,
			    reinterpret_cast<const uint8_t *>(&to), i, T, 1);
			if (R == nullptr)
				return finish(EHOSTUNREACH);
			if (flags & IP_PRIMARY_SRC) {
				s = table_primary(T);
			} else {
				N = rt_get_final_nexthop(R, 1);
				s = in_primary(T, N, i, 0, int(flags & IP_ROUTETOIF));
			}
		}
		if (s == 0 && !may_be_zero)
			return finish(EADDRNOTAVAIL);
		__builtin_memcpy(ip + 12, &s, 4);
	}

	if (ipv4_view(ip).tos() > 191)
		m->flags |= M_NETCONTROL;
	m_pkthdr(m).lookup_ifl_index = i;
	m_pkthdr(m).rcv_ifl_index = rcvidx;
	if (ipsec_set_so_in_mbuf(m, so) == 0)
		return finish(ENOMEM);
	if (labels != nullptr) {
		// The route the source was chosen by, or the one a supplied
		// header is sent by.
		if (N == nullptr && R != nullptr)
			N = rt_get_final_nexthop(R, 1);
		int error = ip_label_output(m, T, N, flags, i, nh_given != 0, labels);
		m = nullptr;
		return finish(error);
	}
	int error = ip_output(m, T, srcrouted ? nullptr : R, flags, P);
	m = nullptr;
	return finish(error);
}

int
rip_ctloutput(socket *so, sockopt *sopt)
{
	inpcb *inp = sotoinpcb(so);
	if (sopt->sopt_level != 0 || inp == nullptr)
		return EINVAL;
	int name = sopt->sopt_name;
	if (name != IP_HDRINCL && name != IP_RECVALL)
		return ip_ctloutput(so, sopt);
	uint32_t bit = name == IP_HDRINCL ? INP_HDRINCL : INP_RECVALL;
	if (sopt->sopt_dir == SOPT_GET) {
		int v = int(inp->inp_flags & bit);
		return sooptcopyout(sopt, &v, sizeof v);
	}
	if (sopt->sopt_dir != SOPT_SET)
		return 0;
	int v;
	if (int e = sooptcopyin(sopt, &v, sizeof v, sizeof v))
		return e;
	mtx_guard g(&inp->inp_mtx);
	bool on = v != 0, was = inp->inp_flags & bit;
	if (on == was)
		return 0;
	if (on)
		inp->inp_flags |= bit;
	else
		inp->inp_flags &= ~bit;
	if (bit == INP_RECVALL) {
		if (on)
			ip_recv_all[inp->inp_ip_p]++;
		else
			ip_recv_all[inp->inp_ip_p]--;
	}
	return 0;
}

} // namespace kernel
