// A family's shared next hop (if_famnh.h).

#include "net/if_famnh.h"

#include "sys/errno.h"

namespace kernel {

int
iff_nh_get(iff *f, rnh **slot, const iff_nh_kind &k, uint32_t index, rnh_output_t output,
    rnh **out)
{
	*out = nullptr;
	if (*slot == nullptr) {
		rnh *nh;
		if (k.make != nullptr) {
			nh = k.make(f, index);
		} else {
			const bool priv = f->iff_ifl != nullptr &&
			    (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
			nh = rnh_alloc2(sizeof(rnh), index, priv);
		}
		if (nh == nullptr)
			return ENOMEM;
		nh->rnh_output = output;
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_af = k.af;
		nh->rnh_flags |= RNHF_REFCOUNTED;	// besides what make set
		nh->rnh_kflags |= RNHKF_REQUESTED | k.kflags;
		nh->rnh_iff = f;
		rnh_attach(nh);
		// The family's own reference, dropped when the family goes.
		rnh_ref(nh);
		*slot = nh;
	}
	rnh_ref(*slot);
	*out = *slot;
	return 0;
}

void
iff_nh_drop(rnh **slot, const iff_nh_kind &k)
{
	rnh *nh = *slot;
	if (nh == nullptr)
		return;
	*slot = nullptr;
	if (k.forget != nullptr)
		k.forget(nh);
	rnh_derived_detach(nh->rnh_index);
	nh->rnh_iff = nullptr;
	// Still held by the family: a discard in place until the last
	// holder, maybe the family itself, lets go.
	rnh_detach(nh);
	rnh_unref(nh);
}

int
iff_tagged_nh_get(iff *f, rnh **slot, uint32_t index, const void *tag, rnh_output_t plain,
    rnh_output_t tagged, uint8_t af, rnh **out)
{
	const auto *desc = static_cast<const uint8_t *>(tag);
	const rnh_output_t output = desc != nullptr ? tagged : plain;
	if (rnh *nh = *slot) {
		if (nh->rnh_output == output && (desc == nullptr || rnh_compare_tag(nh, desc))) {
			*out = nh;
			return 0;
		}
		*slot = nullptr;
		rnh_detach(nh);
	}
	rnh *nh = rnh_alloc2_with_tag(sizeof(rnh) + RNH_TAG_BYTES, index,
	    (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE) != 0);
	if (nh == nullptr)
		return ENOMEM;
	nh->rnh_output = output;
	nh->rnh_iff = f;
	nh->rnh_af = af;
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_kflags |= RNHKF_REQUESTED;
	if (desc != nullptr)
		rnh_set_tag(nh, desc);
	*slot = nh;
	rnh_attach(nh);
	*out = nh;
	return 0;
}

} // namespace kernel
