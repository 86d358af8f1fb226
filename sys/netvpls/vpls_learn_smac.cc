// Static source-MAC routes: an address pinned to a unit (the peer MAC of
// a logical-tunnel unit), learnt as a static record that neither ageing
// nor a move takes away.

#include "net/if_var.h"
#include "net/route/route.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

int
vpls_update_static_smac(const vpls_learn_req *req, int op, rt *route, rt **route_out,
    uint32_t nh_flags)
{
	if (op != 1 && op != 3)
		return EOPNOTSUPP;
	if (req == nullptr || req->addr_len == 0 || req->addr_len > VPLS_L2ADDR_MAX)
		return EINVAL;
	iff *f = vpls_ifl_family(ifl_by_index(req->ifl_index));
	if (f == nullptr) {
		vpls_stat.vs_no_iff++;
		return ENOENT;
	}
	if (vpls_user_learning_on) {
		iff_change(f);	// the daemons own the MAC routes
		return 0;
	}
	rtb *t = rt_table_find(VPLS_AF, f->iff_rtbindex);
	if (t == nullptr) {
		vpls_stat.vs_no_rtb++;
		return ENOENT;
	}
	if (get_vpls_rtb_aux(t->rtb_index) == nullptr) {
		vpls_stat.vs_no_rtb_aux++;
		return ENOENT;
	}
	if (op == 3) {
		if (route == nullptr)
			return EINVAL;
		int error = update_vpls_learning(t, 3, route, nullptr);
		rt_delete(t, route);
		return error;
	}
	rnh *nh = nullptr;
	if (int error = family_ucast_nh(f, req->ifl_index, &nh))
		return error;
	if (rt *old = vpls_l2addr_route(t, req->addr_len, req->addr)) {
		if (old->rt_flags & VPLS_RTF_STATIC)
			return EEXIST;
		(void)update_vpls_learning(t, 3, old, nullptr);	// a learnt one gives way
		rt_delete(t, old);
	}
	uint8_t key[VPLS_L2ADDR_MAX] = {};	// the route code reads whole words
	memcpy(key, req->addr, req->addr_len);
	uint16_t flags = uint16_t(VPLS_RTF_STATIC | (nh_flags & VPLS_RTF_NHFLAG));
	rt *r = rt_add(t, uint16_t(8 * req->addr_len), key, 0, VPLS_RT_STATIC_SMAC,
	    req->ifl_index, flags, nh, nullptr);
	if (r == nullptr)
		return ENOMEM;
	if (int error = update_vpls_learning(t, 1, r, nullptr)) {
		rt_delete(t, r);
		return error;
	}
	if (route_out != nullptr)
		*route_out = r;
	return 0;
}

} // namespace kernel
