// IPv6 over Ethernet logical interfaces: the family configuration, the
// IPv6 link table the neighbour cache drives (rewrites, unicast,
// multicast and ND output), and the receive registration of ethertype
// 0x86DD. Neighbours carry their whole link header; a tagged unit's
// header holds its one VLAN tag.

#include "netinet6/in6_ether.h"

#include "net/ethernet.h"
#include "net/if_ether.h"
#include "net/if_ether_hdr.h"
#include "net/if_stats.h"
#include "netinet/in_procs.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/in6_addr.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_src.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const in6_link_procs in6_ether_linkprocs = {
    {nd6_nhresolve, nullptr, nd6_rtrequest, in6_ether_moutput, nd6_ifarequest, nd6_nhfree,
	in6_ether_getrewrite, nd6_mfilter, in6_ether_ifchange, nullptr},
    in6_ether_output, in6_ether_ndoutput, in6_ether_setrewrite, in6_ether_setlocal,
    in6_ether_driver_nh, in6_ether_is_mcast, IN6_ETHER_LINKHDR_BOUND,
};

namespace {

constexpr uint32_t IN6_ETHER_MIN_MTU = 64;
constexpr uint8_t zero_mac[ETHER_ADDR_LEN] = {};

ifl *unit_of(const iff *f) { return f != nullptr ? f->iff_ifl : nullptr; }
ifd *dev_of(const iff *f) { return unit_of(f) != nullptr ? unit_of(f)->ifl_ifd : nullptr; }

const uint8_t *
dev_mac(const ifd *d)
{
	const ether_ifd *e = d != nullptr ? ether_of(d) : nullptr;
	return e != nullptr ? e->ed_lladdr.sdl_data : zero_mac;
}

// The largest MTU the device carries: its frame less its link header.
uint32_t
mtu_limit(const ifd *d)
{
	const ether_ifd *e = d != nullptr ? ether_of(d) : nullptr;
	uint32_t overhead = e != nullptr && e->ed_hdrlen != 0 ? e->ed_hdrlen : ETHER_HDR_LEN;
	return uint32_t(ETHER_MAX_FRAME) - overhead;
}

// dst, the device's address, the unit's tag and 0x86DD: the length.
int
build_header(const ifl *l, const uint8_t *dst, uint8_t *out)
{
	return ether_unit_header(l, dst, dev_mac(l != nullptr ? l->ifl_ifd : nullptr),
	    ETHERTYPE_IPV6, out);
}

void
count_odrop(ifd *d)
{
	uint32_t drops;
	memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), sizeof drops);
	drops++;
	memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, sizeof drops);
}

// A unit that cannot send: the packet is counted and dropped.
int
down_check(ifd *d, ifl *l, mbuf *m)
{
	int error = 0;
	if (d == nullptr || l == nullptr)
		error = ENETDOWN;
	else if (d->ifd_devflags & IFD_XMIT_BLOCKED)
		error = ENOBUFS;
	else if ((d->ifd_ifflags & IFF_DOWN_BITS) || (l->ifl_flags & IFF_DOWN_BITS))
		error = ENETDOWN;
	if (error != 0) {
		if (d != nullptr)
			count_odrop(d);
		m_freem(m);
	}
	return error;
}

int
send_frame(void *arg, mbuf *m)
{
	return ether_output_frame(static_cast<ifd *>(arg), m);
}

// Puts hdr in front of m (in place when the first buffer has writable
// room) and hands it to the device.
int
send_with_header(ifd *d, ifl *l, mbuf *m, const uint8_t *hdr, int hdrlen)
{
	if (m_leadingspace(m) >= hdrlen) {
		m->data -= hdrlen;
		m->len += hdrlen;
	} else if ((m = m_prepend(m, hdrlen, M_DONTWAIT)) == nullptr) {
		ip6stat.ip6s_odropped++;
		return ENOBUFS;
	}
	m_pkthdr(m).len += hdrlen;
	memcpy(m->data, hdr, size_t(hdrlen));
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	return ether_output_frame(d, m);
}

// Sends m with the link header: fragmented when above the family MTU.
int
send_family(iff *f, mbuf *m, const uint8_t *hdr, int hdrlen, bool group)
{
	ifl *l = unit_of(f);
	ifd *d = dev_of(f);
	if (group)
		m->flags |= M_LINK_BMCAST;
	if (uint32_t(m_pkthdr(m).len) > f->iff_mtu) {
		m_pkthdr(m).lookup_ifl_index = l->ifl_index;
		mbuf *chain = nullptr;
		if (int e = ip6_fragment(m, f->iff_mtu, hdrlen, hdr, &chain))
			return e;
		for (mbuf *x = chain; x != nullptr; x = x->nextpkt) {
			m_pkthdr(x).lookup_ifl_index = l->ifl_index;
			if (group)
				x->flags |= M_LINK_BMCAST;
		}
		return ip6_flush(chain, 0, send_frame, d);
	}
	return send_with_header(d, l, m, hdr, hdrlen);
}

} // namespace

void
in6_ether_mcast_mac(const uint8_t *dst, uint8_t mac[ETHER_ADDR_LEN])
{
	mac[0] = 0x33;
	mac[1] = 0x33;
	memcpy(mac + 2, dst + 12, 4);
}

void
in6_ether_iid_mac(const uint8_t *dst, uint8_t mac[ETHER_ADDR_LEN])
{
	mac[0] = uint8_t(dst[8] | 0x02);
	mac[1] = dst[9];
	mac[2] = dst[10];
	mac[3] = dst[13];
	mac[4] = dst[14];
	mac[5] = dst[15];
}

int
in6_ether_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *)
{
	nd6_nh *n = ND(nh);
	if (n->nd_rwlen != 0) {
		uint8_t *old = n->nd_rewrite;
		if (memcmp(old, lladdr, ETHER_ADDR_LEN) == 0)
			return 0;
		const uint8_t *o = old, *w = lladdr;
		if (nh->rnh_addr != nullptr)
			kern_log(LOG_INFO,
			    "KERN_ARP_ADDR_CHANGE: nd6 info overwritten for %s from "
			    "%02x:%02x:%02x:%02x:%02x:%02x to %02x:%02x:%02x:%02x:%02x:%02x\n",
			    ip6_sprintf(nd6_addr(n)), o[0], o[1], o[2], o[3], o[4], o[5], w[0], w[1],
			    w[2], w[3], w[4], w[5]);
		else
			kern_log(LOG_INFO,
			    "KERN_ARP_ADDR_CHANGE: nd6 info overwritten from "
			    "%02x:%02x:%02x:%02x:%02x:%02x to %02x:%02x:%02x:%02x:%02x:%02x\n",
			    o[0], o[1], o[2], o[3], o[4], o[5], w[0], w[1], w[2], w[3], w[4], w[5]);
		memcpy(old, lladdr, ETHER_ADDR_LEN);
		return 1;
	}
	n->nd_rwlen = uint8_t(build_header(unit_of(f), lladdr, n->nd_rewrite));
	n->nd_lloff = 0;
	return 1;
}

void
in6_ether_setlocal(rnh *nh, const uint8_t *lladdr, ifd *)
{
	nd6_nh *n = ND(nh);
	if (n->nd_rwlen != 0)
		memcpy(n->nd_rewrite + ETHER_ADDR_LEN, lladdr, ETHER_ADDR_LEN);
}

int
in6_ether_driver_nh(int, rnh *)
{
	return 0;
}

int
in6_ether_is_mcast(const uint8_t *lladdr)
{
	return lladdr[0] & 1;
}

int
in6_ether_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = down_check(dev_of(f), unit_of(f), m))
		return e;
	if ((flags & 1) && ip6_forward_check(nh, m, 1, nullptr) == 0)
		return 0;
	uint8_t handed = 0;
	int r = ip6_output_features(f, m, uint8_t(flags), &handed);
	if (handed || r != 0)
		return handed ? r : 0;
	nd6_nh *n = ND(nh);
	if (n->nd_rwlen == 0) {
		m_freem(m);
		return EHOSTUNREACH;
	}
	return send_family(f, m, n->nd_rewrite, n->nd_rwlen, false);
}

int
in6_ether_moutput(iff *f, mbuf *m, rnh *)
{
	ifl *l = unit_of(f);
	if (int e = down_check(dev_of(f), l, m))
		return e;
	uint8_t handed = 0;
	int r = ip6_output_features(f, m, 0, &handed);
	if (handed || r != 0)
		return handed ? r : 0;
	if (m->len < 40 && (m = m_pullup(m, 40)) == nullptr)
		return ENOBUFS;
	uint8_t mac[ETHER_ADDR_LEN];
	in6_ether_mcast_mac(mtod<const uint8_t *>(m) + 24, mac);
	uint8_t hdr[IN6_ETHER_LINKHDR_BOUND];
	int hdrlen = build_header(l, mac, hdr);
	return send_family(f, m, hdr, hdrlen, true);
}

int
in6_ether_ndoutput(ifl *l, mbuf *m, int rwlen, const uint8_t *rw, const uint8_t *dst)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (int e = down_check(d, l, m))
		return e;
	uint8_t mac[ETHER_ADDR_LEN];
	if (rw != nullptr && rwlen != 0)
		memcpy(mac, rw, ETHER_ADDR_LEN);
	else if (in6_is_multicast(dst))
		in6_ether_mcast_mac(dst, mac);
	else
		in6_ether_iid_mac(dst, mac);
	if (in6_is_multicast(dst))
		m->flags |= M_LINK_BMCAST;
	uint8_t hdr[IN6_ETHER_LINKHDR_BOUND];
	int hdrlen = build_header(l, mac, hdr);
	return send_with_header(d, l, m, hdr, hdrlen);
}

int
in6_ether_getrewrite(rnh *nh, int kind, void *out)
{
	if (kind != IFFP_GETREPLICATION)
		return nd6_getrewrite(nh, kind, out);
	auto **o = static_cast<uint8_t **>(out);
	if (nh == nullptr || (nh->rnh_type != RNH_DISCARD && nh->rnh_type != RNH_REJECT &&
	    nh->rnh_type != RNH_UNICAST)) {
		if (o != nullptr)
			*o = nullptr;
		return 0;
	}
	constexpr int len = 18;
	if (o == nullptr)
		return len;
	static uint8_t rec[76];
	memset(rec, 0, sizeof rec);
	rec[0] = len;
	rec[1] = AF_LINK_SDL;
	rec[8] = IFT_ETHER;
	rec[10] = ETHER_ADDR_LEN;
	memcpy(rec + 12, ND(nh)->nd_rewrite, ETHER_ADDR_LEN);
	*o = rec;
	return len;
}

int
in6_ether_ifchange(iff *f, uint32_t mask, uint32_t mask2)
{
	if (mask & 0x8)
		nd6_ifaddrchange(f);
	if (mask & 0x4) {
		uint32_t limit = mtu_limit(dev_of(f));
		if (f->iff_mtu > limit)
			(void)nd6_iffchange(f, limit, f->iff_flags, 0);
	}
	if ((mask & 0x2) || (mask2 & 0x1))
		if (nd6_is_ether(f))
			nd6_if_change(f);
	return 0;
}

int
in6_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || rq == nullptr)
		return EINVAL;
	ifd *d = l->ifl_ifd;
	uint32_t ceiling = uint32_t(ETHER_MAX_FRAME) - uint32_t(ether_unit_hdrlen(l));
	switch (op) {
	case 1: {
		if (rq->mtu >= 1 && rq->mtu < IN6_ETHER_MIN_MTU)
			return EINVAL;
		auto *e = static_cast<in6_ether_iff *>(
		    malloc(sizeof(in6_ether_iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (e == nullptr)
			return ENOMEM;
		iff *nf = &e->base;
		nf->iff_ifl = l;
		nf->iff_proc = &in6_ether_linkprocs.base;
		nf->iff_mtu = rq->mtu != 0 && rq->mtu < ceiling ? rq->mtu : mtu_limit(d);
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_af = AF_INET6_RT;
		nf->iff_rtbindex = rq->rtbindex;
		if (filter != nullptr)
			memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		if (int err = nd6_iffattach(l, nf)) {
			free(e, M_IFFAMILY);
			return err;
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2: {
		if (f == nullptr)
			return ENOENT;
		if (rq->mtu >= 1 && rq->mtu < IN6_ETHER_MIN_MTU)
			return EINVAL;
		uint32_t mtu = rq->mtu != 0 && rq->mtu <= ceiling ? rq->mtu : mtu_limit(d);
		uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		bool same_filters = filter == nullptr ||
		    memcmp(f->iff_filters, filter, sizeof f->iff_filters) == 0;
		if (!same_filters)
			memcpy(f->iff_filters, filter, sizeof f->iff_filters);
		if (out != nullptr)
			*out = f;
		// The stored words are compared whole: a family with bits of its
		// own set always publishes.
		uint64_t masked = rq->flags & in_iff_config_mask();
		if (same_filters && mtu == f->iff_mtu && masked == f->iff_flags)
			return 0;
		return nd6_iffchange(f, mtu, flags, 0);
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		nd6_iffdetach(f);
		free(f, M_IFFAMILY);
		return 0;
	}
	return EOPNOTSUPP;
}

namespace {

int
in6_ether_demux(ifl *, mbuf *m, int)
{
	ip6_recv_input(m);
	return 0;
}

const ether_input_reg in6_ether_reg = {ETHERTYPE_IPV6, AF_INET6_RT, ETHER_IN_STRIP,
    in6_ether_demux, 0};

} // namespace

int
in6_ether_input_attach()
{
	int error = ether_register_input(&in6_ether_reg);
	if (error == EEXIST && ether_input_lookup(ETHERTYPE_IPV6) == &in6_ether_reg)
		error = 0;	// a second start-up keeps the first registration
	if (error != 0)
		kern_log(LOG_ERR, "in6_ether_input_attach: ethertype 0x%04x not registered, error %d\n",
		    unsigned(ETHERTYPE_IPV6), error);
	return error;
}

namespace {

void
in6_ether_register(void *)
{
	if (iff_binding_register(IFF_LINK_ETHER, AF_INET6_RT, in6_ether_iffconfig) != 0)
		panic("in6_ether: binding refused");
	(void)in6_ether_input_attach();
}

} // namespace

SYSINIT(in6_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in6_ether_register, nullptr);

} // namespace kernel
