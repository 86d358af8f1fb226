// Families of lt units: which procedure table a family gets from the
// unit's encapsulation class, its MTU, and the pair's protocol-down
// rule as families come and go. The IPv4 and ISO bindings ask the lt
// module for prefixes, MACs and MTU changes through in_lt_module.

#include "netpfe/if/if_lt.h"

#include "net/if_fambind.h"
#include "net/if_filter.h"
#include "net/rnh/rnh.h"
#include "netccc/ccc_media.h"
#include "netinet/in_loop.h"
#include "netinet/in_lt.h"
#include "netinet/media/in_frame.h"
#include "netinet6/media/in6_lt.h"
#include "netinet6/media/in6_media_iff.h"
#include "netiso/iso_ether.h"
#include "netiso/iso_fr.h"
#include "netiso/iso_var.h"
#include "nettag/tag_lt.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Adds, changes and deletes the protocol families of lt units. lt_iffconfig checks the family
// number and builds a full request, and lt_iff_iffconfig sends it by op to family_add,
// family_change or family_delete. An add lets choose turn the unit's encapsulation class and the
// family into a procedure table and record size, then attaches the family and updates the pair.
// VPLS families take extra steps through lt_vpls_hooks on the way in and out. lt_family_ops_attach
// publishes the callbacks by which other bindings ask about a unit's headers and MACs.
const lt_vpls_ops *lt_vpls_hooks;

namespace {

constexpr uint32_t MIN_MTU = 68;
// Besides refusing ISO, this unit flag makes family_add set up IPv4 on frame relay without a
// header and skip the frame-relay setup of IPv6.
constexpr uint64_t UNIT_FLAG_NO_ISO = 0x40;

enum unit_class { FR, ETHER, CCC_ETHER, VPLS_ETHER, OTHER };

// The first matching test wins. What matches none is OTHER, which choose refuses, so such a unit
// can carry no family.
unit_class
class_of(uint8_t e)
{
	if (lt_encaps_is_fr(e))
		return FR;
	if (e == LT_ENC_ETHER || e == LT_ENC_VLAN)
		return ETHER;
	if (lt_encaps_is_ccc_ether(e))
		return CCC_ETHER;
	if (lt_encaps_is_vpls(e))
		return VPLS_ETHER;
	return OTHER;
}

struct choice {
	const iff_procs *procs;
	uint32_t size;
};

// The procedure table and record size of family af on a unit class; 0,
// or the error of a refused combination.
int
choose(unit_class c, uint8_t af, choice *out)
{
	if (c == OTHER)
		return EINVAL;
	switch (c) {
	case FR:
		switch (af) {
		case LT_AF_INET: *out = {&in_lt_fr_procs, IN_LT_FR_IFF_SIZE}; return 0;
		case LT_AF_ISO: *out = {&iso_lt_fr_linkprocs.base, 144}; return 0;
		case LT_AF_INET6: *out = {&in6_lt_fr_procs, IN6_LT_FR_IFF_SIZE}; return 0;
		case LT_AF_MPLS: *out = {&tag_lt_fr_procs, 136}; return 0;
		case LT_AF_CCC:
		case LT_AF_TCC: *out = {&ccc_lt_fr_procs, 140}; return 0;
		default: return EINVAL;
		}
	case ETHER:
		switch (af) {
		case LT_AF_INET: *out = {&in_lt_ether_linkprocs.base, 136}; return 0;
		case LT_AF_ISO: *out = {&iso_lt_ether_linkprocs.base, 136}; return 0;
		// IPv6 on an Ethernet unit has an error of its own, where the unlisted families get
		// EINVAL.
		case LT_AF_INET6: return EPFNOSUPPORT;
		case LT_AF_MPLS: *out = {&tag_lt_ether_procs, 136}; return 0;
		default: return EINVAL;
		}
	case CCC_ETHER:
		if (af == LT_AF_CCC) {
			*out = {&ccc_lt_ether_procs, 140};
			return 0;
		}
		return EINVAL;
	case VPLS_ETHER:
		// Refusing the family while no VPLS layer is installed lets family_add use lt_vpls_hooks
		// later without testing it again.
		if (af == LT_AF_VPLS && lt_vpls_hooks != nullptr) {
			*out = {lt_vpls_hooks->procs, lt_vpls_hooks->size};
			return 0;
		}
		return EINVAL;
	default:
		return EINVAL;
	}
}

// The unit's DLCI as the binding's address word: its Q.922 bytes, the
// first lowest; 0 without one.
uint32_t
dlci_word(ifl *l)
{
	const uint8_t *d = lt_of(l)->lt_encaps_data;
	// Byte 0 holds the size of the encapsulation record, byte 1 the number of DLCI bytes, 2 to 4,
	// and the DLCI bytes follow. The two bytes 0x18 and 0x41 give the word 0x4118.
	if (d[0] != sizeof(lt_fr_encaps) || d[1] < 2 || d[1] > 4)
		return 0;
	uint32_t w = 0;
	for (int i = 0; i < d[1]; i++)
		w |= uint32_t(d[2 + i]) << (8 * i);
	return w;
}

bool
af_taken(uint8_t af)
{
	return lt_af_l3(af) || af == LT_AF_CCC || af == LT_AF_TCC || af == LT_AF_VPLS;
}

int
family_add(ifl *l, const iff_config_req *rq, iff **out, void *filter)
{
	const uint32_t mtu = rq->mtu != 0 ? rq->mtu : LT_NO_MTU;
	// Zero means no MTU was configured and has become LT_NO_MTU above; only 1 to 67 are refused.
	if (rq->mtu != 0 && rq->mtu < MIN_MTU)
		return EINVAL;
	if (rq->af == LT_AF_ISO && (l->ifl_flags & UNIT_FLAG_NO_ISO))
		return EDESTADDRREQ;
	if (rq->af == LT_AF_VPLS && rq->rtbindex == 0)
		return EINVAL;
	// One unit holds a family number once; a second add fails before anything is allocated.
	if (iff_find(l, rq->af) != nullptr)
		return EISCONN;
	choice ch;
	if (int e = choose(class_of(l->ifl_encaps), rq->af, &ch))
		return e;
	// The tables' sizes may be smaller than a plain iff, whose fields are filled in below, so the
	// larger of the two is allocated.
	const uint32_t size = ch.size > sizeof(iff) ? ch.size : uint32_t(sizeof(iff));
	auto *f = static_cast<iff *>(malloc(size, M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (f == nullptr)
		return ENOMEM;
	f->iff_flags = rq->flags;
	f->iff_af = rq->af;
	f->iff_rtbindex = rq->rtbindex;
	f->iff_proc = ch.procs;
	if (filter != nullptr)
		(void)iff_copy_filter(f, static_cast<const uint8_t *>(filter));
	f->iff_ifl = l;
	(void)lt_iff_config_mtu(l, f, mtu, lt_iff_l2hdr_len(l, rq->af, f->iff_flags));
	const bool vpls = rq->af == LT_AF_VPLS;
	// The aux data must be there before the attach and the common data comes after it; the failure
	// paths below undo these steps in reverse.
	if (vpls) {
		if (int e = lt_vpls_hooks->aux_add(l, f)) {
			free(f, M_IFFAMILY);
			return e;
		}
	}
	if (int e = iff_attach(l, f)) {
		if (vpls)
			lt_vpls_hooks->aux_remove(l, f);
		free(f, M_IFFAMILY);
		// Callers get a positive errno: a negative result from the attach becomes ENOMEM.
		return e > 0 ? e : ENOMEM;
	}
	if (vpls) {
		if (int e = lt_vpls_hooks->common_add(l, f, rq)) {
			// The family is attached by now, so it has to be detached before its aux data and
			// memory go.
			iff_detach(f);
			lt_vpls_hooks->aux_remove(l, f);
			free(f, M_IFFAMILY);
			return e;
		}
	}
	// Nothing from here on returns an error, so the pair is updated only for a family that stays.
	lt_iff_peer_update(f, 1);
	if (vpls)
		lt_vpls_hooks->routes_update(f, 1);
	// IPv4 and IPv6 on frame relay are the frame-relay bindings': the
	// header from the unit's DLCI, unless the unit's flag says none.
	if (class_of(l->ifl_encaps) == FR) {
		const bool header = !(l->ifl_flags & UNIT_FLAG_NO_ISO);
		if (rq->af == LT_AF_INET && header)
			inframe_iff_ready(f, dlci_word(l));
		else if (rq->af == LT_AF_INET)
			inframe_ifinit();
		else if (rq->af == LT_AF_INET6 && header)
			in6frame_iff_ready(f, dlci_word(l));
	}
	*out = f;
	return 0;
}

int
family_change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	bool changed = filter != nullptr && iff_copy_filter(f, static_cast<const uint8_t *>(filter)) != 0;
	if (rq->mtu != 0 && rq->mtu < MIN_MTU)
		return EINVAL;
	if (f->iff_af == LT_AF_VPLS && lt_vpls_hooks != nullptr) {
		const int e = lt_vpls_hooks->change(f, rq, &changed);
		// A settings-only update reports nothing more.
		if (rq->change & 0x1) {
			if (e == 0 && changed)
				iff_change(f);
			return 0;
		}
	}
	if (rq->flags != f->iff_flags) {
		// The protocol-down bit belongs to the pair's state and not to the request, so it is
		// carried over; taking rq->flags alone would lose it.
		f->iff_flags = rq->flags | (f->iff_flags & LT_IFF_PROTO_DOWN);
		changed = true;
	}
	// An MTU of zero keeps the present one. It is still worked out again, since the new flags can
	// alter the link header's length.
	const uint32_t mtu = rq->mtu != 0 ? rq->mtu : f->iff_mtu;
	if (lt_iff_config_mtu(l, f, mtu, lt_iff_l2hdr_len(l, f->iff_af, f->iff_flags)))
		changed = true;
	// One report covers the filter, VPLS, flag and MTU changes together.
	if (changed)
		iff_change(f);
	return 0;
}

int
family_delete(iff *f)
{
	// Deletion runs an add backwards: the pair first, then the VPLS data and frame-relay next hops
	// while the family is still attached, then the detach, the aux data and the memory.
	lt_iff_peer_update(f, 3);
	const bool vpls = f->iff_af == LT_AF_VPLS && lt_vpls_hooks != nullptr;
	if (vpls)
		lt_vpls_hooks->release(f);
	// Kept in a local because aux_remove still needs the unit after the detach.
	ifl *l = f->iff_ifl;
	if (class_of(l->ifl_encaps) == FR && f->iff_af == LT_AF_INET)
		inframe_iff_release(f);
	else if (class_of(l->ifl_encaps) == FR && f->iff_af == LT_AF_INET6)
		in6_media_release_nh(f);
	iff_detach(f);
	if (vpls)
		lt_vpls_hooks->aux_remove(l, f);
	free(f, M_IFFAMILY);
	return 0;
}

} // namespace

int
lt_iff_iffconfig(ifl *l, iff *f, int op, const iff_config_req *c, iff **out, void *filter)
{
	switch (op) {
	case 1:
		if (out == nullptr)
			return EINVAL;
		return family_add(l, c, out, filter);
	case 2:
		if (f == nullptr)
			return EINVAL;
		// The caller gets f back even when the change itself is refused.
		if (out != nullptr)
			*out = f;
		return family_change(l, f, c, filter);
	case 3:
		if (f == nullptr)
			return EINVAL;
		return family_delete(f);
	default:
		return EOPNOTSUPP;
	}
}

int
lt_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	auto *r = static_cast<const iff_req *>(rq);
	// Either the request or the existing family must be there, since the family number comes from
	// the request first and otherwise from f. A delete may thus come without a request.
	if (l == nullptr || (r == nullptr && f == nullptr))
		return EINVAL;
	const uint8_t af = r != nullptr ? r->af : f->iff_af;
	if (!af_taken(af))
		return EPROTONOSUPPORT;
	iff_config_req c = iff_config_req_with_mtu(r, f, op);
	return lt_iff_iffconfig(l, f, op, &c, out, filter);
}

int
lt_iffinfo(int op, iff *f, void *buf, int)
{
	// Only VPLS families of lt units publish anything: the VPLS layer's.
	if (op == 3 || f == nullptr || f->iff_af != LT_AF_VPLS || lt_vpls_hooks == nullptr ||
	    lt_vpls_hooks->iffinfo == nullptr)
		return 0;
	return lt_vpls_hooks->iffinfo(op, f, static_cast<uint8_t *>(buf));
}

namespace {

int
module_l2hdr(ifl *l, const uint8_t *hdr, int len, uint8_t *buf)
{
	return lt_ifl_l2hdr_compute(l, false, hdr, len, buf);
}

const uint8_t *
module_enaddr(ifl *l)
{
	lt_ifl *u = lt_of(l);
	return l != nullptr && lt_ifl_has_mac(u) ? lt_ifl_mac(u) : nullptr;
}

// Kind 2: the unit's own and peer's lt headers and its DLCI, for IPv4
// next hops and IPv6 unicast ones; kind 0 has no stored rewrite to give.
int
module_fr_getrewrite(rnh *nh, int kind, void *out)
{
	// The rewrite is built in one static buffer, so the pointer handed out holds good only until
	// the next call.
	static uint8_t rw[LT_FR_REWRITE_MAX];
	auto *slot = static_cast<const uint8_t **>(out);
	// Cleared first, so that each early return leaves the caller a null pointer.
	if (slot != nullptr)
		*slot = nullptr;
	if (kind != 2 || nh == nullptr || nh->rnh_iff == nullptr)
		return 0;
	const iff *f = nh->rnh_iff;
	if (f->iff_af != LT_AF_INET && !(f->iff_af == LT_AF_INET6 && nh->rnh_type == RNH_UNICAST))
		return 0;
	const int n = lt_fr_rewrite(f->iff_ifl, rw);
	if (slot != nullptr && n > 0)
		*slot = rw;
	return n;
}

// The entries are matched by position, so their order must follow the fields of in_lt_module_ops.
const in_lt_module_ops lt_module_ops = {
    module_l2hdr,
    lt_ether_hdr_build,
    module_enaddr,
    lt_iff_module_ifchange,
    module_fr_getrewrite,
};

} // namespace

void
lt_family_ops_attach()
{
	// if_lt_attach calls this before it registers the creator, so the callbacks are in place
	// before the first lt device can be made by name.
	in_lt_module = &lt_module_ops;
}

} // namespace kernel
