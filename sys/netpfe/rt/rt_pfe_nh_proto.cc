// The engines' view of a next hop: its protocol code (by family and label
// operation), its PFE flags and the MPLS label stack entries it pushes.

#include "netpfe/rt/rt_pfe_nh.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"

namespace kernel {

namespace {

constexpr uint8_t AF_INET_ = 2, AF_ISO_ = 7, AF_INET6_ = 28, AF_MPLS_ = 37, AF_CCC_ = 40,
	AF_TCC_ = 47, AF_VPLS_ = 50;

uint8_t
tag_op(const uint8_t *tag)
{
	return tag != nullptr ? tag[0] : 0;
}

bool
tagged(const uint8_t *tag)
{
	uint8_t op = tag_op(tag);
	return op >= 2 && op <= 9;
}

uint64_t
tag_labels(const uint8_t *tag)
{
	uint64_t w = 0;
	for (int i = 7; i >= 0; i--)
		w = w << 8 | tag[4 + i];
	return w;
}

int
first_member_af(rnh *nh, void *ctx)
{
	auto *out = static_cast<int *>(ctx);
	if (*out >= 0)
		return 0;
	if (nh->rnh_type == RNH_UNICAST || nh->rnh_type == RNH_LOCAL) {
		*out = nh->rnh_af != 0 ? nh->rnh_af : (nh->rnh_iff ? nh->rnh_iff->iff_af : 0);
		return 1;
	}
	return 0;
}

uint8_t
mpls_swap_proto(rnh *nh)
{
	int af = -1;
	if (nh != nullptr)
		(void)rnh_traverse(nh, &af, first_member_af);
	switch (af) {
	case AF_INET_: return 3;
	case AF_ISO_: return 33;
	case AF_INET6_: return 7;
	case AF_MPLS_: return 5;
	case AF_CCC_: return 15;
	case AF_TCC_: return 24;
	default: return 1;
	}
}

} // namespace

uint8_t
rt_pfe_nh_af_to_proto(uint8_t family, uint8_t iff_family, const uint8_t *tag, rnh *nh)
{
	bool t = tagged(tag);
	uint8_t op = tag_op(tag);
	switch (family) {
	case AF_INET_: return !t ? 2 : (op >= 2 && op <= 4 ? 4 : 1);
	case AF_ISO_: return t ? 32 : 10;
	case AF_INET6_: return t ? 8 : 6;
	case AF_MPLS_:
		if (iff_family == AF_CCC_)
			return 15;
		if (iff_family == AF_TCC_)
			return 24;
		if (iff_family == AF_VPLS_)
			return 28;
		if (!t)
			return 5;
		if (op <= 4)
			return (tag[1] & 0x0f) == 2 ? 19 : 4;
		if (op <= 7)
			return 5;
		if (op == 8)
			return mpls_swap_proto(nh);
		return 18;
	case AF_CCC_: return t ? 16 : 14;
	case AF_TCC_: return t ? 25 : 23;
	case AF_VPLS_: return !t ? 27 : (op == 8 || op == 9 ? 28 : 29);
	default: return 1;
	}
}

uint32_t
nh_gen_tag_label(uint32_t label, uint32_t exp, bool bottom, uint32_t ttl)
{
	return (label & 0xfffff) << 12 | (exp & 7) << 9 | (bottom ? 0x100u : 0u) | (ttl & 0xff);
}

void
rt_pfe_gen_tags(const uint8_t *tag, uint32_t labels[3], uint8_t *count, uint16_t *flags)
{
	*count = 0;
	uint8_t op = tag_op(tag);
	if (op == 0 || op > 9)
		return;
	bool has_exp = (tag[1] >> 4) != 0;
	uint32_t exp = has_exp ? tag[2] : 0;
	if (!has_exp)
		*flags |= 0x01;
	if ((tag[1] & 0x0f) == 2)
		*flags |= 0x04;
	uint64_t w = tag_labels(tag);
	uint32_t l1 = uint32_t(w & 0xfffff), l2 = uint32_t(w >> 20 & 0xfffff),
		 l3 = uint32_t(w >> 40 & 0xfffff);
	uint32_t field = uint32_t(w >> 60);
	if (field == 4 || field == 5)
		*flags |= 0x40;
	switch (op) {
	case 2: case 5:
		labels[0] = nh_gen_tag_label(l1, exp, op == 2, 255);
		*count = 1;
		break;
	case 3: case 6:
		labels[0] = nh_gen_tag_label(l2, exp, false, 255);
		labels[1] = nh_gen_tag_label(l1, 0, op == 3, 255);
		*count = 2;
		break;
	case 4: case 7:
		labels[0] = nh_gen_tag_label(l3, exp, false, 255);
		labels[1] = nh_gen_tag_label(l2, 0, false, 255);
		labels[2] = nh_gen_tag_label(l1, 0, true, 255);
		*count = 3;
		break;
	case 9:
		*flags |= 0x02;
		break;
	default:
		break;
	}
}

uint16_t
rt_pfe_get_tcc_nh_flags(rnh *nh)
{
	uint16_t f = nh->rnh_pfe_flags & 0xff47;
	// The family records carry no TCC options yet: none are set.
	uint32_t options = 0;
	if (options & 0x04)
		f |= 0x08;
	if (options & 0x08)
		f |= 0x10;
	if (options & 0x20)
		f |= 0x20;
	if (options & 0x10)
		f |= 0x80;
	if ((options & 0x3c) == 0)
		f |= 0x10;
	return f;
}

uint16_t
rt_pfe_get_nh_flags(rnh *nh, uint32_t ifl_index, uint8_t family)
{
	uint16_t start = nh->rnh_pfe_flags & 0xff47;
	if (nh->rnh_type != RNH_UNICAST)
		return start;
	uint8_t iff_af = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_af : 0;
	if (family == AF_TCC_ || (family == AF_MPLS_ && iff_af == AF_TCC_))
		return rt_pfe_get_tcc_nh_flags(nh);
	iff *f = family == AF_CCC_ ? iff_by_index(ifl_index, AF_CCC_) : nh->rnh_iff;
	if (f == nullptr || f->iff_af != AF_CCC_ || f->iff_ifl == nullptr)
		return start;
	uint16_t out = start;
	uint8_t encaps = f->iff_ifl->ifl_encaps;
	if (encaps == 13) {
		out |= 0x20;
		if (f->iff_flags & 0x100000)
			out |= 0x08;
		if (f->iff_flags & 0x200000)
			out |= 0x10;
	} else if (encaps == 19 && !(f->iff_flags & 0x400000)) {
		out |= 0x80;
	}
	return out;
}

void
rt_pfe_set_unilist_nh_flags(rnh *unilist, rnh *member)
{
	if (unilist != nullptr && rnh_has_valid_tag(member) && (rnh_get_tag(member)[12] & 0x01))
		unilist->rnh_pfe_flags |= 0x100;
}

} // namespace kernel
