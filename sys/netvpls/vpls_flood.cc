// Flood next hops of the VPLS instances: one per CE (or one shared on
// products with line cards) reaching the VEs and the other CEs, one
// reaching all CEs, and on request a separate one for the routing
// engine's own frames. Each is the next hop of a route of the instance's
// table; a rebuild swaps the member array under the published next hop
// and gives the old members' references back afterwards.

#include "net/ml/if_mlops.h"
#include "net/if_stp.h"
#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh_flood.h"
#include "net/route/route.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_lc_flood.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int vpls_user_flood_nh_on = 1;

namespace {

constexpr uint8_t VPLS_RT_FLOOD = 3;
constexpr uint16_t VPLS_RTF_FLOOD = 0x20;

rnh_flood *
flood_of(rnh *nh)
{
	return reinterpret_cast<rnh_flood *>(nh);
}

bool
product_has_lc()
{
	return stp_product_has_lc();
}

vrtb *
table_of(vpls_rtb_aux *aux)
{
	return vrtb_find(vra_index(aux));
}

bool
keeps_all_ce_flood(const vrtb *t)
{
	return !(t->vrtb_flags & VRTB_CORE_IFLS) || (t->vrtb_flags & VRTB_RE_FLOOD);
}

// The key, length, interface and flags of a flood route.
struct flood_key {
	uint8_t b[4] = {};
	uint16_t plen = 0;
	uint32_t ifl_index = 0;
	uint16_t flags = 0;
};

flood_key
flood_route_key(vrtb *t, const vpls_ce_rec *record, uint32_t token)
{
	flood_key k;
	const ifl *local = iflocal_find(t->vrtb_rtb.rtb_index);
	uint32_t local_index = local != nullptr ? local->ifl_index : 0;
	bool tokens = (t->vrtb_flags & VRTB_TOKENS) != 0;
	if (token == 0 && tokens)
		token = record != nullptr ? t->vrtb_token_flood_all : t->vrtb_token_ce_flood;
	if (token != 0) {
		vpls_token_key(k.b, token, VPLS_TOKEN_KIND_FLOOD);
		k.plen = VPLS_TOKEN_PLEN;
		k.ifl_index = local_index;
	} else if (record != nullptr) {
		uint32_t i = record->vce_ifl_index;
		k.b[0] = uint8_t(i >> 24);
		k.b[1] = uint8_t(i >> 16);
		k.b[2] = uint8_t(i >> 8);
		k.b[3] = uint8_t(i);
		k.plen = 32;
		k.ifl_index = i;
	} else {
		k.ifl_index = local_index;	// the table's default route
	}
	k.flags = tokens ? VPLS_RTF_TOKEN_ROUTE : VPLS_RTF_FLOOD;
	return k;
}

// The flood route of the key: of route type 3 only, so that the table's
// permanent default route stays as it is beside the all-CE flood's.
rt *
find_route(vrtb *t, const flood_key &k)
{
	rtb *r = &t->vrtb_rtb;
	rt *head = r->rtb_ops != nullptr ? r->rtb_ops->rn_find(r, k.plen, k.b, 0, 0, 0, 0) :
	    nullptr;
	for (rt *x = head; x != nullptr; x = x->rt_next)
		if (x->rt_type == VPLS_RT_FLOOD && x->rt_plen == k.plen)
			return x;
	return nullptr;
}

// Points the key's route at nh, adding it when absent.
int
point_route(vrtb *t, const flood_key &k, rnh *nh, rt **route)
{
	rt *r = find_route(t, k);
	if (r == nullptr)
		r = rt_add(&t->vrtb_rtb, k.plen, k.b, 0, VPLS_RT_FLOOD, k.ifl_index, k.flags, nh,
		    nullptr);
	else if (r->rt_nh != nh)
		r = rt_change_and_release(&t->vrtb_rtb, r, nh);
	if (r == nullptr)
		return ENOMEM;
	*route = r;
	return 0;
}

// The key's route goes, but only while it is still this flood's.
void
drop_route(vrtb *t, const flood_key &k, rnh *nh)
{
	rt *r = find_route(t, k);
	if (r != nullptr && r->rt_nh == nh)
		rt_delete(&t->vrtb_rtb, r);
}

// Members VEs first, then CEs, each list newest first.
int
collect_members(vpls_rtb_aux *aux, const vpls_ce_rec *record, bool include_self, bool no_ces,
    uint32_t **out, uint16_t *count)
{
	uint32_t n = 0;
	if (record != nullptr)
		for (vpls_ve_rec *v = aux->vra_ve_list; v != nullptr; v = v->vve_next)
			n++;
	if (!no_ces)
		for (vpls_ce_rec *c = aux->vra_ce_list; c != nullptr; c = c->vce_next)
			if (c != record || include_self)
				n++;
	*out = nullptr;
	*count = 0;
	if (n == 0)
		return 0;
	if (n > 0xffff)
		return E2BIG;
	auto *idx = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * n, M_RTNEXTHOP,
	    M_NOWAIT | M_ZERO));
	if (idx == nullptr)
		return ENOMEM;
	uint16_t i = 0;
	if (record != nullptr)
		for (vpls_ve_rec *v = aux->vra_ve_list; v != nullptr; v = v->vve_next)
			idx[i++] = v->vve_nh != nullptr ? v->vve_nh->rnh_index : 0;
	if (!no_ces)
		for (vpls_ce_rec *c = aux->vra_ce_list; c != nullptr; c = c->vce_next)
			if (c != record || include_self)
				idx[i++] = c->vce_nh != nullptr ? c->vce_nh->rnh_index : 0;
	*out = idx;
	*count = i;
	return 0;
}

void
release_members(uint32_t *idx, uint16_t count)
{
	if (idx == nullptr && count == 0)
		return;
	vpls_flood_component_walk(idx, count, 0);
	free(idx, M_RTNEXTHOP);
}

// Rebuilds one flood next hop and its route. record: the CE whose flood it
// is (or the first CE of a shared one); null for the all-CE flood. On an
// error the flood keeps the members it had.
int
update_CE_flood_NH(vpls_rtb_aux *aux, vpls_ce_rec *record, int op, rnh **flood_nh,
    rt **flood_route, bool include_self, bool no_ces, uint32_t token)
{
	const char *fn = "update_CE_flood_NH";
	vrtb *t = table_of(aux);
	if (t == nullptr)
		return ENOENT;
	flood_key k = flood_route_key(t, record, token);
	uint32_t *members = nullptr;
	uint16_t count = 0;
	if (int error = collect_members(aux, record, include_self, no_ces, &members, &count))
		return error;

	// Held across the rebuild: a route let go of it frees it only at the end.
	rnh *nh = *flood_nh;
	rnh_ref(nh);
	uint32_t *old = nullptr;
	uint16_t old_count = 0;
	if (nh != nullptr) {
		old = flood_of(nh)->rf_members;
		old_count = flood_of(nh)->rf_count;
		flood_of(nh)->rf_members = nullptr;
		flood_of(nh)->rf_count = 0;
	}
	auto restore = [&](int error) {
		if (nh != nullptr) {
			flood_of(nh)->rf_members = old;
			flood_of(nh)->rf_count = old_count;
			rt *r = find_route(t, k);
			if (r == nullptr || r->rt_nh != nh)
				*flood_nh = nullptr;
			rnh_unref(nh);
		}
		free(members, M_RTNEXTHOP);
		return error;
	};

	int error = 0;
	if (count == 0 && record != nullptr) {
		rnh *discard = nullptr;
		error = rt_table_getnh(&t->vrtb_rtb, RNH_DISCARD, &discard);
		if (error == 0 && discard == nullptr)
			error = ENOENT;
		if (error != 0) {
			kern_log(LOG_ERR, "%s(): error (%s) in getting discard NH for rtb %s\n", fn,
			    ml_errtext(error), aux->vra_name);
			return restore(error);
		}
		if ((error = point_route(t, k, discard, flood_route)) != 0)
			return restore(error);
		*flood_nh = nullptr;
	} else {
		if (nh == nullptr && record != nullptr) {
			iff *ce = iff_by_index(record->vce_ifl_index, VPLS_AF);
			if ((error = vpls_alloc_flood_nh(&t->vrtb_rtb, ce, &nh)) != 0) {
				kern_log(LOG_ERR, "%s(): error (%s) from allocating flood NH\n", fn,
				    ml_errtext(error));
				return restore(error);
			}
			rnh_ref(nh);
		}
		if (nh == nullptr)
			return restore(ENOENT);
		int kind = 0;
		if ((error = vpls_get_flooding_op(op, nh, &kind)) != 0)
			return restore(error);
		flood_of(nh)->rf_members = members;
		flood_of(nh)->rf_count = count;
		if (count != 0)
			vpls_flood_component_walk(members, count, 1);
		bool published = nh->rnh_ifstate != nullptr;
		if (!published)
			rnh_attach(nh);
		rt *r = find_route(t, k);
		if (r != nullptr && kind == 2 && (error = vpls_pfe_send_flood_NH(nh, 2)) != 0) {
			kern_log(LOG_ERR, "%s(): error (%s) in sending changed flood NH %u to PFE\n", fn,
			    ml_errtext(error), nh->rnh_index);
			release_members(members, count);
			members = nullptr;
			return restore(error);
		}
		if ((error = point_route(t, k, nh, flood_route)) != 0) {
			release_members(members, count);
			members = nullptr;
			return restore(error);
		}
		members = nullptr;
		*flood_nh = nh;
	}
	release_members(old, old_count);
	free(members, M_RTNEXTHOP);
	rnh_unref(nh);
	return 0;
}

// Gives up a flood next hop: its members go, then its route (and with the
// route's reference, the next hop).
void
release_flood(vpls_rtb_aux *aux, vpls_ce_rec *record, rnh **flood_nh, rt **flood_route,
    uint32_t token)
{
	vrtb *t = table_of(aux);
	rnh *nh = *flood_nh;
	if (t != nullptr) {
		flood_key k = flood_route_key(t, record, token);
		rnh *on_route = nh;
		if (on_route == nullptr)
			(void)rt_table_getnh(&t->vrtb_rtb, RNH_DISCARD, &on_route);
		rnh_ref(nh);
		if (nh != nullptr) {
			release_members(flood_of(nh)->rf_members, flood_of(nh)->rf_count);
			flood_of(nh)->rf_members = nullptr;
			flood_of(nh)->rf_count = 0;
		}
		if (on_route != nullptr)
			drop_route(t, k, on_route);
		rnh_unref(nh);
	}
	*flood_nh = nullptr;
	*flood_route = nullptr;
}

void
release_lc_floods(vpls_rtb_aux *aux)
{
	vrtb *t = table_of(aux);
	bool separate_re = t != nullptr && (t->vrtb_flags & VRTB_RE_FLOOD);
	if (separate_re)
		release_flood(aux, nullptr, &aux->vra_re_flood.nh, &aux->vra_re_flood.route,
		    t->vrtb_token_re_flood);
	else
		aux->vra_re_flood = {};	// only an alias of the shared flood
	// The shared flood's key was its first CE's; none is left, so the
	// token key (or nothing) names its route.
	release_flood(aux, nullptr, &aux->vra_shared_ce_flood.nh, &aux->vra_shared_ce_flood.route,
	    t != nullptr ? t->vrtb_token_flood_all : 0);
}

bool
is_ignorable(int error, int op)
{
	return error == ENOENT && op == 3;
}

vpls_ve_rec *
find_ve(vpls_rtb_aux *aux, uint32_t ifl_index)
{
	for (vpls_ve_rec *v = aux->vra_ve_list; v != nullptr; v = v->vve_next)
		if (v->vve_ifl_index == ifl_index)
			return v;
	return nullptr;
}

vpls_ce_rec *
find_ce(vpls_rtb_aux *aux, uint32_t ifl_index)
{
	for (vpls_ce_rec *c = aux->vra_ce_list; c != nullptr; c = c->vce_next)
		if (c->vce_ifl_index == ifl_index)
			return c;
	return nullptr;
}

template <typename R, R *R::*Next, R **R::*Prevp>
void
push_front(R *&head, R *r)
{
	r->*Next = head;
	r->*Prevp = &head;
	if (head != nullptr)
		head->*Prevp = &(r->*Next);
	head = r;
}

template <typename R, R *R::*Next, R **R::*Prevp>
void
unlink(R *r)
{
	*(r->*Prevp) = r->*Next;
	if (r->*Next != nullptr)
		r->*Next->*Prevp = r->*Prevp;
	r->*Next = nullptr;
	r->*Prevp = nullptr;
}

void
ve_link(vpls_rtb_aux *aux, vpls_ve_rec *v)
{
	push_front<vpls_ve_rec, &vpls_ve_rec::vve_next, &vpls_ve_rec::vve_prevp>(aux->vra_ve_list,
	    v);
}

void
ve_unlink(vpls_ve_rec *v)
{
	unlink<vpls_ve_rec, &vpls_ve_rec::vve_next, &vpls_ve_rec::vve_prevp>(v);
}

void
ce_link(vpls_rtb_aux *aux, vpls_ce_rec *c)
{
	push_front<vpls_ce_rec, &vpls_ce_rec::vce_next, &vpls_ce_rec::vce_prevp>(aux->vra_ce_list,
	    c);
}

void
ce_unlink(vpls_ce_rec *c)
{
	unlink<vpls_ce_rec, &vpls_ce_rec::vce_next, &vpls_ce_rec::vce_prevp>(c);
}

// The unicast next hop of a family, from its own procedures.
int
family_unicast_nh(iff *f, rnh **nh)
{
	*nh = nullptr;
	if (f->iff_proc == nullptr || f->iff_proc->nh_request == nullptr)
		return EOPNOTSUPP;
	if (f->iff_proc->nh_request(f, 1, RNH_UNICAST, f->iff_ifl->ifl_index, nullptr, nullptr,
	    nh) != 0 || *nh == nullptr)
		return EOPNOTSUPP;
	return 0;
}

// The family's table and table aux, counting what is missing.
int
family_instance(iff *f, vrtb **t, vpls_rtb_aux **aux)
{
	*t = vrtb_find(f->iff_rtbindex);
	*aux = *t != nullptr ? get_vpls_rtb_aux(f->iff_rtbindex) : nullptr;
	if (*t == nullptr)
		vpls_stat.vs_no_rtb++;
	else if (*aux == nullptr)
		vpls_stat.vs_no_rtb_aux++;
	return *aux != nullptr ? 0 : ENOENT;
}

int
ce_remove(vrtb *t, vpls_rtb_aux *aux, vpls_ce_rec *ce)
{
	ce_unlink(ce);
	int error = vpls_update_flooding_at_CE_event(aux, ce, 3);
	if (!product_has_lc())
		release_flood(aux, ce, &ce->vce_flood_nh, &ce->vce_flood_rt, 0);
	else if (aux->vra_ce_list == nullptr)
		release_lc_floods(aux);
	rnh_unref(ce->vce_nh);
	free(ce, M_IFFAMILY);
	if (aux->vra_ce_list == nullptr && keeps_all_ce_flood(t) && aux->vra_all_ce_flood.nh != nullptr) {
		kassert(aux->vra_all_ce_flood.nh->rnh_type == RNH_FLOOD);
		release_flood(aux, nullptr, &aux->vra_all_ce_flood.nh, &aux->vra_all_ce_flood.route, 0);
	}
	return is_ignorable(error, 3) ? 0 : error;
}

int
ve_remove(vpls_rtb_aux *aux, vpls_ve_rec *ve)
{
	ve_unlink(ve);
	int error = vpls_update_flooding_at_VE_event(aux, ve, 3);
	rnh_unref(ve->vve_nh);
	free(ve, M_IFFAMILY);
	return is_ignorable(error, 3) ? 0 : error;
}

// The route of a member's token with the flood kind, pointed at nh (or
// deleted without one).
void
altroot_route(vrtb *t, vpls_iff_aux *member, uint32_t ifl_index, rnh *nh)
{
	flood_key k;
	vpls_token_key(k.b, member->viff_token, VPLS_TOKEN_KIND_FLOOD);
	k.plen = VPLS_TOKEN_PLEN;
	k.ifl_index = ifl_index;
	k.flags = VPLS_RTF_TOKEN_ROUTE;
	if (nh == nullptr) {
		if (rt *r = find_route(t, k))
			rt_delete(&t->vrtb_rtb, r);
		member->viff_altroot_rt = nullptr;
		return;
	}
	rt *r = nullptr;
	if (point_route(t, k, nh, &r) == 0)
		member->viff_altroot_rt = r;
}

vpls_iff_aux *
member_aux(uint32_t ifl_index)
{
	vpls_iff_aux *a = vpls_iff_aux_get(ifl_index);
	if (a == nullptr || a->viff_token == 0) {
		kern_log(LOG_WARNING, "%s(), ifindex %u: Unable to get iff_aux\n",
		    "update_altroot_flood_rt", ifl_index);
		return nullptr;
	}
	return a;
}

int
shared_ce_flood(vpls_rtb_aux *aux, vrtb *t, int op)
{
	if (aux->vra_ce_list == nullptr)
		return 0;
	return update_CE_flood_NH(aux, aux->vra_ce_list, op, &aux->vra_shared_ce_flood.nh,
	    &aux->vra_shared_ce_flood.route, true, (t->vrtb_flags & VRTB_RE_FLOOD) != 0, 0);
}

} // namespace

void
vpls_flood_component_walk(const uint32_t *indexes, uint16_t count, int increment)
{
	const char *fn = "vpls_flood_component_walk";
	if ((indexes == nullptr && count != 0) || (indexes != nullptr && count == 0)) {
		kern_log(LOG_ERR, "%s(): unexpected list (%p) or list-count %u\n", fn, indexes,
		    unsigned(count));
		return;
	}
	for (uint16_t i = 0; i < count; i++) {
		rnh *m = rnh_lookup(indexes[i]);
		if (m == nullptr) {
			kern_log(LOG_ERR, "%s(): error while trying to %s refcnt on component nexthop, "
			    "nh id %u not found\n.", fn, increment ? "increment" : "decrement",
			    indexes[i]);
			continue;
		}
		if (increment) {
			rnh_ref(m);
		} else if (m->rnh_refcnt == 0) {
			if (m->rnh_flags & RNHF_REFCOUNTED)
				rnh_noref(m);
		} else {
			rnh_unref(m);
		}
	}
}

int
vpls_get_flooding_op(int op, rnh *flood_nh, int *kind)
{
	bool published = flood_nh != nullptr && flood_nh->rnh_ifstate != nullptr;
	switch (op) {
	case 1:
		*kind = published ? 2 : 1;
		return 0;
	case 3:
		if (!published)
			return ENOENT;
		*kind = 2;
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
vpls_alloc_flood_nh(rtb *t, iff *f, rnh **out)
{
	*out = nullptr;
	if (t == nullptr || f == nullptr)
		return EINVAL;
	ifl *l = f->iff_ifl;
	if (l == nullptr)
		return ENOENT;
	ifl *local = iflocal_find(t->rtb_index);
	iff *local_family = local != nullptr ? iff_find(local, VPLS_AF) : nullptr;
	if (local_family == nullptr) {
		vpls_stat.vs_no_iff++;
		return ENOENT;
	}
	int priv = (l->ifl_kflags & IFLKF_PRIVATE) != 0;
	rnh *nh = rnh_alloc2(sizeof(rnh_flood), 0, priv);
	if (nh == nullptr) {
		kern_log(LOG_ERR, "%s(): Unable to allocate flooding NH for CE-ifl %u\n",
		    "vpls_alloc_flood_nh", l->ifl_index);
		return ENOMEM;
	}
	rnh_flood *fl = flood_of(nh);
	fl->rf_table = t;
	nh->rnh_type = RNH_FLOOD;
	nh->rnh_af = VPLS_AF;
	nh->rnh_afbyte = VPLS_AF;
	nh->rnh_output = discard_output;
	nh->rnh_freefn = rnh_flood_free;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_iff = local_family;
	nh->rnh_table = t->rtb_index;
	t->rtb_refs++;	// given back by rnh_flood_free
	*out = nh;
	return 0;
}

int
vpls_pfe_send_flood_NH(rnh *flood_nh, int op)
{
	if (flood_nh == nullptr || flood_nh->rnh_type != RNH_FLOOD)
		return EINVAL;
	if (op != 2)
		return EOPNOTSUPP;
	kassert(flood_nh->rnh_ifstate != nullptr);	// "flood_rnh->rnhf.rnh.rnh_ifstate"
	(void)rnh_flood_traverse(flood_nh, nullptr, [](rnh *m, void *) {
		rnh_set_pfe(m, 1);
		return 0;
	});
	rnh_change(flood_nh);
	return 0;
}

int
update_re_flood_nh(vpls_rtb_aux *aux, uint32_t ifl_index, int op)
{
	vrtb *t = table_of(aux);
	if (t == nullptr)
		return ENOENT;
	if (!(t->vrtb_flags & VRTB_RE_FLOOD)) {
		aux->vra_re_flood = aux->vra_shared_ce_flood;
		return 0;
	}
	if (aux->vra_ce_list == nullptr)
		return 0;
	int error = update_CE_flood_NH(aux, aux->vra_ce_list, op, &aux->vra_re_flood.nh,
	    &aux->vra_re_flood.route, true, false, t->vrtb_token_re_flood);
	if (error == 0 || is_ignorable(error, op))
		return 0;
	kern_log(LOG_ERR, "%s: error (%s) while updating RE flood NH for VPLS %s, ifl %u, op %d\n",
	    "update_re_flood_nh", ml_errtext(error), aux->vra_name, ifl_index, op);
	return error;
}

void
update_altroot_flood_rt(vpls_rtb_aux *aux)
{
	vrtb *t = table_of(aux);
	if (t == nullptr)
		return;
	for (vpls_ce_rec *c = aux->vra_ce_list; c != nullptr; c = c->vce_next)
		if (vpls_iff_aux *m = member_aux(c->vce_ifl_index))
			altroot_route(t, m, c->vce_ifl_index, aux->vra_shared_ce_flood.nh);
	for (vpls_ve_rec *v = aux->vra_ve_list; v != nullptr; v = v->vve_next) {
		if (vpls_ifl_family(ifl_by_index(v->vve_ifl_index)) == nullptr)
			continue;
		if (vpls_iff_aux *m = member_aux(v->vve_ifl_index))
			altroot_route(t, m, v->vve_ifl_index, aux->vra_all_ce_flood.nh);
	}
}

int
vpls_update_flooding_at_VE_event(vpls_rtb_aux *aux, vpls_ve_rec *ve, int op)
{
	const char *fn = "vpls_update_flooding_at_VE_event";
	if (ve == nullptr)
		return ENOENT;
	vrtb *t = table_of(aux);
	if (t == nullptr)
		return ENOENT;
	bool no_ces = (t->vrtb_flags & VRTB_RE_FLOOD) != 0;
	const char *fmt = "%s: error (%s) while updating CE flood NH for VPLS %s, VE ifl %u, "
	    "CE %u, op %d\n";
	if (!product_has_lc()) {
		for (vpls_ce_rec *c = aux->vra_ce_list; c != nullptr; c = c->vce_next) {
			int error = update_CE_flood_NH(aux, c, op, &c->vce_flood_nh, &c->vce_flood_rt,
			    false, no_ces, 0);
			if (error != 0) {
				kern_log(LOG_ERR, fmt, fn, ml_errtext(error), aux->vra_name,
				    ve->vve_ifl_index, c->vce_ifl_index, op);
				return error;
			}
		}
		return 0;
	}
	if (int error = shared_ce_flood(aux, t, op)) {
		kern_log(LOG_ERR, fmt, fn, ml_errtext(error), aux->vra_name, ve->vve_ifl_index,
		    aux->vra_ce_list->vce_ifl_index, op);
		return error;
	}
	if (int error = update_re_flood_nh(aux, ve->vve_ifl_index, op))
		return error;
	update_altroot_flood_rt(aux);
	return 0;
}

int
vpls_update_flooding_at_CE_event(vpls_rtb_aux *aux, vpls_ce_rec *ce, int op)
{
	const char *fn = "vpls_update_flooding_at_CE_event";
	vrtb *t = table_of(aux);
	if (t == nullptr || ce == nullptr)
		return ENOENT;
	bool no_ces = (t->vrtb_flags & VRTB_RE_FLOOD) != 0;
	int first = 0;
	auto note = [&first, op](int error) {
		if (error != 0 && !is_ignorable(error, op) && first == 0)
			first = error;
		return error != 0 && !is_ignorable(error, op);
	};
	const char *fmt = "%s: error (%s) while updating CE flood NH for VPLS %s, CE ifl %u, op %d\n";
	if (!product_has_lc()) {
		for (vpls_ce_rec *c = aux->vra_ce_list; c != nullptr; c = c->vce_next)
			if (note(update_CE_flood_NH(aux, c, op, &c->vce_flood_nh, &c->vce_flood_rt,
			    false, no_ces, 0)))
				kern_log(LOG_ERR, fmt, fn, ml_errtext(first), aux->vra_name,
				    ce->vce_ifl_index, op);
	} else {
		if (note(shared_ce_flood(aux, t, op)))
			kern_log(LOG_ERR, fmt, fn, ml_errtext(first), aux->vra_name, ce->vce_ifl_index,
			    op);
		if (int error = update_re_flood_nh(aux, ce->vce_ifl_index, op))
			return error;
	}
	if (keeps_all_ce_flood(t) && aux->vra_all_ce_flood.nh != nullptr) {
		int error = update_CE_flood_NH(aux, nullptr, op, &aux->vra_all_ce_flood.nh,
		    &aux->vra_all_ce_flood.route, true, false, 0);
		if (note(error))
			kern_log(LOG_ERR, "%s: error (%s) while updating all-CEs flood NH for VPLS %s, "
			    "CE ifl %u, op %u\n", fn, ml_errtext(error), aux->vra_name,
			    ce->vce_ifl_index, unsigned(op));
	}
	if (product_has_lc())
		update_altroot_flood_rt(aux);
	return first;
}

vpls_ve_rec *
get_vpls_VE_interface(uint16_t table_index, uint32_t ifl_index, vpls_rtb_aux **aux)
{
	if (table_index != 0) {
		vpls_rtb_aux *a = get_vpls_rtb_aux(table_index);
		vpls_ve_rec *v = a != nullptr ? find_ve(a, ifl_index) : nullptr;
		if (aux != nullptr)
			*aux = v != nullptr ? a : nullptr;
		return v;
	}
	for (vpls_rtb_aux *a = vpls_get_rtb_aux_least(); a != nullptr; a = vpls_get_rtb_aux_next(a))
		if (vpls_ve_rec *v = find_ve(a, ifl_index)) {
			if (aux != nullptr)
				*aux = a;
			return v;
		}
	if (aux != nullptr)
		*aux = nullptr;
	return nullptr;
}

int
vpls_VE_nexthop_record(uint32_t ifl_index, rnh *nh, int op, uint16_t route_flags)
{
	if (vpls_user_flood_nh_on)
		return 0;
	iff *f = vpls_ifl_family(ifl_by_index(ifl_index));
	uint16_t table = f != nullptr ? f->iff_rtbindex : 0;
	vpls_rtb_aux *aux = nullptr;
	vpls_ve_rec *ve = get_vpls_VE_interface(table, ifl_index, &aux);
	switch (op) {
	case 1: {
		if (f == nullptr || (aux = get_vpls_rtb_aux(table)) == nullptr)
			return ENOENT;
		if (ve != nullptr)
			return EEXIST;
		ve = static_cast<vpls_ve_rec *>(malloc(sizeof(vpls_ve_rec), M_IFFAMILY,
		    M_NOWAIT | M_ZERO));
		if (ve == nullptr)
			return ENOMEM;
		ve->vve_ifl_index = ifl_index;
		ve->vve_nh = nh;
		ve->vve_route_flags = route_flags;
		rnh_ref(nh);
		ve_link(aux, ve);
		return vpls_update_flooding_at_VE_event(aux, ve, 1);
	}
	case 2:
		return ve != nullptr ? 0 : ENOENT;
	case 3:
		return ve != nullptr ? ve_remove(aux, ve) : ENOENT;
	default:
		return EOPNOTSUPP;
	}
}

int
vpls_CE_nexthop_record(iff *f, int op)
{
	if (vpls_user_flood_nh_on)
		return 0;
	if (f == nullptr || f->iff_af != VPLS_AF || f->iff_ifl == nullptr)
		return EINVAL;
	vrtb *t;
	vpls_rtb_aux *aux;
	if (int error = family_instance(f, &t, &aux))
		return error;
	if (op < 1 || op > 3)
		return EOPNOTSUPP;
	uint32_t index = f->iff_ifl->ifl_index;
	if (op == 2)
		return find_ce(aux, index) != nullptr ? 0 : ENOENT;
	if (op == 3) {
		vpls_ce_rec *ce = find_ce(aux, index);
		if (ce == nullptr)
			return ENOENT;
		int error = ce_remove(t, aux, ce);
		bridge_lc_flood_nexthop_remove(f);
		return error;
	}
	if (find_ce(aux, index) != nullptr)
		return EEXIST;
	auto *ce = static_cast<vpls_ce_rec *>(malloc(sizeof(vpls_ce_rec), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (ce == nullptr)
		return ENOMEM;
	ce->vce_ifl_index = index;
	if (family_unicast_nh(f, &ce->vce_nh) != 0) {
		free(ce, M_IFFAMILY);
		return EOPNOTSUPP;
	}
	// The first CE brings the flood that reaches all of them.
	if (aux->vra_ce_list == nullptr && keeps_all_ce_flood(t) && aux->vra_all_ce_flood.nh == nullptr) {
		if (int error = vpls_alloc_flood_nh(&t->vrtb_rtb, f, &aux->vra_all_ce_flood.nh)) {
			free(ce, M_IFFAMILY);
			return error;
		}
	}
	rnh_ref(ce->vce_nh);
	ce_link(aux, ce);
	int error = vpls_update_flooding_at_CE_event(aux, ce, 1);
	bridge_lc_flood_nexthop_record(f);
	return error;
}

int
vpls_bridge_core_nexthop_record(iff *f, int op)
{
	if (vpls_user_flood_nh_on)
		return 0;
	if (f == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	vrtb *t = vrtb_find(f->iff_rtbindex);
	if (t == nullptr) {
		vpls_stat.vs_no_rtb++;
		return ENOENT;
	}
	uint32_t index = f->iff_ifl->ifl_index;
	vpls_rtb_aux *aux = nullptr;
	vpls_ve_rec *ve = get_vpls_VE_interface(t->vrtb_rtb.rtb_index, index, &aux);
	switch (op) {
	case 1: {
		if (get_vpls_rtb_aux(t->vrtb_rtb.rtb_index) == nullptr)
			return ENOENT;
		if (ve != nullptr)
			return EEXIST;
		rnh *nh = nullptr;
		if (family_unicast_nh(f, &nh) != 0)
			return EOPNOTSUPP;
		if (vpls_VE_nexthop_record(index, nh, 1, 0) != 0) {
			// A VE kept by a failed rebuild would flood with no family behind it.
			if (get_vpls_VE_interface(t->vrtb_rtb.rtb_index, index, nullptr) != nullptr)
				(void)vpls_VE_nexthop_record(index, nullptr, 3, 0);
			vpls_fix_token_rts_on_iff(t, f, nullptr, 3, 0);
			return EOPNOTSUPP;
		}
		return 0;
	}
	case 2:
		return ve != nullptr ? 0 : ENOENT;
	case 3: {
		if (ve == nullptr)
			return ENOENT;
		int error = vpls_VE_nexthop_record(index, nullptr, 3, 0);
		if (aux->vra_ce_list == nullptr && product_has_lc())
			release_lc_floods(aux);
		return error;
	}
	default:
		return EOPNOTSUPP;
	}
}

void
vpls_flood_table_delete(vpls_rtb_aux *aux)
{
	vrtb *t = table_of(aux);
	// Whatever the switch says now: records built while it was off go too.
	while (vpls_ve_rec *v = aux->vra_ve_list)
		(void)ve_remove(aux, v);
	while (vpls_ce_rec *c = aux->vra_ce_list)
		(void)ce_remove(t, aux, c);
}

void
vpls_flood_init()
{
}

} // namespace kernel
