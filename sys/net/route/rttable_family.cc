// A family's state in each route table: made on add, checked on delete.

#include "net/route/rttable_family.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The type and table slot of each permanent next hop.
struct perm_slot {
	uint8_t type;
	rnh *rtb::*slot;
};
// The position in this array is also the index into the family's outputs and the slot number given
// to rtb_perm_nh_index_to_use, so the order cannot change here alone.
constexpr perm_slot perm_slots[RTTABLE_PERM_SLOTS] = {
	{RNH_MCAST, &rtb::rtb_nh_mcast},
	{RNH_BCAST, &rtb::rtb_nh_bcast},
	{RNH_RECEIVE, &rtb::rtb_nh_receive},
	{RNH_DISCARD, &rtb::rtb_nh_discard},
	{RNH_MDISCARD, &rtb::rtb_nh_mdiscard},
	{RNH_REJECT, &rtb::rtb_nh_reject},
	{RNH_LOCAL, &rtb::rtb_nh_local},
	{RNH_PROHIBIT, &rtb::rtb_nh_type16},
};

bool
valid_table_type(const rttable_limits &l, int8_t type)
{
	return type == l.types[0] || type == l.types[1] || type == l.types[2];
}

bool
valid_default_type(int type)
{
	return type == RNH_DISCARD || type == RNH_REJECT || type == RNH_RECEIVE ||
	    type == RNH_PROHIBIT;
}

uint32_t
perm_routes(const rttable_limits &l, const rtb *t)
{
	return l.perm_routes[(t->rtb_options & l.option_routes) ? 1 : 0];
}

void
free_aux(rtb *t)
{
	free(t->rtb_afdata, M_RTABLE);
	t->rtb_afdata = nullptr;
	t->rtb_ifa = nullptr;
}

// Everything a failed add made before the tree: the auxiliary record and
// the permanent next hops.
void
undo_add(rtb *t)
{
	free_aux(t);
	rt_table_delete_all_perm_nh(t);
}

// The table's local family: the family of the ".local." unit numbered as
// the table.
iff *
local_family(const rttable_family *fam, rtb *t)
{
	ifl *l = iflocal_find(t->rtb_index);
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s(): adding a route-table %u (%s) without a local ifl \n",
		    fam->op_name, t->rtb_index, t->rtb_name);
		return nullptr;
	}
	// The unit's interface index, not the table's number, is the key in the family's table.
	iff *f = static_cast<iff *>(itable32_lookup(iftable[fam->limits.af], l->ifl_index));
	if (f == nullptr)
		kern_log(LOG_ERR, "%s(): adding a route-table %u (%s) without a local family \n",
		    fam->op_name, t->rtb_index, t->rtb_name);
	return f;
}

// The default route to a permanent next hop of deftype, then the tree.
int
add_tree(const rttable_family *fam, rtb *t, int flags, int deftype)
{
	rnh *defnh = nullptr;
	// The permanent next hops must exist by now. A type the family has no output routine for
	// leaves its slot empty, and the add fails with EINVAL.
	if (!valid_default_type(deftype) || rt_table_getnh(t, deftype, &defnh) != 0 ||
	    defnh == nullptr)
		return EINVAL;
	t->rtb_rtprocs = fam->fn.route_procs;
	static const uint8_t zero[16] = {};
	rt *def = rt_alloc(0, zero, RT_PERM, 0, uint16_t(flags & RTF_STATS), defnh, nullptr);
	if (def == nullptr)
		return ENOMEM;
	// Until rn_init succeeds the default route belongs to no tree, so a failure has to free it
	// here.
	if (int error = rn_init(t, t->rtb_index == 0 ? RN_OPT_CACHE : 0, def); error != 0) {
		rt_free(def);
		return error;
	}
	fam->fn.attach_default(t, def);
	return 0;
}

int
table_add(const rttable_family *fam, rtb *t, int flags, int deftype)
{
	const rttable_limits &l = fam->limits;
	if (!valid_table_type(l, t->rtb_keyoff) || (t->rtb_options & ~l.options_valid))
		return EINVAL;
	iff *f = local_family(fam, t);
	if (f == nullptr)
		return EINVAL;
	f->iff_proc = fam->fn.local_procs;
	// A failure part way leaves the next hops made so far in their slots, so they are deleted
	// here.
	if (int error = rttable_add_perm_nhs(fam, t, f); error != 0) {
		rt_table_delete_all_perm_nh(t);
		return error;
	}
	t->rtb_afdata = malloc(fam->perm.aux_size, M_RTABLE, M_NOWAIT | M_ZERO);
	if (t->rtb_afdata == nullptr) {
		rt_table_delete_all_perm_nh(t);
		return ENOMEM;
	}
	if (int error = add_tree(fam, t, flags, deftype); error != 0) {
		undo_add(t);
		return error;
	}
	for (uint8_t i = 0; i < fam->perm.n_routes; i++) {
		const rttable_perm_route &p = fam->perm.routes[i];
		// This is the same option test as in perm_routes. The count the family declares must match
		// what an add leaves in the table, or table_delete will answer EBUSY.
		if (p.optional && !(t->rtb_options & l.option_routes))
			continue;
		rnh *nh = nullptr;
		(void)rt_table_getnh(t, p.nhtype, &nh);
		if (nh == nullptr ||
		    rt_add(t, p.plen, p.key, 0, RT_PERM, 0, 0, nh, nullptr) == nullptr) {
			undo_add(t);
			t->rtb_ops->rn_free(t, fam->fn.delete_perm, t);
			return ENOMEM;
		}
	}
	return 0;
}

int
table_delete(const rttable_family *fam, rtb *t)
{
	// The hook runs before the busy tests, so it is called again when a refused delete is retried.
	if (fam->fn.deleting != nullptr)
		(void)fam->fn.deleting(t);
	uint32_t p = perm_routes(fam->limits, t);
	uint32_t c = t->rtb_clones + t->rtb_ifclones;
	// Clones do not keep a table busy, since they can be removed below. With 12 routes, 7 of them
	// clones, and p = 5 the delete goes on; one more ordinary route makes it 6 and the table is
	// busy.
	if (t->rtb_routes - c != p)
		return EBUSY;
	if (t->rtb_flags & RTBF_DONT_FREE)
		return EBUSY;
	if (c != 0) {
		// While the walk runs, another delete of this table is turned away by the flag test above.
		t->rtb_flags |= RTBF_DONT_FREE;
		t->rtb_ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, fam->fn.remove_clone, t);
		t->rtb_flags &= ~RTBF_DONT_FREE;
		// The counters are read again because the walk changes them. Once no clones are left, only
		// the permanent routes may remain.
		if (t->rtb_clones + t->rtb_ifclones == 0 && t->rtb_routes != p)
			panic(fam->leftover_panic, int(t->rtb_routes), t->rtb_name, int(p));
	}
	// References are tested after the walk, so any that went with the clones no longer count.
	if (t->rtb_refs != 0)
		return EBUSY;
	// Only the auxiliary record is released here; the permanent next hops and the tree are left as
	// they are.
	free_aux(t);
	return 0;
}

} // namespace

int
rttable_add_perm_nhs(const rttable_family *fam, rtb *t, iff *f)
{
	for (int s = 0; s < RTTABLE_PERM_SLOTS; s++) {
		const perm_slot &p = perm_slots[s];
		rnh_output_t output = fam->perm.outputs[s];
		// Filled slots are skipped, so a call after a failed one makes just the next hops still
		// lacking.
		if (output == nullptr || t->*p.slot != nullptr)
			continue;
		uint32_t index;
		rtb_perm_nh_index_to_use(t, s, &index);
		rnh *nh = rt_table_rnh_perm_alloc(f, output, p.type, index);
		if (nh == nullptr)
			return ENOMEM;
		// The slot is filled at once, so a later failure in this loop leaves the next hop where
		// the cleanup can find it.
		t->*p.slot = nh;
		nh->rnh_table = t->rtb_index;
		nh->rnh_flags |= fam->perm.nh_flags;
		// Received packets to the discard next hop take the forwarding
		// queue.
		if (p.type == RNH_DISCARD)
			nh->rnh_flags |= RNHF_FORWARD;
		else if (p.type == RNH_RECEIVE && fam->perm.receive_pfe != 0)
			nh->rnh_pfe = fam->perm.receive_pfe;
	}
	return 0;
}

int
rttable_op(const rttable_family *fam, rtb *t, int op, int flags, int deftype)
{
	switch (op) {
	case 1: return table_add(fam, t, flags, deftype);
	case 3: return table_delete(fam, t);
	default: return EOPNOTSUPP;
	}
}

} // namespace kernel
