// The token routes of a family: the unicast route that takes the
// family's token to its next hop, and its alternate-root flood route.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

vpls_iff_aux *
aux_of(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? vpls_iff_aux_get(f->iff_ifl->ifl_index) :
	    nullptr;
}

} // namespace

int
vpls_token_ucast_rt_add(iff *f, rnh *nh, uint16_t flags)
{
	vpls_iff_aux *aux = aux_of(f);
	if (aux == nullptr) {
		kern_log(LOG_WARNING, "%s(): Unable to get iff_aux\n", "vpls_token_ucast_rt_add");
		return ENOENT;
	}
	vrtb *t = vrtb_find(f->iff_rtbindex);
	if (t == nullptr) {
		vpls_stat.vs_no_rtb++;
		return 0;
	}
	if (get_vpls_rtb_aux(t->vrtb_rtb.rtb_index) == nullptr || !(t->vrtb_flags & VRTB_TOKENS) ||
	    aux->viff_token == 0 || t->vrtb_rtb.rtb_ops == nullptr)
		return 0;
	uint8_t key[4] = {};
	vpls_token_key(key, aux->viff_token, VPLS_TOKEN_KIND_UCAST);
	rt *r = rt_add(&t->vrtb_rtb, VPLS_TOKEN_PLEN, key, 0, VPLS_RT_TOKEN, f->iff_ifl->ifl_index,
	    uint16_t(flags | VPLS_RTF_TOKEN_ROUTE), nh, nullptr);
	if (r == nullptr)
		return ENOMEM;
	aux->viff_token_rt = r;
	return 0;
}

void
vpls_fix_token_rts_on_iff(vrtb *t, iff *f, rnh *nh, int op, uint16_t flags)
{
	if (t == nullptr || f == nullptr || (op != 2 && op != 3))
		return;
	vpls_iff_aux *aux = aux_of(f);
	if (aux == nullptr) {
		kern_log(LOG_WARNING, "%s(): Unable to get iff_aux\n", "vpls_fix_token_rts_on_iff");
		return;
	}
	rtb *r = &t->vrtb_rtb;
	if (op == 3) {
		rt **routes[] = {&aux->viff_token_rt, &aux->viff_altroot_rt};
		for (rt **p : routes) {
			if (*p != nullptr)
				rt_delete(r, *p);
			*p = nullptr;
		}
		return;
	}
	if (aux->viff_token_rt == nullptr)
		return;
	uint16_t rf = aux->viff_token_rt->rt_flags;
	rf = (flags & VPLS_RTF_NHFLAG) ? uint16_t(rf | VPLS_RTF_NHFLAG) :
	    uint16_t(rf & ~VPLS_RTF_NHFLAG);
	rt_change_flags(aux->viff_token_rt, rf);
	if (rt *moved = rt_change_and_release(r, aux->viff_token_rt, nh))
		aux->viff_token_rt = moved;
}

int
vpls_if_aux_token_ucast_rt_op(iff *f, int op)
{
	vpls_iff_aux *aux = aux_of(f);
	vrtb *t = f != nullptr ? vrtb_find(f->iff_rtbindex) : nullptr;
	kassert(aux != nullptr && t != nullptr);
	bool has_table_aux = get_vpls_rtb_aux(t->vrtb_rtb.rtb_index) != nullptr;
	switch (op) {
	case 1:
	case 2: {
		if (!has_table_aux || !(t->vrtb_flags & VRTB_TOKENS))
			return 0;
		rnh *nh = nullptr;
		uint16_t flags = 0;
		bool ce_or_core = aux->viff_ce_facing || (f->iff_flags & VPLS_IFF_CORE);
		if (!ce_or_core) {
			if (int error = vpls_iff_get_interface_nh(f->iff_ifl->ifl_index, &flags, &nh))
				return error;
		} else {
			if (f->iff_proc == nullptr || f->iff_proc->nh_request == nullptr)
				return EOPNOTSUPP;
			if (int error = f->iff_proc->nh_request(f, 1, RNH_UNICAST, f->iff_ifl->ifl_index,
				nullptr, nullptr, &nh))
				return error;
		}
		return vpls_token_ucast_rt_add(f, nh, flags);
	}
	case 3:
		vpls_fix_token_rts_on_iff(t, f, nullptr, 3, 0);
		return 0;
	default:
		return EINVAL;
	}
}

} // namespace kernel
