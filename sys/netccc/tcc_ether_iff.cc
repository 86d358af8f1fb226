// The translational cross-connect's family on Ethernet units: its
// configuration with the neighbour's addresses, its next hop, the fixed
// header the engines write, and the learnt MAC in information replies.

#include "netccc/tcc_ether.h"

#include "net/agg/if_agg_ae.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_stats.h"
#include "net/rnh/rnh.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

const iff_procs tcc_ether_procs = {.nh_request = tcc_ether_nhrequest,
    .getrewrite = tcc_ether_getrewrite};

namespace {

constexpr uint32_t DEV_DOWN = 0x1 | 0x2 | 0x8;
constexpr int NO_FAMILY = 47;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
// Where the neighbour's addresses sit in the configuration's block.
constexpr int BLOCK_REMOTE = 12, BLOCK_LOCAL = 16, BLOCK_MAC = 20, BLOCK_SPARE = 26;

uint32_t
unit_mtu(const ifl *l, uint8_t)
{
	return l->ifl_mtu;
}

uint8_t
tcc_afbyte(const ifl *, const iff_config_req *)
{
	return AF_TCC_RT;
}

const ccc_medium tcc_medium = {&tcc_ether_procs, tcc_afbyte, unit_mtu, true, true,
    sizeof(tcc_ether_iff)};

bool
is_zero_mac(const uint8_t *mac)
{
	static const uint8_t zero[6] = {};
	return memcmp(mac, zero, 6) == 0;
}

// The four fields of a block already checked by the add (28 bytes).
void
take_addresses(tcc_ether_iff *t, const uint8_t *block)
{
	t->tcc_remote = be32_get(block + BLOCK_REMOTE);
	t->tcc_local = be32_get(block + BLOCK_LOCAL);
	memcpy(t->tcc_remote_mac, block + BLOCK_MAC, 6);
	memcpy(t->tcc_spare, block + BLOCK_SPARE, 2);
	t->tcc_rewrite_built = 0;
	if (!is_zero_mac(t->tcc_remote_mac)) {
		t->tcc_mac_known = 1;
	} else {
		t->tcc_mac_known = 0;
		tcc_ether_arp_set_timeout(&t->ccc.base);
	}
}

const uint8_t *
request_block(const iff_config_req *rq)
{
	if (rq == nullptr || rq->lladdr == nullptr)
		return nullptr;
	return static_cast<const uint8_t *>(rq->lladdr);
}

bool
block_ok(const iff_config_req *rq)
{
	const uint8_t *b = request_block(rq);
	return b != nullptr && rq->lladdr_len >= CCC_ADDR_BLOCK && b[0] == CCC_ADDR_BLOCK;
}

} // namespace

uint32_t tcc_ether_arp_timeout = 5;

int
tcc_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	switch (op) {
	case 1: {
		// The common add checks the block and keeps a copy of it.
		if (int e = ccc_iffconfig(tcc_medium, l, f, op, rq, out, filter))
			return e;
		tcc_ether_iff *t = tcc_of(*out);
		if (t->ccc.ccc_has_addr)
			take_addresses(t, t->ccc.ccc_addr);
		return 0;
	}
	case 2: {
		if (f == nullptr || rq == nullptr) {
			if (out != nullptr)
				*out = nullptr;
			return ENOENT;
		}
		if (request_block(rq) != nullptr) {
			if (!block_ok(rq)) {
				if (out != nullptr)
					*out = nullptr;
				return EINVAL;
			}
			tcc_ether_iff *t = tcc_of(f);
			if (!t->tcc_mac_known)
				tcc_ether_arp_untimeout(f);
			take_addresses(t, request_block(rq));
		}
		return ccc_iffconfig(tcc_medium, l, f, op, rq, out, filter);
	}
	case 3:
		if (f != nullptr)
			tcc_ether_arp_untimeout(f);
		if (int e = ccc_iffconfig(tcc_medium, l, f, op, rq, out, filter))
			return e;
		if (l != nullptr && l->ifl_families == f)
			l->ifl_families = nullptr;
		return 0;
	default:
		return ccc_iffconfig(tcc_medium, l, f, op, rq, out, filter);
	}
}

int
tcc_ether_iffinfo(int op, iff *f, uint8_t *reply)
{
	if (op == 3 || f == nullptr || !tcc_of(f)->tcc_mac_known)
		return 0;
	constexpr int SLOT = 12;
	if (reply == nullptr)
		return SLOT * 7;
	const uint8_t *mac = tcc_of(f)->tcc_remote_mac;
	uint32_t w[6] = {5, 5, 0, 5, 6, 0};
	memcpy(&w[2], mac, 4);
	memcpy(&w[5], mac + 4, 2);
	memcpy(reply + SLOT * 5, w, sizeof(w));
	return 2;
}

void
tcc_ether_slave_arp_recv(iff *f, const uint8_t *info, size_t len)
{
	constexpr size_t SLOT = 12;
	if (f == nullptr || info == nullptr || !vlx_cap_p->is_state_replica || len < SLOT * 7)
		return;
	uint8_t mac[6] = {};
	memcpy(mac, info + SLOT * 5 + 8, 4);
	memcpy(mac + 4, info + SLOT * 6 + 8, 2);
	if (is_zero_mac(mac))
		return;
	tcc_arp arp = {};
	memcpy(arp.ar_sha, mac, 6);
	tcc_ether_arp_recv(f, &arp);
}

int
tcc_ether_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (f == nullptr || f->iff_ifl == nullptr)
		return NO_FAMILY;
	if (iff_nh_op_bad(op) || type != RNH_UNICAST)
		return EINVAL;
	tcc_ether_iff *t = tcc_of(f);
	const auto *desc = static_cast<const uint8_t *>(tag);
	if (rnh *nh = t->ccc.ccc_nh) {
		if (desc != nullptr ? rnh_compare_tag(nh, desc) : !rnh_has_valid_tag(nh)) {
			*out = nh;
			return 0;
		}
		t->ccc.ccc_nh = nullptr;
		rnh_detach(nh);
	}
	rnh *nh = rnh_alloc2_with_tag(sizeof(rnh) + RNH_TAG_BYTES, index,
	    (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE) != 0);
	if (nh == nullptr)
		return ENOMEM;
	nh->rnh_output = tcc_ether_output;
	nh->rnh_iff = f;
	// Until the neighbour's MAC is known the circuit's packets are dropped.
	nh->rnh_type = t->tcc_mac_known ? RNH_UNICAST : RNH_DISCARD;
	nh->rnh_kflags |= RNHKF_REQUESTED;
	if (desc != nullptr)
		rnh_set_tag(nh, desc);
	t->ccc.ccc_nh = nh;
	rnh_attach(nh);
	*out = nh;
	return 0;
}

const uint8_t *
tcc_ether_dev_mac(const ifd *d)
{
	const ether_ifd *e = d != nullptr ? ether_of(d) : nullptr;
	return e != nullptr ? e->ed_lladdr.sdl_data : nullptr;
}

int
tcc_ether_hdrlen(const ifl *l)
{
	const ether_ifd *e = l->ifl_ifd != nullptr ? ether_of(l->ifl_ifd) : nullptr;
	const int len = e != nullptr && e->ed_hdrlen != 0 ? e->ed_hdrlen : ETHER_HDR_LEN;
	// The kernel writes one tag at most.
	return len > int(TCC_REWRITE_MAX) ? int(TCC_REWRITE_MAX) : len;
}

int
tcc_ether_put_header(const ifl *l, const uint8_t *dst, uint16_t type, uint8_t *out)
{
	static const uint8_t zero[6] = {};
	const uint8_t *src = tcc_ether_dev_mac(l->ifl_ifd);
	memcpy(out, dst, 6);
	memcpy(out + 6, src != nullptr ? src : zero, 6);
	int off = 12;
	if (const ether_vlan_part *v = ether_ifl_vlan(l)) {
		// A double-tagged unit sends with its second pair as its one tag.
		const bool two = ether_vlan_be16(v->ev_tags) > 1;
		memcpy(out + 12, two ? v->ev_inner_tpid : v->ev_outer_tpid, 2);
		memcpy(out + 14, two ? v->ev_inner : v->ev_outer, 2);
		off = 16;
	}
	be16_put(out + off, type);
	return off + 2;
}

int
tcc_ether_getrewrite(rnh *nh, int kind, void *out)
{
	iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	if (f == nullptr || f->iff_ifl == nullptr)
		return NO_FAMILY;
	tcc_ether_iff *t = tcc_of(f);
	int len;
	if (!t->tcc_rewrite_built) {
		len = tcc_ether_put_header(f->iff_ifl, t->tcc_remote_mac, ETHERTYPE_IPV4,
		    t->tcc_rewrite);
		t->tcc_rewrite_built = 1;
	} else {
		len = tcc_ether_hdrlen(f->iff_ifl);
	}
	auto **o = static_cast<const uint8_t **>(out);
	switch (kind) {
	case 0:
		if (o != nullptr)
			*o = t->tcc_rewrite;
		return len;
	case 2:
		if (o != nullptr)
			*o = t->tcc_rewrite;
		return 6;
	default:
		return 0;
	}
}

int
tcc_ether_send(ifl *l, mbuf *m)
{
	ifd *d = l->ifl_ifd;
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	const int e = d->ifd_m.output(d, m);
	if (e == 0) {
		ifl_count_output(l, len, 1);
		// A unit of an aggregate also counts on the member it left by.
		if (d->ifd_ae != nullptr)
			ae_incr_local_output_stats(l, len);
	}
	return e;
}

int
tcc_ether_output(rnh *nh, mbuf *m, int)
{
	iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || (d->ifd_ifflags & DEV_DOWN) || d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	tcc_ether_iff *t = tcc_of(f);
	const int hl = tcc_ether_hdrlen(l);
	// The sender leaves the header's room in front of the packet.
	if (!t->tcc_rewrite_built || m->len < hl) {
		m_freem(m);
		return NO_FAMILY;
	}
	memcpy(m->data, t->tcc_rewrite, size_t(hl));
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	return d->ifd_m.output(d, m);
}

} // namespace kernel
