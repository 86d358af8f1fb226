// ISO over Ethernet logical interfaces: the family configuration, 802.2
// LLC framing (SAPs 0xFE, UI) of CLNP, ES-IS and IS-IS PDUs, the sender's
// link address of a received frame, the four ISO group addresses the
// device accepts, and the SNPA next hops the routing daemon asks for, one
// per neighbour MAC address.

#include "netiso/iso_ether.h"

#include "netiso/clnp.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_var.h"

#include "net/ether/ethernet.h"
#include "net/agg/if_agg_ae.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_famout.h"
#include "net/ether/if_ether_hdr.h"
#include "net/if_fambind.h"
#include "net/tunnel/if_tunnel.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "net/route/route_families.h"
#include "netinet/in_lt.h"
#include "netinet/in_procs.h"
#include "netinet/ip/ip_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/patricia.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);
MALLOC_DEFINE(M_ISONH, "isonh", "ISO SNPA next hops");

int iso_systype = 4;

constexpr uint8_t all_es_snpa[ETHER_ADDR_LEN] = {0x09, 0x00, 0x2b, 0x00, 0x00, 0x04};
constexpr uint8_t all_is_snpa[ETHER_ADDR_LEN] = {0x09, 0x00, 0x2b, 0x00, 0x00, 0x05};
constexpr uint8_t all_l1is_snpa[ETHER_ADDR_LEN] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x14};
constexpr uint8_t all_l2is_snpa[ETHER_ADDR_LEN] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x15};
constinit const uint8_t *const iso_mcaddrlist[ISO_MCADDRS] = {all_es_snpa, all_is_snpa,
    all_l1is_snpa, all_l2is_snpa};

namespace {

constexpr int LLC_LEN = 3;
constexpr uint8_t llc_iso[LLC_LEN] = {0xfe, 0xfe, 0x03};
constexpr int ISO_MTU_MIN = 64;


// An output link address of a group MAC.
constexpr iso_link_address
group_sdl(const uint8_t (&mac)[ETHER_ADDR_LEN])
{
	iso_link_address a = {};
	a.sdl_len = 20;
	a.sdl_family = ISO_AF_LINKOUT;
	a.sdl_type = IFT_ETHER;
	a.sdl_alen = ETHER_ADDR_LEN;
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		a.sdl_data[i] = mac[i];
	return a;
}

// The SNPA next hop: its neighbour's link address follows the record.
struct iso_snpa_rnh {
	rnh base;
	iso_link_address snpa;
	uint8_t key[12];	// of its node
};

// One node per (logical interface, neighbour MAC), in one tree for all
// families; keys sort by interface index first.
struct iso_ether_nh_node {
	patnode node;
	uint8_t key[12];
	rnh *nh;
};
static_assert(offsetof(iso_ether_nh_node, key) == sizeof(patnode));

patroot iso_ether_nhroot;

} // namespace

void
iso_ether_nhinit()
{
	if (iso_ether_nhroot.key_bytes == 0)
		patricia_root_init(&iso_ether_nhroot, false, 12, 0);
}

namespace {

void
make_key(uint8_t key[12], uint32_t ifindex, const uint8_t *mac)
{
	be32_put(key, ifindex);
	memcpy(key + 4, mac, ETHER_ADDR_LEN);
	key[10] = key[11] = 0;
}

iso_ether_nh_node *
node_of(patnode *n)
{
	return reinterpret_cast<iso_ether_nh_node *>(n);
}

// The node of (interface, MAC), or none.
iso_ether_nh_node *
iso_ether_nhfind(const uint8_t key[12])
{
	if (iso_ether_nhroot.key_bytes == 0)
		return nullptr;
	patnode *n = patricia_get(&iso_ether_nhroot, 12, key);
	return n != nullptr ? node_of(n) : nullptr;
}

// 0, or 12 when no node could be made or the tree refused it.
int
iso_ether_nh_node_add(const uint8_t key[12], rnh *nh)
{
	iso_ether_nhinit();
	auto *node = static_cast<iso_ether_nh_node *>(malloc(sizeof(iso_ether_nh_node), M_ISONH,
	    M_NOWAIT | M_ZERO));
	if (node == nullptr)
		return ENOMEM;
	patricia_node_init_length(&node->node, 12);
	memcpy(node->key, key, 12);
	node->nh = nh;
	if (patricia_add(&iso_ether_nhroot, &node->node) == 0) {
		// A refused node is an error of this request, not of the system.
		kern_log(LOG_ERR, "%s: Node add failed\n", "iso_ether_nh_node_add");
		free(node, M_ISONH);
		return ENOMEM;
	}
	return 0;
}

void
iso_ether_nh_node_delete(iso_ether_nh_node *node)
{
	(void)patricia_delete(&iso_ether_nhroot, &node->node);
	free(node, M_ISONH);
}

ifl *unit_of(const iff *f) { return f != nullptr ? f->iff_ifl : nullptr; }
ifd *dev_of(const iff *f) { return unit_of(f) != nullptr ? unit_of(f)->ifl_ifd : nullptr; }

// A logical-tunnel unit (link kind 35) frames behind the tunnel's prefix.
bool
lt_unit(const ifl *l)
{
	return l != nullptr && l->ifl_linkkind == IFT_LINK_LT;
}

// A logical-tunnel unit of one of these encapsulations sends from its
// own address; the others from no address.
bool
lt_own_source(const ifl *l)
{
	switch (l->ifl_encaps) {
	case 14: case 27: case 39: case 45: case 46: case 49: case 50: case 57:
		return true;
	default:
		return false;
	}
}

constexpr uint8_t no_mac[ETHER_ADDR_LEN] = {};

// Destination, source, tag, the 802.3 length and the LLC header; on a
// logical-tunnel unit behind the tunnel's prefix (-1 when the lt module
// gives none). out has room for ISO_ETHER_L2HDR_MAX bytes.
constexpr int ISO_ETHER_HDR_MAX =
    IRB_ETHER_HDR_MAX > ETHER_UNIT_HDR_MAX ? IRB_ETHER_HDR_MAX : ETHER_UNIT_HDR_MAX;
constexpr int ISO_ETHER_L2HDR_MAX = IN_LT_PREFIX_MAX + ISO_ETHER_HDR_MAX + LLC_LEN;

int
iso_ether_l2hdr_build(ifl *l, const uint8_t *dst, int pktlen, uint8_t *out)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	uint16_t lenfield = pktlen + LLC_LEN <= ETHER_MAX_LLC_LEN ? uint16_t(pktlen + LLC_LEN)
								   : uint16_t(ETHERTYPE_LLC_JUMBO);
	const bool lt = lt_unit(l);
	const uint8_t *src = ether_fam_lladdr(d);
	if (lt) {
		const uint8_t *own = in_lt_module != nullptr && in_lt_module->enaddr != nullptr ?
		    in_lt_module->enaddr(l) : nullptr;
		src = lt_own_source(l) && own != nullptr ? own : no_mac;
	}
	uint8_t eth[ISO_ETHER_HDR_MAX + LLC_LEN];
	// An IRB unit's frames carry its bridge domain's tags.
	int n = ifl_is_irb(l) ? irb_ether_header(l, dst, src, lenfield, eth)
			      : ether_unit_header(l, dst, src, lenfield, eth);
	memcpy(eth + n, llc_iso, LLC_LEN);
	n += LLC_LEN;
	if (!lt) {
		memcpy(out, eth, size_t(n));
		return n;
	}
	if (in_lt_module == nullptr || in_lt_module->lt_ifl_l2hdr_compute == nullptr)
		return -1;
	// A prefix past what a rewrite can name is none we can send behind.
	int total = in_lt_module->lt_ifl_l2hdr_compute(l, eth, n, out);
	return total >= n && total <= ISO_ETHER_L2HDR_MAX ? total : -1;
}

void count_nobufs() { clnp_stat.cns_odropped++; }

int
send_one(ifl *l, mbuf *m, const uint8_t *mac, int32_t group)
{
	uint8_t hdr[ISO_ETHER_L2HDR_MAX];
	int hlen = iso_ether_l2hdr_build(l, mac, m_pkthdr(m).len, hdr);
	if (hlen < 0) {
		m_freem(m);
		return ENETDOWN;
	}
	m->flags |= group;
	static constexpr ether_fam_ops ops = {nullptr, nullptr, count_nobufs};
	const uint32_t len = uint32_t(m_pkthdr(m).len + hlen);
	const int e = ether_fam_send_frame(&ops, l, m, hdr, hlen);
	// A unit of an aggregate also counts on the member link it left by.
	if (e == 0 && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_ae != nullptr)
		ae_incr_local_output_stats(l, len);
	return e;
}

struct flush_arg {
	ifl *l;
	const uint8_t *mac;
	int32_t group;
};

int
flush_one(void *a, mbuf *m)
{
	auto *fa = static_cast<flush_arg *>(a);
	return send_one(fa->l, m, fa->mac, fa->group);
}

void
iso_i802_filter_remove(ifl *l)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_ether == nullptr)
		return;
	for (const uint8_t *a : iso_mcaddrlist)
		(void)ether_da_prefix_filter(d, 48, a, l, false);
}

// All four group addresses, or none and the error.
int
iso_i802_filter_add(ifl *l)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_ether == nullptr)
		return 0;
	for (int i = 0; i < 4; i++) {
		if (int e = ether_da_prefix_filter(d, 48, iso_mcaddrlist[i], l, true); e != 0) {
			for (int j = 0; j < i; j++)
				(void)ether_da_prefix_filter(d, 48, iso_mcaddrlist[j], l, false);
			return e;
		}
	}
	return 0;
}

uint32_t
family_mtu(const ifl *l, uint32_t asked, bool change)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	uint32_t limit = ether_fam_mtu_limit(d) - LLC_LEN;
	if (asked != 0 && asked <= limit)
		return asked;
	return change && limit > 1497 ? 1497 : limit;
}

} // namespace

// Where output without a link address goes: all end systems, or all
// intermediate systems when this system is one.
constinit const iso_link_address all_es_sdl = group_sdl(all_es_snpa);
constinit const iso_link_address all_is_sdl = group_sdl(all_is_snpa);

const iso_link_procs iso_ether_linkprocs = {
    {nullptr, iso_ether_nhrequest, iso_rtrequest, nullptr, iso_ifarequest, iso_ether_nhfree,
	iso_ether_getrewrite, iso_mfilter, iso_ether_ifchange, nullptr},
    iso_ether_output, iso_ether_sdl,
};

// Logical-tunnel units carrying Ethernet framing: their interface changes
// are the lt module's.
const iso_link_procs iso_lt_ether_linkprocs = {
    {nullptr, iso_ether_nhrequest, iso_rtrequest, nullptr, iso_ifarequest, iso_ether_nhfree,
	iso_ether_getrewrite, iso_mfilter, lt_iff_ifchange, nullptr},
    iso_ether_output, iso_ether_sdl,
};

int
iso_ether_output(ifl *l, mbuf *m, const iso_link_address *dst)
{
	iff *f = l != nullptr ? iff_by_index(l->ifl_index, AF_ISO_RT) : nullptr;
	if (f == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if (dst == nullptr)
		dst = (iso_systype & 0x2) ? &all_is_sdl : &all_es_sdl;
	if ((dst->sdl_family != ISO_AF_LINK && dst->sdl_family != ISO_AF_LINKOUT) ||
	    dst->sdl_alen != ETHER_ADDR_LEN ||
	    12 + dst->sdl_nlen + ETHER_ADDR_LEN > ISO_LINKADDR_SIZE) {
		m_freem(m);
		return EDESTADDRREQ;
	}
	const uint8_t *mac = dst->sdl_data + dst->sdl_nlen;
	if (int e = ether_fam_down_check(l->ifl_ifd, l, m))
		return e;
	const int32_t group = (mac[0] & 1) ? M_LINK_BMCAST : 0;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	if (uint32_t(m_pkthdr(m).len) <= f->iff_mtu)
		return send_one(l, m, mac, group);
	mbuf *list = nullptr;
	if (int e = clnp_fragment(m, 0, int(f->iff_mtu), 0, nullptr, &list))
		return e;
	flush_arg fa = {l, mac, group};
	return clnp_flush(list, 0, flush_one, &fa);
}

int
iso_ether_l2len(const ifl *l)
{
	if (ifl_is_irb(l))
		return irb_get_ether_hdr_len(l);
	return ether_unit_wire_hdrlen(l);
}

int
iso_ether_sdl(iff *f, mbuf *m, iso_link_address *out)
{
	// The Ethernet layer leaves the link header's length with the frame.
	const int hlen = int(m_pkthdr(m).proto_word1);
	if (hlen < ETHER_HDR_LEN || m_pkthdr(m).len < hlen + LLC_LEN)
		return -1;
	*out = {};
	out->sdl_len = ISO_LINKADDR_SIZE;
	out->sdl_family = ISO_AF_LINK;
	out->sdl_index = m_pkthdr(m).rcv_ifl_index;
	out->sdl_type = IFT_ETHER;
	out->sdl_alen = ETHER_ADDR_LEN;
	m_copydata(m, ETHER_ADDR_LEN, ETHER_ADDR_LEN, out->sdl_data);
	(void)f;
	return hlen + LLC_LEN;
}

// ----- SNPA next hops

namespace {

int
iso_ether_nhoutput(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	ifd *d = dev_of(f);
	ifl *l = unit_of(f);
	if (d == nullptr || l == nullptr || (d->ifd_devflags & IFD_XMIT_BLOCKED) ||
	    (d->ifd_ifflags & IFF_DOWN_BITS) || (l->ifl_flags & IFF_DOWN_BITS))
		return ether_fam_down_check(d, l, m);
	if ((flags & CLNP_RECEIVED) && clnp_forward(nh, m) == 0)
		return 0;
	return iso_ether_output(l, m, &reinterpret_cast<iso_snpa_rnh *>(nh)->snpa);
}

} // namespace

int
iso_ether_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (f == nullptr || iff_nh_op_bad(op) || gw == nullptr || type != RNH_UNICAST)
		return EINVAL;
	const auto *sdl = reinterpret_cast<const iso_link_address *>(gw);
	if (sdl->sdl_len != 18 || sdl->sdl_family != ISO_AF_LINKOUT ||
	    sdl->sdl_alen != ETHER_ADDR_LEN || sdl->sdl_nlen != 0)
		return EINVAL;
	ifd *d = dev_of(f);
	if (d != nullptr && d->ifd_type == 29)
		return EOPNOTSUPP;
	uint8_t key[12];
	make_key(key, unit_of(f)->ifl_index, sdl->sdl_data);
	if (iso_ether_nh_node *n = iso_ether_nhfind(key))
		return iso_labelled_nh(f, n->nh, gw, tag, out);
	bool priv = unit_of(f)->ifl_kflags & IFLKF_PRIVATE;
	rnh *nh = rnh_alloc2(sizeof(iso_snpa_rnh), index, priv);
	if (nh == nullptr)
		return ENOMEM;
	if (int e = iso_ether_nh_node_add(key, nh); e != 0) {
		rnh_free(nh);
		return e;
	}
	auto *s = reinterpret_cast<iso_snpa_rnh *>(nh);
	nh->rnh_output = iso_ether_nhoutput;
	nh->rnh_freefn = iso_ether_nhfree;
	memcpy(s->key, key, sizeof key);
	nh->rnh_iff = f;
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_kflags = 0x5;
	memset(&s->snpa, 0, sizeof s->snpa);
	memcpy(&s->snpa, gw, 18);
	nh->rnh_addr = &s->snpa;
	rnh_attach(nh);
	int e = iso_labelled_nh(f, nh, gw, tag, out);
	if (e != 0)
		rnh_detach(nh);	// nothing holds it yet: its node goes with it
	return e;
}

// The node goes with the next hop's memory, once the last holder let go.
void
iso_ether_nhfree(rnh *nh)
{
	if (nh == nullptr)
		return;
	auto *s = reinterpret_cast<iso_snpa_rnh *>(nh);
	if (iso_ether_nh_node *n = iso_ether_nhfind(s->key); n != nullptr && n->nh == nh)
		iso_ether_nh_node_delete(n);
	rnh_free(nh);
}

int
iso_ether_getrewrite(rnh *nh, int kind, void *out)
{
	if (nh == nullptr || nh->rnh_type != RNH_UNICAST || nh->rnh_addr == nullptr)
		return 0;
	auto *s = reinterpret_cast<iso_snpa_rnh *>(nh);
	auto **o = static_cast<uint8_t **>(out);
	ifl *l = unit_of(nh->rnh_iff);
	// The complete framing as a template (the length field is the
	// packet's: 0); types 2 and 3 take it without the LLC bytes on a
	// logical-tunnel unit, the neighbour's address elsewhere.
	auto framing = [&](int drop) {
		static uint8_t rw[ISO_ETHER_L2HDR_MAX];
		int n = iso_ether_l2hdr_build(l, s->snpa.sdl_data, 0, rw);
		if (n < 0)
			return 0;
		rw[n - LLC_LEN - 2] = rw[n - LLC_LEN - 1] = 0;
		if (o != nullptr)
			*o = rw;
		return n - drop;
	};
	switch (kind) {
	case 0:
		return framing(0);
	case 2:
	case 3:
		if (lt_unit(l))
			return framing(LLC_LEN);
		if (o != nullptr)
			*o = s->snpa.sdl_data;
		return ETHER_ADDR_LEN;
	default:
		return 0;
	}
}

// Every SNPA next hop of the family, by its interface's keys.
void
iso_ether_iff_nh_walker(const iff *f, void (*fn)(rnh *))
{
	if (iso_ether_nhroot.key_bytes == 0 || unit_of(f) == nullptr)
		return;
	uint8_t key[12] = {};
	be32_put(key, unit_of(f)->ifl_index);
	patnode *n = patricia_getnext(&iso_ether_nhroot, 12, key, true);
	while (n != nullptr && be32_get(node_of(n)->key) == unit_of(f)->ifl_index) {
		patnode *next = patricia_find_next(&iso_ether_nhroot, n);
		fn(node_of(n)->nh);
		n = next;
	}
}

void
iso_ether_ifaddrchange(iff *f)
{
	iso_ether_iff_nh_walker(f, rnh_change);
}

// Its neighbours' next hops leave the tree now and are freed when their
// last holder lets go.
void
iso_ether_iff_detach(iff *f)
{
	iso_ether_iff_nh_walker(f, [](rnh *nh) {
		auto *s = reinterpret_cast<iso_snpa_rnh *>(nh);
		if (iso_ether_nh_node *n = iso_ether_nhfind(s->key))
			iso_ether_nh_node_delete(n);
		rnh_derived_detach(nh->rnh_index);
		nh->rnh_iff = nullptr;
		rnh_detach(nh);
	});
	iff_detach(f);
}

int
iso_ether_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (mask & 0x8)
		iso_ether_ifaddrchange(f);
	if (mask & 0x4) {
		uint32_t mtu = family_mtu(unit_of(f), 0, false);
		if (mtu != f->iff_mtu)
			(void)iso_iffchange(f, mtu, f->iff_flags, 0);
	}
	return 0;
}

namespace {

int
configure(const iso_link_procs *procs, ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || rq == nullptr)
		return EINVAL;
	switch (op) {
	case 1: {
		if (rq->mtu != 0 && rq->mtu < ISO_MTU_MIN)
			return EINVAL;
		auto *nf = static_cast<iff *>(malloc(136, M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (nf == nullptr)
			return ENOMEM;
		nf->iff_ifl = l;
		nf->iff_proc = &procs->base;
		nf->iff_mtu = family_mtu(l, rq->mtu, false);
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_af = AF_ISO_RT;
		nf->iff_rtbindex = rq->rtbindex;
		if (int e = iso_i802_filter_add(l); e != 0) {
			free(nf, M_IFFAMILY);
			return e;
		}
		if (filter != nullptr)
			memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		if (int e = iff_attach(l, nf); e != 0) {
			iso_i802_filter_remove(l);
			free(nf, M_IFFAMILY);
			return e;
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2: {
		if (f == nullptr)
			return ENOENT;
		if (rq->mtu != 0 && rq->mtu < ISO_MTU_MIN)
			return EINVAL;
		uint32_t mtu = family_mtu(l, rq->mtu, true);
		uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		bool same = filter == nullptr || memcmp(f->iff_filters, filter,
		    sizeof f->iff_filters) == 0;
		if (!same)
			memcpy(f->iff_filters, filter, sizeof f->iff_filters);
		if (out != nullptr)
			*out = f;
		if (same && mtu == f->iff_mtu && flags == f->iff_flags)
			return 0;
		return iso_iffchange(f, mtu, flags, 0);
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		iso_ether_iff_detach(f);
		free(f, M_IFFAMILY);
		iso_i802_filter_remove(l);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

int
iso_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return configure(&iso_ether_linkprocs, l, f, op, rq, out, filter);
}

int
iso_lt_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter)
{
	return configure(&iso_lt_ether_linkprocs, l, f, op, rq, out, filter);
}

namespace {

void
iso_ether_register(void *)
{
	iff_binding_register_boot(IFF_LINK_ETHER, AF_ISO_RT, iso_ether_iffconfig, "iso_ether");
}

} // namespace

SYSINIT(iso_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_ether_register, nullptr);

} // namespace kernel
