// IPv4 over Ethernet logical interfaces. Next hops are learned by ARP,
// which keeps the link header ("rewrite") this binding writes; packets
// leave through the Ethernet layer's port output. A tagged unit's header
// carries its one tag (14 bytes untagged, 18 tagged); an IRB unit's the
// tags of its bridge domain (none, one or two), and each of its packets
// names the layer-2 unit it leaves by, or is flooded to the domain.

#include "netinet/in_ether.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_famout.h"
#include "net/ether/if_ether_hdr.h"
#include "net/if_unnum.h"
#include "net/if_stats.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

static_assert(ETHER_UNIT_HDR_MAX <= int(IN_ETHER_LINKHDR_BOUND));
static_assert(IRB_ETHER_HDR_MAX <= int(IN_ETHER_LINKHDR_BOUND));

const in_link_procs in_ether_linkprocs = {
    {arp_nhresolve, arp_nhrequest, arp_rtrequest, in_ether_moutput, arp_ifarequest, arp_nhfree,
	in_ether_getrewrite, arp_mfilter, in_ether_ifchange, nullptr},
    in_ether_output, in_ether_arpoutput, in_ether_setrewrite, in_ether_setlocal,
    in_ether_arpoffset, in_ether_driver_nh, in_ether_getenaddr, IN_ETHER_LINKHDR_BOUND,
};

const iff_procs in_ether_p2p_procs = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    in_ether_p2p_getrewrite, nullptr, nullptr, nullptr};

namespace {

constexpr uint32_t IN_ETHER_MIN_MTU = 64;
constexpr uint8_t bcast_mac[ETHER_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

ifl *unit_of(const iff *f) { return f != nullptr ? f->iff_ifl : nullptr; }
ifd *dev_of(const iff *f) { return unit_of(f) != nullptr ? unit_of(f)->ifl_ifd : nullptr; }

uint32_t
family_mtu(const ifd *d, uint32_t requested)
{
	uint32_t limit = ether_fam_mtu_limit(d);
	return requested != 0 && requested < limit ? requested : limit;
}

int
fragment(mbuf *m, int flags, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **list)
{
	return ip_fragment(m, flags, int(mtu), hdrlen, hdr, list);
}

void count_nobufs() { ipstat.ips_odropped++; }

constexpr ether_fam_ops ipv4_send = {fragment, ip_flush, count_nobufs};

// The layer-2 unit an IRB unit's unicast packet leaves by: the one its
// neighbour was heard on, when it still serves this IRB unit; else null.
ifl *
irb_sending_unit(const ifl *irb, uint32_t l2idx)
{
	ifl *l2 = l2idx != 0 ? ifl_by_index(l2idx) : nullptr;
	return l2 != nullptr && l2->ifl_irb_iflidx == irb->ifl_index ? l2 : nullptr;
}

} // namespace

int
in_ether_header(iff *f, const uint8_t *dst, uint16_t type, uint8_t *out)
{
	const ifl *l = unit_of(f);
	if (ifl_is_irb(l))
		return irb_ether_header(l, dst, in_ether_getenaddr(f), type, out);
	return ether_unit_header(l, dst, in_ether_getenaddr(f), type, out);
}

const uint8_t *
in_ether_getenaddr(iff *f)
{
	return ether_fam_lladdr(dev_of(f));
}

void
in_ether_setlocal(rnh *nh, const uint8_t *lladdr)
{
	uint8_t *rw = arp_rewrite_of(nh);
	if (rw[0] != 0)
		__builtin_memcpy(rw + 2 + ETHER_ADDR_LEN, lladdr, ETHER_ADDR_LEN);
}

uint16_t
in_ether_arp_hdrlen(const ifl *l)
{
	// The message follows the unit's tags: none, one, or two.
	return uint16_t(ether_unit_wire_hdrlen(l));
}

uint16_t
in_ether_arpoffset(iff *f, mbuf *)
{
	const ifl *l = unit_of(f);
	return ifl_is_irb(l) ? uint16_t(irb_get_ether_hdr_len(l)) : in_ether_arp_hdrlen(l);
}

int
in_ether_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *)
{
	uint8_t *rw = arp_rewrite_of(nh);
	uint8_t *dst = rw + 2;
	int changed = 0;
	if (rw[0] != 0) {
		char text[16];
		const char *addr = nullptr;
		if (auto *sin = static_cast<const uint8_t *>(nh->rnh_addr)) {
			snprintf(text, sizeof text, "%u.%u.%u.%u", sin[4], sin[5], sin[6], sin[7]);
			addr = text;
		}
		changed = ether_fam_rewrite_update(dst, lladdr, "arp", addr);
		if (!ifl_is_irb(unit_of(f)))
			return changed;
	}
	// A new rewrite; on an IRB unit the whole header each time, since the
	// bridge domain's tags may have changed since.
	uint8_t hdr[IN_ETHER_LINKHDR_BOUND];
	const int len = in_ether_header(f, lladdr, ETHERTYPE_IP, hdr);
	if (rw[0] == len && memcmp(dst, hdr, size_t(len)) == 0)
		return changed;
	memcpy(dst, hdr, size_t(len));
	rw[0] = uint8_t(len);
	rw[1] = 0;
	return 1;
}

int
in_ether_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	ifl *l = unit_of(f);
	ifd *d = dev_of(f);
	if (int e = ether_fam_down_check(d, l, m))
		return e;
	if (ifl_is_irb(l)) {
		// Unicast on an IRB unit leaves by the neighbour's layer-2 unit;
		// without a usable one the packet cannot go anywhere.
		if (irb_sending_unit(l, nh->rnh_iflidx) == nullptr) {
			ifd_count_odrop(d);
			m_freem(m);
			return 0;
		}
		m_pkthdr(m).rcv_ifl_index = nh->rnh_iflidx;
	}
	if ((flags & 1) && ip_forward(nh, m) == 0)
		return 0;
	int consumed = 0;
	if (int e = ip_output_features(f, m, flags, &consumed); e != 0 || consumed)
		return e;
	const uint8_t *rw = arp_rewrite_of(nh);
	int hdrlen = (m->flags & M_PFE_L3OUT) ? 0 : rw[0];
	return ether_fam_send(&ipv4_send, f, m, flags, rw + 2, hdrlen, 0);
}

int
in_ether_arpoutput(iff *f, mbuf *m, int len, const uint8_t *target)
{
	ifl *l = unit_of(f);
	ifd *d = dev_of(f);
	if (int e = ether_fam_down_check(d, l, m))
		return e;
	const uint8_t *dst = target;
	if (len == 0 || target == nullptr) {
		dst = bcast_mac;
		m->flags |= M_LINK_BMCAST;
	} else if (ifl_is_irb(l)) {
		// An answer leaves by the layer-2 unit its question came in on;
		// with none known it is flooded to the bridge domain.
		const uint32_t l2idx = irb_get_l2idx_from_mbuf(m);
		if (irb_sending_unit(l, l2idx) != nullptr) {
			m->flags &= ~M_LINK_BMCAST;
			m_pkthdr(m).rcv_ifl_index = l2idx;
		} else {
			m->flags |= M_LINK_BMCAST;
		}
	}
	uint8_t hdr[IN_ETHER_LINKHDR_BOUND];
	int hdrlen = in_ether_header(f, dst, ETHERTYPE_ARP, hdr);
	return ether_fam_send_frame(&ipv4_send, l, m, hdr, hdrlen);
}

int
in_ether_moutput(iff *f, mbuf *m, rnh *nh)
{
	ifl *l = unit_of(f);
	ifd *d = dev_of(f);
	if (int e = ether_fam_down_check(d, l, m))
		return e;
	int consumed = 0;
	if (int e = ip_output_features(f, m, 0, &consumed); e != 0 || consumed)
		return e;
	uint8_t dst[ETHER_ADDR_LEN];
	if (nh != nullptr && nh->rnh_type == RNH_BCAST) {
		__builtin_memcpy(dst, bcast_mac, ETHER_ADDR_LEN);
	} else {
		// RFC 1112: 01:00:5e and the low 23 bits of the group.
		uint8_t ip[4] = {};
		if (m->len >= 20)
			__builtin_memcpy(ip, m->data + 16, 4);
		const uint8_t map[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, uint8_t(ip[1] & 0x7f), ip[2],
		    ip[3]};
		__builtin_memcpy(dst, map, ETHER_ADDR_LEN);
	}
	uint8_t hdr[IN_ETHER_LINKHDR_BOUND];
	int hdrlen = in_ether_header(f, dst, ETHERTYPE_IP, hdr);
	return ether_fam_send(&ipv4_send, f, m, 2, hdr, hdrlen, M_LINK_BMCAST);
}

int
in_ether_getrewrite(rnh *nh, int kind, void *out)
{
	if (kind != IFFP_GETREPLICATION)
		return arp_getrewrite(nh, kind, out);
	auto **o = static_cast<uint8_t **>(out);
	if (nh->rnh_type != RNH_DISCARD && nh->rnh_type != RNH_UNICAST) {
		if (o != nullptr)
			*o = nullptr;
		return 0;
	}
	static uint8_t rec[76];
	return ether_fam_replication(arp_rewrite_of(nh) + 2, rec, o);
}

int
in_ether_p2p_getrewrite(rnh *, int kind, void *out)
{
	// The PPPoE binding keeps the session's rewrite; until it exists the
	// units have nothing to give.
	if (kind == IFFP_GETREPLICATION)
		kern_log(LOG_ERR, "%s IFFP_GETREPLICATION not implemented!\n",
		    "in_ether_p2p_getrewrite");
	if (out != nullptr)
		*static_cast<void **>(out) = nullptr;
	return 0;
}

int
in_ether_ifchange(iff *f, uint32_t mask, uint32_t)
{
	ether_fam_ifchange(f, mask, arp_ifaddrchange, arp_iffchange);
	return 0;
}

int
iff_unnum_nh_table_op(int op, rnh *nh, iff *f)
{
	itable32 *t = reinterpret_cast<in_iff *>(f)->iff_un_nhs_itable;
	if (t == nullptr)
		return ENOENT;
	switch (op) {
	case 1:
		return itable32_insert(t, nh, nh->rnh_index);
	case 2:
		return itable32_lookup(t, nh->rnh_index) == nh ? 0 : ENOENT;
	case 3:
		if (itable32_lookup(t, nh->rnh_index) != nh)
			return ENOENT;
		itable32_remove(t, nh->rnh_index);
		return 0;
	}
	return EOPNOTSUPP;
}

int
in_ether_driver_nh(int op, rnh *nh)
{
	iff *f = nh->rnh_iff;
	if (f == nullptr)
		return 0;
	if ((f->iff_flags & IFFF_UNNUMBERED) || reinterpret_cast<in_iff *>(f)->iff_un_nhs_itable)
		return iff_unnum_nh_table_op(op, nh, f);
	return 0;	// no hardware token provider is registered
}

void
in_ether_unnum_address(const iff_config_req *rq, uint32_t *donor, uint8_t *opt)
{
	uint16_t len;
	if (donor != nullptr)
		if (const uint8_t *v = iff_config_option(rq, IFF_OPT_UNNUM_DONOR, &len); v && len >= 4)
			__builtin_memcpy(donor, v, 4);
	if (opt != nullptr)
		if (const uint8_t *v = iff_config_option(rq, IFF_OPT_UNNUM_FLAG, &len); v && len >= 1)
			*opt = v[0] != 0;
}

int
in_ether_iffinfo(int op, iff *f, in_ether_cursor *cur)
{
	constexpr int size = 76;
	if (!(f->iff_flags & IFFF_UNNUMBERED) || op == 3)
		return 0;
	if (cur == nullptr || cur->pos == nullptr)
		return size;
	auto *in = reinterpret_cast<in_iff *>(f);
	uint8_t *p = cur->pos;
	__builtin_memset(p, 0, size);
	p[0] = 0, p[1] = 183, p[2] = 0, p[3] = 68;
	iff *donor = iff_by_index(in->ii_donor, AF_INET_RT);
	if (donor != nullptr && donor->iff_ifl != nullptr && donor->iff_ifl->ifl_ifd != nullptr) {
		__builtin_memcpy(p + 4, &in->ii_donor, 4);
		snprintf(reinterpret_cast<char *>(p + 8), 60, "%s.%u", donor->iff_ifl->ifl_ifd->ifd_name,
		    donor->iff_ifl->ifl_unit);
	}
	p[68] = 0, p[69] = 195, p[70] = 0, p[71] = 5;
	p[72] = in->ii_unnum_opt;
	if (cur->kind != nullptr)
		*cur->kind = 1;
	cur->pos += size;
	return size;
}

int
in_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || rq == nullptr)
		return EINVAL;
	ifd *d = l->ifl_ifd;
	switch (op) {
	case 1: {
		if (rq->mtu >= 1 && rq->mtu < IN_ETHER_MIN_MTU)
			return EINVAL;
		uint32_t donor = 0;
		uint8_t opt = 0;
		in_ether_unnum_address(rq, &donor, &opt);
		if (donor != 0 && iff_by_index(donor, AF_INET_RT) == nullptr)
			return ENXIO;
		auto *in = static_cast<in_iff *>(malloc(sizeof(in_iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (in == nullptr)
			return ENOMEM;
		in->ii_donor = donor;
		in->ii_unnum_opt = opt;
		iff *nf = &in->base;
		nf->iff_ifl = l;
		nf->iff_proc = l->ifl_encaps == IN_ETHER_ENCAP_PPPOE ? &in_ether_p2p_procs :
		    &in_ether_linkprocs.base;
		nf->iff_mtu = family_mtu(d, rq->mtu);
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_af = AF_INET_RT;
		nf->iff_rtbindex = rq->rtbindex;
		if (filter != nullptr)
			__builtin_memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		if (int e = arp_iffattach(l, nf)) {
			free(in, M_IFFAMILY);
			return e;
		}
		if (nf->iff_flags & IFFF_UNNUMBERED) {
			if (int e = iff_unnum_attach(nf, arp_handle_donor_ifa_update)) {
				arp_iffdetach(nf);
				free(in, M_IFFAMILY);
				return e;
			}
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2: {
		if (f == nullptr)
			return ENOENT;
		if (rq->mtu >= 1 && rq->mtu < IN_ETHER_MIN_MTU)
			return EINVAL;
		uint32_t mtu = family_mtu(d, rq->mtu);
		if (f->iff_flags & IFFF_UNNUMBERED)
			in_ether_unnum_address(rq, nullptr, &reinterpret_cast<in_iff *>(f)->ii_unnum_opt);
		uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		if (out != nullptr)
			*out = f;
		if (in_iff_config_filters(f, filter) && mtu == f->iff_mtu && flags == f->iff_flags)
			return 0;
		return arp_iffchange(f, mtu, flags, 0);
	}
	case 3: {
		if (f == nullptr)
			return ENOENT;
		if (f->iff_flags & IFFF_UNNUMBERED) {
			(void)arp_cleanup_iff_unnum_nhs_table(f);
			(void)iff_unnum_detach(f);
		}
		arp_iffdetach(f);
		free(f, M_IFFAMILY);
		return 0;
	}
	}
	return EOPNOTSUPP;
}

namespace {

// The family's information binding: the options' length, or with a
// buffer the options written and their count (the cursor's kind byte).
int
in_ether_info(int op, iff *f, uint8_t *buf)
{
	if (buf == nullptr)
		return in_ether_iffinfo(op, f, nullptr);
	uint8_t count = 0;
	in_ether_cursor cur = {&count, buf};
	(void)in_ether_iffinfo(op, f, &cur);
	return count;
}

void
in_ether_register(void *)
{
	if (iff_binding_register(IFF_LINK_ETHER, AF_INET_RT, in_ether_iffconfig) != 0 ||
	    iff_info_binding_register(IFF_LINK_ETHER, AF_INET_RT, in_ether_info) != 0)
		panic("in_ether: binding refused");
}

} // namespace

SYSINIT(in_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_ether_register, nullptr);

} // namespace kernel
