// Derived next hops of a composite, by forwarding chip. Some chips need a
// chain of one derived next hop per member plus one; others a pair of
// fabric-distribution next hops. Each derived next hop is a composite of
// its own whose member list names the parent; the parent's derived list
// holds the one reference each was created with.

#include "netpfe/rt/rt_pfe_nh.h"

#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

extern int vlx_product_type;

namespace {

// Function codes of the derived next hops.
constexpr uint16_t COMP_FUNC_FABRIC_DISTR = 3;
constexpr uint16_t COMP_FUNC_CHAIN_LINK = 4;
constexpr uint16_t COMP_FUNC_CHAIN_LAST = 5;

rnh_comp *
comp(rnh *nh)
{
	return reinterpret_cast<rnh_comp *>(nh);
}

rnh_comp_list *
list_alloc(uint16_t count, malloc_type *type)
{
	auto *l = static_cast<rnh_comp_list *>(malloc(sizeof(rnh_comp_list) + 4u * count, type,
	    M_NOWAIT | M_ZERO));
	if (l != nullptr)
		l->count = count;
	return l;
}

// Frees every derived next hop already made and the list itself.
void
derived_undo(rnh_comp_list *l)
{
	for (uint16_t i = 0; i < l->count; i++)
		if (l->idx[i] != 0)
			if (rnh *d = rnh_lookup(l->idx[i]))
				rnh_comp_free(d);
	free(l, M_RTNEXTHOP);
}

// One derived next hop of the parent with the given function code at
// position i of the list; the index the caller asked for, or 0.
int
derived_make(int op, rnh *parent, const rnh_comp_list *parent_ref, uint32_t want,
    uint16_t func, rnh_comp_list *l, uint16_t i)
{
	rnh *d = rnh_alloc2(sizeof(rnh_comp), want, 0);
	if (d == nullptr)
		return ENOMEM;
	d->rnh_output = discard_output;
	d->rnh_freefn = rnh_comp_free;
	d->rnh_flags |= RNHF_REFCOUNTED;
	rnh_ref(d);
	d->rnh_type = RNH_COMPOSITE;
	d->rnh_table = parent->rnh_table;
	d->rnh_adders[0] = parent->rnh_adders[0];
	d->rnh_adders[1] = parent->rnh_adders[1];
	d->rnh_kflags |= RNHKF_DERIVED;
	d->rnh_af = parent->rnh_af;
	l->idx[i] = d->rnh_index;
	uint8_t code[2];
	memcpy(code, &func, 2);
	rnh_comp_params p = {};
	p.func = code;
	p.nhlist = reinterpret_cast<const uint8_t *>(parent_ref);
	p.nhlist_len = uint16_t(sizeof(rnh_comp_list) + 4u * parent_ref->count);
	if (int e = rnh_comp_setup_parms(op, d, &p))
		return e;
	rnh_attach(d);
	d->rnh_af = parent->rnh_af;
	return 0;
}

// Makes n derived next hops; func_of gives each one's function code.
int
derived_build(int op, rnh *parent, const rnh_comp_list *ids, uint16_t n,
    uint16_t (*func_of)(uint16_t i, uint16_t n), rnh_comp_list **out)
{
	if (ids != nullptr && ids->count != n)
		return EINVAL;
	rnh_comp_list *l = list_alloc(n, M_RTNEXTHOP);
	rnh_comp_list *parent_ref = list_alloc(1, M_TEMP);
	if (l == nullptr || parent_ref == nullptr) {
		if (l) free(l, M_RTNEXTHOP);
		if (parent_ref) free(parent_ref, M_TEMP);
		return ENOMEM;
	}
	parent_ref->idx[0] = parent->rnh_index;
	int error = 0;
	for (uint16_t i = 0; i < n && error == 0; i++)
		error = derived_make(op, parent, parent_ref, ids != nullptr ? ids->idx[i] : 0,
		    func_of(i, n), l, i);
	free(parent_ref, M_TEMP);
	if (error != 0) {
		derived_undo(l);
		return error;
	}
	*out = l;
	return 0;
}

uint16_t
chain_func(uint16_t i, uint16_t n)
{
	return i == n - 1 ? COMP_FUNC_CHAIN_LAST : COMP_FUNC_CHAIN_LINK;
}

uint16_t
fabric_func(uint16_t, uint16_t)
{
	return COMP_FUNC_FABRIC_DISTR;
}

bool
is_comp_with_func(rnh *nh)
{
	return nh != nullptr && nh->rnh_type == RNH_COMPOSITE && comp(nh)->rnh_comp_func != nullptr;
}

// The composite layer's hook: the composite's own list (one a replicating
// engine was given) stays; otherwise the chip's derived next hops.
int
rt_pfe_comp_derive(rnh *nh, rnh_comp_list **derived, bool *required)
{
	if (comp(nh)->rnh_comp_derived_nh_list != nullptr)
		return 0;
	uint8_t req = 0;
	int op = nh->rnh_rtype == RNH_COMPOSITE ? 2 : 1;
	int error = rt_pfe_rnh_comp_alloc_derived_nh(op, nh, nullptr, &req, derived);
	*required = req != 0;
	// A chip without derived next hops leaves the composite as it is.
	return error == EOPNOTSUPP ? 0 : error;
}

} // namespace

int
rnh_comp_ulmet_derived_nh_alloc(int op, rnh *nh, const rnh_comp_list *ids, uint8_t *required,
    rnh_comp_list **derived)
{
	*derived = nullptr;
	if (!is_comp_with_func(nh))
		return EINVAL;
	uint16_t f = *comp(nh)->rnh_comp_func;
	if (f == 1) {
		*required = 0;
		return 0;
	}
	if (f != 2)
		return EINVAL;
	*required = 1;
	const rnh_comp_list *members = comp(nh)->rnh_comp_nh_list;
	if (members == nullptr || members->count == 0 || members->count == 0xffff)
		return EINVAL;
	return derived_build(op, nh, ids, uint16_t(members->count + 1), chain_func, derived);
}

int
rnh_comp_fabric_distr_nh_alloc(int op, rnh *nh, const rnh_comp_list *ids, uint8_t *required,
    rnh_comp_list **derived)
{
	*derived = nullptr;
	if (!is_comp_with_func(nh))
		return EINVAL;
	uint16_t f = *comp(nh)->rnh_comp_func;
	if (f != 1 && f != 2)
		return EINVAL;
	*required = 1;
	return derived_build(op, nh, ids, 2, fabric_func, derived);
}

int
rnh_comp_quenn_derived_nh_alloc(int op, rnh *nh, const rnh_comp_list *ids, uint8_t *required,
    rnh_comp_list **derived)
{
	return rnh_comp_fabric_distr_nh_alloc(op, nh, ids, required, derived);
}

int
rnh_comp_ostrik_derived_nh_alloc(int op, rnh *nh, const rnh_comp_list *ids, uint8_t *required,
    rnh_comp_list **derived)
{
	return rnh_comp_fabric_distr_nh_alloc(op, nh, ids, required, derived);
}

int
rt_pfe_rnh_comp_alloc_derived_nh(int op, rnh *nh, const rnh_comp_list *ids, uint8_t *required,
    rnh_comp_list **derived)
{
	*derived = nullptr;
	*required = 0;
	if (nh == nullptr || comp(nh)->rnh_comp_func == nullptr)
		return EINVAL;
	if (rnh_comp_func_has_no_nhs(*comp(nh)->rnh_comp_func))
		return 0;
	switch (vlx_product_type) {
	case 2: case 3: case 4: case 5: case 6: case 9: case 14: case 15:
		return rnh_comp_ulmet_derived_nh_alloc(op, nh, ids, required, derived);
	case 7: case 8: case 10: case 12:
		return rnh_comp_quenn_derived_nh_alloc(op, nh, ids, required, derived);
	case 20: case 21: case 33: case 34:
		return rnh_comp_ostrik_derived_nh_alloc(op, nh, ids, required, derived);
	default:
		return EOPNOTSUPP;
	}
}

void
rt_pfe_nh_derived_init()
{
	rnh_comp_alloc_derived_nh = rt_pfe_comp_derive;
}

} // namespace kernel
