// Labelled next hops of point-to-point parents: the family's own next
// hop of a PPP or Cisco HDLC unit and the labels to send through it. The
// routing engine sends through them itself (labelled output frames for
// these links).

#include "nettag/tag_member.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_rw_nh.h"
#include "nettag/tag_sppp.h"
#include "nettag/tag_tunnel.h"
#include "nettag/tag_var.h"

#include "net/tunnel/if_gre.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/socket.h"

namespace kernel {

void
tag_member_release(rnh *nh)
{
	rnh *parent = reinterpret_cast<tag_member_nh *>(nh)->held;
	tag_nh_forget(nh);
	rnh_free(nh);
	rnh_unref(parent);
}

void
tag_member_attach(rnh *made, rnh *parent, int af, const uint8_t *gw, rnh_output_t output)
{
	auto *p = reinterpret_cast<tag_member_nh *>(made);
	p->parent = parent->rnh_index;
	if (gw != nullptr && af == AF_ISO) {
		memcpy(p->gw, gw, gw[0] < sizeof p->gw ? gw[0] : sizeof p->gw);
		made->rnh_addr = p->gw;
	} else if (gw != nullptr) {
		const bool v6 = af == AF_INET6;
		p->gw[0] = v6 ? 28 : 16;
		p->gw[1] = uint8_t(af);
		memcpy(p->gw + (v6 ? 8 : 4), gw, v6 ? 16 : 4);
		made->rnh_addr = p->gw;
	}
	p->held = parent;
	rnh_ref(parent);
	made->rnh_freefn = tag_member_release;
	made->rnh_type = RNH_UNICAST;
	made->rnh_output = output;
	rnh_attach(made);
}

int
tag_member_nhalloc(rnh *parent, const uint8_t *tag, int af, const uint8_t *gw, uint32_t index,
    rnh_output_t output, rnh **out)
{
	*out = nullptr;
	if (parent == nullptr || tag == nullptr || parent->rnh_type != RNH_UNICAST)
		return EINVAL;
	tagt d;
	memcpy(&d, tag, sizeof d);
	rnh *shared = nullptr, *made = nullptr;
	// The requests reaching the families carry no policer filter.
	const tag_nhreq_info info = {0, index};
	if (int e = tag_nhalloc(parent, &d, sizeof(tag_member_nh), &info, &shared, &made))
		return e;
	if (shared != nullptr) {
		*out = shared;
		return 0;
	}
	tag_member_attach(made, parent, af, gw, output);
	*out = made;
	return 0;
}

int
tag_pe_ce_nhalloc(rnh *parent, const void *tag, int af, const uint8_t *gw, rnh **out)
{
	*out = nullptr;
	if (parent == nullptr || parent->rnh_type != RNH_UNICAST)
		return EINVAL;
	if (int e = tag_valid_pe_ce_op(static_cast<const tagt *>(tag)))
		return e;
	return tag_member_nhalloc(parent, static_cast<const uint8_t *>(tag), af, gw, 0,
	    discard_output, out);
}

int
tag_p2p_nhalloc(rnh *parent, const uint8_t *tag, const uint8_t *gw, uint32_t index,
    rnh **out)
{
	*out = nullptr;
	if (parent == nullptr || tag == nullptr || parent->rnh_type != RNH_UNICAST)
		return EINVAL;
	// ATM and frame-relay parents give their labelled next hops a rewrite.
	if (parent->rnh_iff != nullptr && tag_rw_medium_of(parent->rnh_iff->iff_ifl) != TAG_RW_NONE)
		return tag_rw_nhalloc(parent, tag, gw, index, out);
	// GRE parents' labelled packets leave through the tunnel.
	if (parent->rnh_iff != nullptr && tun_unit_of(parent->rnh_iff->iff_ifl, &gre_kind) != nullptr)
		return tag_gre_nhalloc(parent, tag, gw, index, out);
	return tag_member_nhalloc(parent, tag, AF_INET, gw, index, tag_output, out);
}

int
tag_pe_ce_nhresolve(rnh *parent, const void *tag, int af, uint16_t plen, const uint8_t *gw,
    rnh **out)
{
	*out = nullptr;
	if (int e = tag_valid_pe_ce_op(static_cast<const tagt *>(tag)))
		return e;
	const uint16_t whole = af == AF_INET6 ? 128 : 32;
	if (plen != 0 && plen != whole)
		return EINVAL;
	return tag_pe_ce_nhalloc(parent, tag, af, plen == whole ? gw : nullptr, out);
}

int
tag_parent_getrewrite(rnh *nh, int path, void *out)
{
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = nullptr;
	rnh *parent = tag_ipnhfind(nh);
	if (parent == nullptr || parent->rnh_type == RNH_DISCARD || parent->rnh_iff == nullptr ||
	    parent->rnh_iff->iff_proc == nullptr || parent->rnh_iff->iff_proc->getrewrite == nullptr)
		return 0;
	return parent->rnh_iff->iff_proc->getrewrite(parent, path, out);
}

namespace {

uint8_t retype_to;

void
retype_one(rnh *nh)
{
	nh->rnh_type = retype_to;
	rnh_change(nh);
}

} // namespace

void
tag_twins_retype(uint32_t parent, uint8_t type)
{
	retype_to = type;
	tag_rnh_walker(parent, retype_one, 0);
}

int
tag_pppnhrequest(iff *, rnh *parent, rnh **out, const void *tag)
{
	return tag_p2p_nhalloc(parent, static_cast<const uint8_t *>(tag), nullptr, 0, out);
}

int
tag_pppnhresolve(rtb *, rnh *parent, uint16_t plen, const uint8_t *gw, rnh **out,
    const void *tag)
{
	*out = nullptr;
	if (plen != 0 && plen != 32)
		return EINVAL;
	return tag_p2p_nhalloc(parent, static_cast<const uint8_t *>(tag), plen == 32 ? gw : nullptr,
	    0, out);
}

int
tag_inet_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out, bool pe_ce, bool keep_error)
{
	*out = nullptr;
	if (pe_ce)
		if (int e = tag_valid_pe_ce_op(static_cast<const tagt *>(tag)))
			return e;
	if (tag_nhrequest(f, op, type, index, gw, tag, out) == 0)
		return 0;
	iff *inet = f != nullptr && f->iff_ifl != nullptr ?
	    iff_by_index(f->iff_ifl->ifl_index, AF_INET) : nullptr;
	if (inet == nullptr || inet->iff_proc == nullptr || inet->iff_proc->nh_request == nullptr)
		return EINVAL;
	const int e = inet->iff_proc->nh_request(inet, op, type, index, gw, tag, out);
	if (keep_error || (e == 0 && *out != nullptr))
		return e;
	*out = nullptr;
	return EINVAL;
}

int
tag_nhrequest1(iff *f, int op, int type, uint32_t index, const uint8_t *gw, const void *tag,
    rnh **out)
{
	return tag_inet_nhrequest(f, op, type, index, gw, tag, out, false, true);
}

void
tag_ppp_nhfree(rnh *nh)
{
	tag_nhfree1(nh);
}

} // namespace kernel
