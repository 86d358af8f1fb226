// IPv6 over Ethernet logical interfaces: the family configuration, the
// IPv6 link table the neighbour cache drives (rewrites, unicast,
// multicast and ND output), and the receive registration of ethertype
// 0x86DD. Neighbours carry their whole link header; a tagged unit's
// header holds its one VLAN tag.

#include "netinet6/in6_ether.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_famout.h"
#include "net/ether/if_ether_hdr.h"
#include "netinet/in_procs.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/in6_addr.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Binds IPv6 to Ethernet units. At boot it registers the configuration handler, which creates,
// changes and deletes families, and the ethertype handler, which passes received packets to
// ip6_recv_input. A new family points at in6_ether_linkprocs, through which the neighbour cache
// and the output path call back here. Unicast output copies the header stored in the neighbour
// entry, so in6_ether_setrewrite must have filled it first; multicast and ND output build theirs
// for each packet on the stack.
MALLOC_DECLARE(M_IFFAMILY);

// The initialisers go by position, so their order must follow in6_link_procs; the inner braces
// fill its base, the part a family's iff_proc points at.
const in6_link_procs in6_ether_linkprocs = {
    {nd6_nhresolve, nullptr, nd6_rtrequest, in6_ether_moutput, nd6_ifarequest, nd6_nhfree,
	in6_ether_getrewrite, nd6_mfilter, in6_ether_ifchange, nullptr},
    in6_ether_output, in6_ether_ndoutput, in6_ether_setrewrite, in6_ether_setlocal,
    in6_ether_driver_nh, in6_ether_is_mcast, IN6_ETHER_LINKHDR_BOUND,
};

namespace {

// Both helpers pass null along, so callers can ask for the device of a family that has no unit.
ifl *unit_of(const iff *f) { return f != nullptr ? f->iff_ifl : nullptr; }
ifd *dev_of(const iff *f) { return unit_of(f) != nullptr ? unit_of(f)->ifl_ifd : nullptr; }

// dst, the device's address, the unit's tag and 0x86DD: the length.
int
build_header(const ifl *l, const uint8_t *dst, uint8_t *out)
{
	return ether_unit_header(l, dst, ether_fam_lladdr(l != nullptr ? l->ifl_ifd : nullptr),
	    ETHERTYPE_IPV6, out);
}

// The sending step takes the packet over, as IPv4's fragmenting does; the
// fragments are copies, so the packet itself goes here.
int
fragment(mbuf *m, int, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **chain)
{
	int error = ip6_fragment(m, mtu, hdrlen, hdr, chain);
	m_freem(m);
	return error;
}

void count_nobufs() { ip6stat.ip6s_odropped++; }

constexpr ether_fam_ops ipv6_send = {fragment, ip_flush, count_nobufs};

} // namespace

void
in6_ether_mcast_mac(const uint8_t *dst, uint8_t mac[ETHER_ADDR_LEN])
{
	// The low 32 bits of the group follow 33:33, so ff02::1:ff00:1 maps to 33:33:ff:00:00:01.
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
	// A nonzero nd_rwlen marks a header already built. Then the stored bytes are updated in place;
	// otherwise the whole header is built and its length recorded, which is what lets
	// in6_ether_output send.
	if (n->nd_rwlen != 0)
		return ether_fam_rewrite_update(n->nd_rewrite, lladdr, "nd6",
		    nh->rnh_addr != nullptr ? ip6_sprintf(nd6_addr(n)) : nullptr);
	n->nd_rwlen = uint8_t(build_header(unit_of(f), lladdr, n->nd_rewrite));
	n->nd_lloff = 0;
	return 1;
}

void
in6_ether_setlocal(rnh *nh, const uint8_t *lladdr, ifd *)
{
	nd6_nh *n = ND(nh);
	// The source address is the second six bytes of the header. Without a header there is nothing
	// to patch, as a later build reads the device's address itself.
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
	if (int e = ether_fam_down_check(dev_of(f), unit_of(f), m))
		return e;
	// Bit 0 of flags asks for the forwarding check; a result of 0 ends the send here, and success
	// is reported.
	if ((flags & 1) && ip6_forward_check(nh, m, 1, nullptr) == 0)
		return 0;
	uint8_t handed = 0;
	int r = ip6_output_features(f, m, uint8_t(flags), &handed);
	// Only a handed-over packet passes its result up. With handed 0 and r 1 the function returns
	// 0, and nothing more is done with the packet.
	if (handed || r != 0)
		return handed ? r : 0;
	nd6_nh *n = ND(nh);
	// No link header has been stored for this neighbour, so the frame cannot be addressed and the
	// packet is released here.
	if (n->nd_rwlen == 0) {
		m_freem(m);
		return EHOSTUNREACH;
	}
	return ether_fam_send(&ipv6_send, f, m, 0, n->nd_rewrite, n->nd_rwlen, 0);
}

int
in6_ether_moutput(iff *f, mbuf *m, rnh *)
{
	ifl *l = unit_of(f);
	if (int e = ether_fam_down_check(dev_of(f), l, m))
		return e;
	uint8_t handed = 0;
	int r = ip6_output_features(f, m, 0, &handed);
	if (handed || r != 0)
		return handed ? r : 0;
	// The destination lies at bytes 24 to 39 of the IPv6 header, so 40 bytes must be contiguous
	// before it is read. m_pullup frees the chain when it fails, hence no free here.
	if (m->len < 40 && (m = m_pullup(m, 40)) == nullptr)
		return ENOBUFS;
	uint8_t mac[ETHER_ADDR_LEN];
	in6_ether_mcast_mac(mtod<const uint8_t *>(m) + 24, mac);
	uint8_t hdr[IN6_ETHER_LINKHDR_BOUND];
	int hdrlen = build_header(l, mac, hdr);
	return ether_fam_send(&ipv6_send, f, m, 0, hdr, hdrlen, M_LINK_BMCAST);
}

int
in6_ether_ndoutput(ifl *l, mbuf *m, int rwlen, const uint8_t *rw, const uint8_t *dst)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (int e = ether_fam_down_check(d, l, m))
		return e;
	uint8_t mac[ETHER_ADDR_LEN];
	// Only the destination MAC is taken from a cached header; the rest is built afresh below.
	// Without one, the MAC is derived from the IPv6 destination, by the group mapping or from its
	// interface identifier.
	if (rw != nullptr && rwlen != 0)
		memcpy(mac, rw, ETHER_ADDR_LEN);
	else if (in6_is_multicast(dst))
		in6_ether_mcast_mac(dst, mac);
	else
		in6_ether_iid_mac(dst, mac);
	// The mark follows the IPv6 destination, so a multicast packet gets it even when its MAC came
	// from rw.
	if (in6_is_multicast(dst))
		m->flags |= M_LINK_BMCAST;
	uint8_t hdr[IN6_ETHER_LINKHDR_BOUND];
	int hdrlen = build_header(l, mac, hdr);
	return ether_fam_send_frame(&ipv6_send, l, m, hdr, hdrlen);
}

int
in6_ether_getrewrite(rnh *nh, int kind, void *out)
{
	if (kind != IFFP_GETREPLICATION)
		return nd6_getrewrite(nh, kind, out);
	auto **o = static_cast<uint8_t **>(out);
	// A missing next hop or one of another type is no error: the caller gets a null pointer and 0.
	if (nh == nullptr || (nh->rnh_type != RNH_DISCARD && nh->rnh_type != RNH_REJECT &&
	    nh->rnh_type != RNH_UNICAST)) {
		if (o != nullptr)
			*o = nullptr;
		return 0;
	}
	static uint8_t rec[76];
	return ether_fam_replication(ND(nh)->nd_rewrite, rec, o);
}

int
in6_ether_ifchange(iff *f, uint32_t mask, uint32_t mask2)
{
	ether_fam_ifchange(f, mask, nd6_ifaddrchange, nd6_iffchange);
	if ((mask & 0x2) || (mask2 & 0x1))
		if (nd6_is_ether(f))
			nd6_if_change(f);
	return 0;
}

int
in6_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	// Cleared first, so that every early failure leaves the caller with null and not a stale
	// pointer.
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || rq == nullptr)
		return EINVAL;
	ifd *d = l->ifl_ifd;
	// What a full frame leaves after this unit's link header. A request of 0 or above this, if not
	// refused, gets ether_fam_mtu_limit(d) instead.
	uint32_t ceiling = uint32_t(ETHER_MAX_FRAME) - uint32_t(ether_unit_hdrlen(l));
	switch (op) {
	case 1: {
		if (in6_iff_mtu_refused(rq->mtu))
			return EINVAL;
		auto *e = static_cast<in6_ether_iff *>(
		    malloc(sizeof(in6_ether_iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (e == nullptr)
			return ENOMEM;
		iff *nf = &e->base;
		nf->iff_ifl = l;
		nf->iff_proc = &in6_ether_linkprocs.base;
		nf->iff_mtu = rq->mtu != 0 && rq->mtu < ceiling ? rq->mtu : ether_fam_mtu_limit(d);
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_af = AF_INET6_RT;
		nf->iff_rtbindex = rq->rtbindex;
		if (filter != nullptr)
			memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		// Attaching comes last, when the family is completely filled in. On failure the memory is
		// still owned here and is freed, and out stays null.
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
		if (in6_iff_mtu_refused(rq->mtu))
			return EINVAL;
		uint32_t mtu = rq->mtu != 0 && rq->mtu <= ceiling ? rq->mtu : ether_fam_mtu_limit(d);
		uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		bool same_filters = in_iff_config_filters(f, filter);
		// Set before the change is tried, so the caller gets f even if nd6_iffchange fails.
		if (out != nullptr)
			*out = f;
		// The stored words are compared whole: a family with bits of its
		// own set always publishes.
		uint64_t masked = rq->flags & in_iff_config_mask();
		// Say the stored flags are 0x5 and the mask covers only 0x1: a request for 0x1 compares
		// 0x1 with 0x5, differs, and goes on to nd6_iffchange.
		if (same_filters && mtu == f->iff_mtu && masked == f->iff_flags)
			return 0;
		return nd6_iffchange(f, mtu, flags, 0);
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		// Detach must precede the free, since it works on f. The free is given the base's address,
		// so base has to stay the first member of in6_ether_iff.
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
	// The comparison is by address: EEXIST is forgiven only when the entry found is this very
	// record. If another handler holds the ethertype, the error is logged and returned.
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
	// The attach result can be dropped because in6_ether_input_attach logs its own failure.
	iff_binding_register_boot(IFF_LINK_ETHER, AF_INET6_RT, in6_ether_iffconfig, "in6_ether");
	(void)in6_ether_input_attach();
}

} // namespace

SYSINIT(in6_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in6_ether_register, nullptr);

} // namespace kernel
