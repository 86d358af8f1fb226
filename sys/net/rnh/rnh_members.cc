// What the kinds that hold other next hops share: finding the member a
// request entry names, walking every next hop below one, references that
// must outlive a change until the ifstate clients have seen it, and a
// delete repeated while one is pending.

#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int
rnh_member_find(rtb *t, const rnh_member_ref &s, uint32_t accept, int af, rnh **out)
{
	*out = nullptr;
	rnh *m = nullptr;
	if (s.index != 0 && s.rewrite == nullptr) {
		m = rnh_lookup(s.index);
		if (m != nullptr && (m->rnh_type >= 32 || !(accept & (1u << m->rnh_type))))
			m = nullptr;
		if (m != nullptr && m->rnh_type == RNH_INDIRECT &&
		    (m->rnh_kflags & RNHKF_DELETE_PENDING))
			return ENOENT;
	}
	if (m == nullptr) {
		if (s.type == 0)
			return ENOENT;	// names an existing next hop that is not there
		const uint8_t *tag = s.tag != nullptr && s.tag[0] >= 1 && s.tag[0] <= 9 ? s.tag
		    : nullptr;
		int error = rt_nhfind(t, s.iflidx, s.rewrite, s.kind, s.index, 0, 0, &m, tag, af);
		if (error != 0)
			return error;
		if (m == nullptr)
			return ENOENT;
	}
	if (rnh_is_private(m) && !route_private_rnh)
		return EPERM;
	*out = m;
	return 0;
}

int
rnh_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *))
{
	if (nh == nullptr)
		return EINVAL;
	if (int r = fn(nh, ctx))
		return r;
	switch (nh->rnh_type) {
	case RNH_UNILIST: {
		auto *l = reinterpret_cast<rnhlist *>(nh);
		for (int i = 0; i < l->rl_count; i++)
			if (rnh_traverse(l->rl_members[i].nh, ctx, fn) != 0)
				return EINVAL;
		return 0;
	}
	case RNH_INDEXED:
		return rtnhidxd_traverse(nh, ctx, fn);
	case RNH_INDIRECT:
		return rnhindr_traverse(nh, ctx, fn);
	case RNH_SAMPLE:
		return rnh_sample_traverse(nh, ctx, fn);
	case RNH_COMPOSITE:
		return rnh_comp_traverse(nh, ctx, fn);
	case RNH_FLOOD:
		return rnh_flood_traverse(nh, ctx, fn);
	default:
		return 0;
	}
}

void
rnh_delay_unref(rnh *holder, rnh *old)
{
	if (old == nullptr)
		return;
	if (rnh_reports != nullptr && rnh_reports->delay_unref != nullptr) {
		rnh_reports->delay_unref(holder, old);
		return;
	}
	rnh_unref(old);
}

int
rnh_delete_again(rnh *nh)
{
	if (!vlx_cap_p->is_state_replica)
		return ENOENT;
	if (nh->rnh_refcnt == 0)
		rnh_noref(nh);
	return 0;
}

} // namespace kernel
