// ICMP errors about refused packets: the checks that keep errors from
// answering errors, broadcasts and later fragments (RFC 1122 3.2.2), the
// quote of the offending header and its first eight bytes, the reflected
// source route, and the route back from the receiving family's table.

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_options.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IP_MAXHLEN = 60;
constexpr int ICMP_HLEN = 8;
constexpr uint32_t ICMP_CLUSTER = 2048;
constexpr uint32_t ICMP_EXT_QUOTE = 128;

inline bool is_multicast(const uint8_t *a) { return (a[0] & 0xf0) == 0xe0; }

// ICMP types about which an error may be sent: the queries and replies.
bool
icmp_is_query(uint8_t type)
{
	switch (type) {
	case ICMP_ECHOREPLY: case ICMP_ECHO: case ICMP_ROUTERADVERT: case ICMP_ROUTERSOLICIT:
	case ICMP_TSTAMP: case ICMP_TSTAMPREPLY: case ICMP_IREQ: case ICMP_IREQREPLY:
	case ICMP_MASKREQ: case ICMP_MASKREPLY:
		return true;
	default:
		return false;
	}
}

uint32_t
table_primary(const rtb *t)
{
	auto *aux = static_cast<const in_rtb_aux *>(t->rtb_afdata);
	uint32_t a = 0;
	if (aux != nullptr)
		memcpy(&a, aux->sin_addr, 4);
	return a;
}


} // namespace

uint16_t
icmp_sum(const uint8_t *p, int len)
{
	in_cksum_state st = {0, false};
	in_cksum_add(&st, p, len);
	return in_cksum_finish(&st);
}

bool
icmp_is_local(rtb *t, const uint8_t *addr, uint32_t iflidx)
{
	if (t == nullptr)
		return false;
	rt *r = in_src_rtlookup(4, addr, iflidx, t, 1);
	return r != nullptr && r->rt_plen == 32 && r->rt_nh != nullptr &&
	    r->rt_nh->rnh_type == RNH_LOCAL;
}

namespace {

// A packet looped back from this system arrives on a table's local unit
// or on the loopback device.
bool
from_outside(const mbuf *m)
{
	const iff *f = ip_recv_family(m);
	const ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	return l == nullptr || (l->ifl_ifd != &ifd_local && l->ifl_ifd != lodev);
}

} // namespace

bool
icmp_bad_source(const mbuf *m, const uint8_t *src, rtb *t)
{
	uint32_t a = be32_get(src);
	if (a == 0 || (a >> 28) >= 0xe)		// multicast, class E, all ones
		return true;
	if ((a >> 24) == 127)
		return from_outside(m);
	if (t == nullptr)
		return false;
	rt *r = in_src_rtlookup(4, src, m->M_dat.mh.hdr.rcv_ifl_index, t, 1);
	return r != nullptr && r->rt_plen == 32 && r->rt_nh != nullptr &&
	    r->rt_nh->rnh_type == RNH_BCAST;
}

rt *
icmp_route_back(int mode, const uint8_t *dst, uint32_t iflidx, rtb **t)
{
	rt *r = in_src_rtlookup(mode, dst, iflidx, *t, 1);
	if (r != nullptr && r->rt_tableid != (*t)->rtb_index)
		if (rtb *other = rt_table_find(AF_INET_RT, r->rt_tableid))
			*t = other;
	return r;
}

int
icmp_error_optlen(const uint8_t *ip, uint8_t *dst, const uint8_t **opt, rtb *t)
{
	int hlen = ipv4_view(ip).hlen();
	memcpy(dst, ipv4_view(ip).src(), 4);
	*opt = nullptr;
	for (int cp = IP_HLEN; cp < hlen;) {
		uint8_t type = ip[cp];
		if (type == IPOPT_EOL)
			break;
		if (type == IPOPT_NOP) {
			cp++;
			continue;
		}
		if (cp + 1 >= hlen)
			break;
		int len = ip[cp + 1];
		if (len == 0)
			break;
		if (type == IPOPT_LSRR || type == IPOPT_SSRR) {
			if (cp + len > hlen || len <= 6)
				return 0;
			int p = ip[cp + 2];
			if (p > ((len + 1) & ~3))
				p = (len + 1) & ~3;
			if ((p & 3) != 0 || p < 8)
				return 0;
			// From the last recorded address back, the first that is
			// not ours is where the reply goes.
			for (int q = p; q >= 8; q -= 4) {
				const uint8_t *a = ip + cp + q - 5;
				if (!icmp_is_local(t, a, 0)) {
					memcpy(dst, a, 4);
					*opt = ip + cp;
					return q;
				}
			}
			return 0;
		}
		cp += len;
	}
	return 0;
}

void
icmp_error_optcopy(const uint8_t *oldip, uint8_t *newip, int n, const uint8_t *opt)
{
	uint8_t *o = newip + IP_HLEN;
	o[0] = 1;
	o[1] = opt[0];
	o[2] = uint8_t(n - 1);
	o[3] = 4;
	// The addresses before the reply destination, nearest first, then
	// the old source.
	int k = 4;
	for (int p = n - 4; p >= 8; p -= 4, k += 4)
		memcpy(o + k, opt + p - 5, 4);
	memcpy(o + k, ipv4_view(oldip).src(), 4);
	newip[0] = uint8_t(0x40 | ((n + IP_HLEN) / 4));
}

void (*icmp_error_watch)(mbuf *, int, int, uint32_t, int);
const icmp_label_ops *icmp_label;

bool
icmp_usable_route(const rt *r)
{
	if (r == nullptr)
		return false;
	if (r->rt_type >= 7 && r->rt_type <= 12)
		return true;
	const rnh *nh = r->rt_nh;
	return nh != nullptr && nh->rnh_type >= RNH_UNICAST && nh->rnh_type <= RNH_RESOLVE &&
	    !rnh_is_indr_multirt(nh);
}

void
icmp_error(mbuf *m, int type, int code, uint32_t dest, int flags, const uint8_t *ext,
    uint16_t extlen)
{
	if (type < 0 || type > ICMP_MAXTYPE)
		panic("icmp_error");
	if (icmp_error_watch != nullptr)
		icmp_error_watch(m, type, code, dest, flags);
	auto done = [&]() {
		if ((flags & ICMP_ERR_KEEP) == 0)
			m_freem(m);
	};
	uint32_t rcvidx = m_pkthdr(m).rcv_ifl_index;
	rtb *t = ip_recv_table(ip_recv_family(m));
	if (t == nullptr)
		return done();
	// The offending header, copied: the chain need not hold it in one
	// buffer, and nothing past the bytes held is read.
	int32_t plen = m_pkthdr(m).len;
	uint8_t ip[IP_MAXHLEN];
	if (plen < IP_HLEN || m_copydata_nopanic(m, 0, IP_HLEN, ip) != 0)
		return done();
	int hlen = ipv4_view(ip).hlen();
	if (hlen < IP_HLEN || hlen > plen || m_copydata_nopanic(m, 0, hlen, ip) != 0)
		return done();
	const uint8_t *src = ipv4_view(ip).src(), *dst = ipv4_view(ip).dst();
	if ((m->flags & M_LINK_BMCAST) != 0 || is_multicast(dst) || icmp_bad_source(m, src, t) ||
	    (ipv4_view(ip).off() & 0x1fff) != 0 || table_primary(t) == 0)
		return done();
	if (ipv4_view(ip).protocol() == 1) {
		// The type byte must lie in the first buffer, behind the header.
		if (m->len < hlen + 1 ||
		    !icmp_is_query(icmp_view(mtod<const uint8_t *>(m) + hlen).type())) {
			icmpstat.icps_oldicmp++;
			return done();
		}
	}
	bool dst_local = icmp_is_local(t, dst, rcvidx);
	if (!dst_local && (flags & ICMP_ERR_LOCALONLY) != 0)
		return done();
	if (icmp_overrate()) {
		icmpstat.icps_overrate++;
		return done();
	}
	icmpstat.icps_error++;

	uint8_t replydst[4];
	const uint8_t *opt = nullptr;
	int optlen = 0;
	int mode = type == ICMP_REDIRECT ? 3 : 1;
	memcpy(replydst, src, 4);
	if (hlen > IP_HLEN && type != ICMP_REDIRECT) {
		optlen = icmp_error_optlen(ip, replydst, &opt, t);
		if (be32_get(replydst) == 0)
			return done();
		if (optlen > 0 && opt[0] == IPOPT_SSRR)
			mode = 3;
	}
	rt *r = icmp_route_back(mode, replydst, rcvidx, &t);
	// About a labelled packet, the label layer may know a better way back.
	rt *lr = nullptr;
	uint32_t outidx = 0;
	if (ext != nullptr && extlen > 0 && icmp_label != nullptr) {
		rt *ipr = nullptr;
		icmp_label->route(mode, replydst, rcvidx, ext, extlen, &outidx, &ipr, &lr);
		if (ipr != nullptr)
			r = ipr;
	}
	if (lr == nullptr && !icmp_usable_route(r))
		return done();

	uint32_t q = uint32_t(hlen) + ICMP_HLEN;
	if (q > ipv4_view(ip).len())
		q = ipv4_view(ip).len();
	if (q <= 19)
		return done();
	if (q > uint32_t(plen))
		q = uint32_t(plen);
	// Labelled packets quote 128 bytes; fewer held are padded with zeros.
	uint32_t quote = ext != nullptr ? ICMP_EXT_QUOTE : q;
	if (ext != nullptr)
		q = uint32_t(plen) < ICMP_EXT_QUOTE ? uint32_t(plen) : ICMP_EXT_QUOTE;
	uint32_t total = IP_HLEN + uint32_t(optlen) + ICMP_HLEN + quote + (ext ? extlen : 0);
	if (total > ICMP_CLUSTER)
		return done();
	mbuf *e = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (e == nullptr)
		return done();
	// At the end of the cluster, so a link header fits in front.
	e->data = m_storage(e) + ((ICMP_CLUSTER - total) & ~3u);
	e->len = int32_t(total);
	m_pkthdr(e).len = int32_t(total);
	auto *nip = mtod<uint8_t *>(e);
	memset(nip, 0, total);
	uint8_t *icp = nip + IP_HLEN + optlen;
	icp[0] = uint8_t(type);
	icp[1] = uint8_t(code);
	if (type == ICMP_REDIRECT)
		be32_put(icp + 4, dest);
	else if (type == ICMP_UNREACH && code == ICMP_UNREACH_NEEDFRAG)
		be16_put(icp + 6, uint16_t(dest));
	else if (type == ICMP_PARAMPROB)
		icp[4] = uint8_t(dest);
	m_copydata(m, 0, int(q), icp + ICMP_HLEN);
	if (ext != nullptr && extlen > 0) {
		memcpy(icp + ICMP_HLEN + quote, ext, extlen);
		icp[5] = uint8_t(quote / 4);	// the quote's length in words (RFC 4884)
	}
	icmpstat.icps_outhist[type]++;
	uint16_t sum = icmp_sum(icp, int(total) - IP_HLEN - optlen);
	memcpy(icp + 2, &sum, 2);

	nip[0] = 0x45;
	nip[1] = ipv4_view(ip).tos();
	be16_put(nip + 2, uint16_t(total));
	nip[6] = 0x40;		// don't fragment
	nip[8] = type == ICMP_REDIRECT ? 1 : 255;
	nip[9] = 1;
	if (optlen > 0)
		icmp_error_optcopy(ip, nip, optlen, opt);
	uint32_t s;
	if (dst_local) {
		memcpy(&s, dst, 4);
	} else {
		rnh *via = r != nullptr && r->rt_type >= 7 && r->rt_type <= 12 &&
		    type != ICMP_TIMXCEED ? r->rt_nh : nullptr;
		s = in_primary(t, via, 0, rcvidx, 0);
	}
	memcpy(nip + 12, &s, 4);
	memcpy(nip + 16, replydst, 4);
	m_pkthdr(e).rcv_ifl_index = 0;
	if (lr != nullptr) {
		m_pkthdr(e).lookup_ifl_index = outidx;
		in_cksum_state st = {};
		in_cksum_add(&st, nip, IP_HLEN + optlen);
		uint16_t hsum = in_cksum_finish(&st);
		memcpy(nip + 10, &hsum, 2);
		(void)icmp_label->send(e, lr, ext, extlen);
		return done();
	}
	m_pkthdr(e).lookup_ifl_index = outidx != 0 ? outidx :
	    r->rt_ifindex != 0 ? r->rt_ifindex : rcvidx;
	(void)ip_output(e, t, r, 0, nullptr);
	done();
}

int
ip_next_mtu(int mtu, int direction)
{
	static constexpr int mtutab[] = {65535, 32000, 17914, 8166, 4352, 2002, 1492, 1280,
	    1006, 508, 296, 68, 0};
	int i = 0;
	while (i < 12 && mtutab[i] > mtu)
		i++;
	if (direction < 0) {
		if (i == 0)
			return mtu == 65535 ? 65535 : 0;
		return mtutab[i - 1];
	}
	if (mtutab[i] == 0)
		return 0;
	if (mtutab[i] == mtu)
		i++;
	return mtutab[i];
}

} // namespace kernel
