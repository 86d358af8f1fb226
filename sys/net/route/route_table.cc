// Route tables: per-family registration, creation and deletion requests,
// the name-index registry shared by all families, permanent and table next
// hops, interface bindings and logical routers.

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps the route tables of the address families, finds them by index or by name, and ties them to
// interface units and logical routers. A create request runs from rt_table_request through
// rt_table_add to the family's alloc and op functions, so rt_table_register must have run for that
// family. Above index 2, a name shares one index across families through a counted registry.
// Deletion has two stages: the table is marked RTBF_DELETED, and rt_table_free takes it apart once
// rtb_refs is 0, either at once or when rt_table_if_request releases the last binding.
MALLOC_DEFINE(M_RTABLE, "rtable", "route tables and routes");
MALLOC_DEFINE(M_LR, "lr", "logical routers");

rt_table_ops_row rt_table_ops[RT_NAF];
static ift rt_table_list[RT_NAF];
static patroot *rt_table_name_roots[RT_NAF];
// Per family, maps an interface unit's index to the table bound to it; each entry counts once in
// that table's rtb_refs.
itable32 *rt_table_if[RT_NAF];
rtb *rt_table_default[RT_NAF];
const iff_procs *rt_local_iff_procs[RT_NAF];
itable32 *lrtable;
const rt_report_hooks *rt_reports;

// Indexed by the op number of rt_table_request: 3 is "delete", 5 is "get-next".
const char *const rt_table_op_names[10] = {"", "add", "change", "delete", "get", "get-next",
    "clear", "delete-all", "add-and-get", "change-and-get"};

// ----- name-index registry

struct rt_nameidx {
	// Must stay first: rt_nameidx_find casts the tree's node pointer straight to the record.
	patnode node;
	char name[RTB_NAMELEN];
	uint16_t index;
	// One count for each table that took its index through the registry; the record goes away with
	// the last one.
	uint32_t refs;
};
static patroot *rt_table_nameidx_tree;
static ift rt_table_nameidx_list;
// Occupies indexes 1 and 2 in the list so that ift_alloc can't hand them out. It is not in the
// name tree, so a lookup by name can't reach it and the unref path can't free it.
static rt_nameidx rt_nameidx_reserved = {{}, "dont_use_ggsn_only", 1, 1};

static bool
rt_nameidx_init()
{
	if (rt_table_nameidx_tree != nullptr)
		return true;
	rt_table_nameidx_tree = patricia_root_init(nullptr, false, 0, 0);
	if (rt_table_nameidx_tree == nullptr)
		return false;
	ift_init(&rt_table_nameidx_list, 0, 0);
	if (ift_insert(&rt_table_nameidx_list, &rt_nameidx_reserved, 1) != 0 ||
	    ift_insert(&rt_table_nameidx_list, &rt_nameidx_reserved, 2) != 0)
		return false;
	return true;
}

static rt_nameidx *
rt_nameidx_find(const char *name)
{
	if (!rt_nameidx_init())
		return nullptr;
	// The key length counts the terminating zero, so "vrf" is a 4-byte key and can't match as a
	// prefix of "vrf1".
	return reinterpret_cast<rt_nameidx *>(patricia_get(rt_table_nameidx_tree,
	    uint16_t(strlen(name) + 1), name));
}

// Gives name its index and takes one reference. On entry *index is a wanted number or
// RTB_INDEX_ANY; on success it holds the number in force. That may differ from the wanted one: if
// the name already has 5 and 7 is asked for, the mismatch is logged, *index becomes 5 and the call
// succeeds.
int
rt_table_name_to_index(const char *name, uint16_t *index)
{
	if (!rt_nameidx_init())
		return ENOMEM;
	if (rt_nameidx *r = rt_nameidx_find(name)) {
		if (*index != RTB_INDEX_ANY && *index != r->index)
			kern_log(LOG_ERR, "%s: rtb %s already has index %d allocated\n",
			    "rt_table_name_to_index", name, r->index);
		*index = r->index;
		r->refs++;
		return 0;
	}
	auto *r = static_cast<rt_nameidx *>(malloc(sizeof(rt_nameidx), M_RTABLE, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return ENOMEM;
	strlcpy(r->name, name, sizeof(r->name));
	int error;
	if (*index != RTB_INDEX_ANY) {
		error = ift_lookup(&rt_table_nameidx_list, *index) ? EEXIST
		    : ift_insert(&rt_table_nameidx_list, r, *index);
	} else {
		uint16_t i;
		error = ift_alloc(&rt_table_nameidx_list, r, nullptr, &i, 0);
		*index = i;
	}
	if (error != 0) {
		free(r, M_RTABLE);
		return ENOMEM;
	}
	r->index = *index;
	r->refs = 1;
	patricia_node_init_length(&r->node, uint16_t(strlen(r->name) + 1));
	// The lookup above found no such name, so a refused add means the tree is inconsistent.
	if (!patricia_add(rt_table_nameidx_tree, &r->node))
		panic("%s name add failed", r->name);
	return 0;
}

// Drops one reference taken by rt_table_name_to_index. With the last one the record leaves both
// the tree and the index list before it is freed, and the index can be handed out again.
void
rt_table_name_index_unref(const char *name)
{
	rt_nameidx *r = rt_nameidx_find(name);
	if (r == nullptr)
		panic("%s : no such node in the name index tree", name);
	if (--r->refs != 0)
		return;
	if (!patricia_delete(rt_table_nameidx_tree, &r->node))
		panic("%s : delete from name-index tree failed", name);
	ift_remove(&rt_table_nameidx_list, r->index);
	free(r, M_RTABLE);
}

uint32_t
rt_table_name_index_refs(const char *name)
{
	rt_nameidx *r = rt_nameidx_find(name);
	return r ? r->refs : 0;
}

// Enters a table in its family's index list and name tree. Indexes 0 to 2 bypass the shared
// registry. Others go through it, so if "vrf1" got index 5 in one family, a request for "vrf1"
// with RTB_INDEX_ANY in another family also gets 5 and the count becomes 2.
static int
rt_table_name_add(rtb *t, uint16_t *index)
{
	if (t->rtb_af < 1 || t->rtb_af > AF_MAX_RT)
		panic("rt_table_name_add bad family");
	bool registry = *index == RTB_INDEX_ANY || *index > 2;
	if (registry) {
		int error = rt_table_name_to_index(t->rtb_name, index);
		if (error != 0)
			return error;
	}
	t->rtb_index = *index;
	int error = ift_lookup(&rt_table_list[t->rtb_af], *index) ? EEXIST
	    : ift_insert(&rt_table_list[t->rtb_af], t, *index);
	// The index is taken within this family, or memory ran out; give back the registry reference
	// taken above.
	if (error != 0) {
		if (registry)
			rt_table_name_index_unref(t->rtb_name);
		return error;
	}
	patroot *&root = rt_table_name_roots[t->rtb_af];
	if (root == nullptr) {
		// The family's name tree is made with its first table. Its key offset differs from the
		// registry's because the name lies elsewhere in an rtb.
		root = patricia_root_init(nullptr, false, 0, RTB_NAME_KEYOFF);
		if (root == nullptr)
			panic("%s name add failed", t->rtb_name);
	}
	patricia_node_init_length(&t->rtb_node, uint16_t(strlen(t->rtb_name) + 1));
	if (!patricia_add(root, &t->rtb_node))
		panic("%s name add failed", t->rtb_name);
	return 0;
}

static void
rt_table_name_delete(rtb *t)
{
	if (t->rtb_af < 1 || t->rtb_af > AF_MAX_RT)
		panic("rt_table_name_delete bad family");
	ift_remove(&rt_table_list[t->rtb_af], t->rtb_index);
	if (!patricia_delete(rt_table_name_roots[t->rtb_af], &t->rtb_node))
		panic("%s : name delete failed", t->rtb_name);
	// Same limit as in rt_table_name_add: tables 0 to 2 took no registry reference, and an unref
	// for them would panic or drop another table's count.
	if (t->rtb_index > 2)
		rt_table_name_index_unref(t->rtb_name);
}

// ----- lookups

rtb *
rt_table_find(int af, uint16_t index)
{
	if (af < 1 || af > AF_MAX_RT)
		return nullptr;
	return static_cast<rtb *>(ift_lookup(&rt_table_list[af], index));
}

rtb *
rt_table_getnext(int af, uint16_t index)
{
	if (af < 1 || af > AF_MAX_RT)
		return nullptr;
	return static_cast<rtb *>(ift_getnext(&rt_table_list[af], index, 0));
}

rtb *
rt_table_name_find(int af, int namelen, const char *name)
{
	if (af < 1 || af > AF_MAX_RT || rt_table_name_roots[af] == nullptr || namelen <= 0 ||
	    namelen > RTB_NAMELEN)
		return nullptr;
	// The zero-filled copy lets the caller pass a name without a terminator. A name of the full
	// RTB_NAMELEN bytes loses its last byte, just as in rt_table_init, so the stored and the
	// searched key agree.
	char key[RTB_NAMELEN] = {};
	memcpy(key, name, size_t(namelen));
	key[RTB_NAMELEN - 1] = 0;
	return reinterpret_cast<rtb *>(patricia_get(rt_table_name_roots[af],
	    uint16_t(strlen(key) + 1), key));
}

rtb *
rt_table_name_getnext(int af, int namelen, const char *name)
{
	if (af < 1 || af > AF_MAX_RT || rt_table_name_roots[af] == nullptr)
		return nullptr;
	// An empty name starts at the first table. Otherwise the given name must exist, as the search
	// goes on from its node; an unknown name ends the iteration.
	if (namelen == 0)
		return reinterpret_cast<rtb *>(patricia_find_next(rt_table_name_roots[af], nullptr));
	rtb *t = rt_table_name_find(af, namelen, name);
	return t ? reinterpret_cast<rtb *>(patricia_find_next(rt_table_name_roots[af],
	    &t->rtb_node)) : nullptr;
}

int
route_table_walk(int (*fn)(void *, int, rtb *), int af, void *arg)
{
	if (af < 1 || af > AF_MAX_RT)
		return 0;
	// rt_table_getnext looks past the index it is given, so table 0 needs its own lookup.
	rtb *t = rt_table_find(af, 0);
	if (t == nullptr)
		t = rt_table_getnext(af, 0);
	while (t != nullptr) {
		// The successor is fetched before fn runs, so fn may free t. It must not free the table
		// that follows.
		rtb *nx = rt_table_getnext(af, t->rtb_index);
		// A nonzero result from fn ends the walk and becomes its result.
		if (int r = fn(arg, af, t))
			return r;
		t = nx;
	}
	return 0;
}

// ----- registration and creation

void
rt_table_register(int af, rt_table_alloc_fn alloc, rt_table_op_fn op, void (*det)(rtb *),
    void (*fr)(rts_ifstate *))
{
	if (af <= 0 || af > AF_MAX_RT)
		panic("rt_table_register bad AF");
	rt_table_ops[af] = {alloc, op, det, fr};
	// Registering a family again replaces its functions but keeps the tables already listed.
	if (rt_table_list[af].ift_buckets == nullptr)
		ift_init(&rt_table_list[af], 0, 0);
}

// Fills a zeroed record, claims its name and index, then sees to it that the .local. interface has
// a unit with the table's index carrying this family. rt_table_free later relies on that unit and
// family and panics without them.
int
rt_table_init(int af, uint16_t *index, uint8_t lrid, int8_t keyoff, int namelen,
    const char *name, uint16_t options, rtb *t, uint16_t v1, uint16_t v2)
{
	(void)v2;
	if (t == nullptr)
		return EINVAL;
	t->rtb_af = uint8_t(af);
	t->rtb_keyoff = keyoff;
	t->rtb_options = options;
	t->rtb_lrid = lrid;
	// Has to precede the memcpy, which would otherwise run past rtb_name.
	if (namelen > RTB_NAMELEN)
		return EINVAL;
	memcpy(t->rtb_name, name, size_t(namelen));
	t->rtb_name[RTB_NAMELEN - 1] = 0;
	int error = rt_table_name_add(t, index);
	if (error != 0)
		return error;
	// *index now holds the real number, even if the request said RTB_INDEX_ANY. Tables with the
	// same index in several families share one unit, so it may exist already.
	ifl *l = iflocal_find(*index);
	if (l == nullptr) {
		local_ifl_req rq = {*index, 0, lrid};
		(void)v1;
		error = local_iflconfig(&ifd_local, nullptr, 1, &rq, &l, 0);
	}
	if (error == 0 && iff_find(l, af) == nullptr) {
		local_iff_req rq = {uint8_t(af), *index};
		error = local_iffconfig(l, nullptr, 1, &rq, nullptr, nullptr);
	}
	// Takes the table out of the list and name tree again, so that rt_table_alloc can free the
	// record without leaving pointers to it.
	if (error != 0) {
		rt_table_name_delete(t);
		return error;
	}
	return 0;
}

int
rt_table_alloc(int af, uint16_t *index, uint8_t lrid, int8_t keyoff, int namelen,
    const char *name, uint16_t options, rtb **out, uint16_t v1, uint16_t v2)
{
	auto *t = static_cast<rtb *>(malloc(sizeof(rtb), M_RTABLE, M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return ENOMEM;
	int error = rt_table_init(af, index, lrid, keyoff, namelen, name, options, t, v1, v2);
	if (error != 0) {
		free(t, M_RTABLE);
		return error;
	}
	*out = t;
	return 0;
}

// ----- permanent and table next hops

int
rt_table_af_reserved_nh_offset(int af)
{
	// The position in this list is the offset, and both reserved index formulas are built on seven
	// entries. Reordering or adding a family would shift the reserved next-hop indexes.
	static const int fams[] = {2, 28, 37, 7, 55, 56, 50};
	for (int i = 0; i < 7; i++)
		if (fams[i] == af)
			return i;
	return -1;
}

// Tables 0 to 2 have seven table next hops each, numbered 1 to 21. Family 28 has offset 1, so in
// table 1 it gets 7 * 1 + 1 + 1 = 9.
void
rtb_table_nh_index_to_use(int af, uint16_t index, uint32_t *out)
{
	if (index > 2)
		panic("%s called with non reserved routing table id %d", "rtb_table_nh_index_to_use",
		    index);
	int f = rt_table_af_reserved_nh_offset(af);
	if (f < 0)
		panic("%s called with bad family value %d", "rtb_table_nh_index_to_use", af);
	*out = uint32_t(7 * index + 1 + f);
}

// Numbers the permanent next hops of tables 0 to 2 directly after the 21 table next hops, with
// eight slots per family and 56 per table. Table 1, family 28, slot 3 gives 21 + 56 + 8 + 1 + 3 =
// 89. A slot above 7 would run into the next family's numbers. Tables above 2 get 0, meaning no
// reserved index.
void
rtb_perm_nh_index_to_use(rtb *t, int slot, uint32_t *out)
{
	*out = 0;
	if (t->rtb_index > 2)
		return;
	int f = rt_table_af_reserved_nh_offset(t->rtb_af);
	if (f < 0)
		panic("%s called with bad family value %d in reserved rtb %d",
		    "rtb_perm_nh_index_to_use", t->rtb_af, t->rtb_index);
	*out = uint32_t(7 * 3 + 7 * t->rtb_index * 8 + 8 * f + 1 + slot);
}

// Returns the table's pointer without taking a reference. Success may still yield null, if the
// table has no next hop in that slot.
int
rt_table_getnh(rtb *t, int type, rnh **out)
{
	rnh *nh;
	switch (type) {
	case RNH_REJECT: nh = t->rtb_nh_reject; break;
	case RNH_DISCARD: nh = t->rtb_nh_discard; break;
	case RNH_RECEIVE: nh = t->rtb_nh_receive; break;
	case RNH_BCAST: nh = t->rtb_nh_bcast; break;
	case RNH_MCAST: nh = t->rtb_nh_mcast; break;
	case RNH_MDISCARD: nh = t->rtb_nh_mdiscard; break;
	case RNH_PROHIBIT: nh = t->rtb_nh_type16; break;
	default:
		*out = nullptr;
		return EOPNOTSUPP;
	}
	*out = nh;
	return 0;
}

// Makes a next hop and attaches it, but links it to no table: the caller has to store it in a
// slot, where rt_table_delete_all_perm_nh finds it.
rnh *
rt_table_rnh_perm_alloc(iff *f, int (*output)(rnh *, mbuf *, int), int type, uint32_t index)
{
	rnh *nh = rnh_alloc2(sizeof(rnh), index, 0);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_iff = f;
	nh->rnh_output = output;
	nh->rnh_type = uint8_t(type);
	nh->rnh_flags = RNHF_CORE_FREES;
	rnh_attach(nh);
	return nh;
}

void
rt_table_delete_all_perm_nh(rtb *t)
{
	rnh **slots[] = {&t->rtb_nh_mcast, &t->rtb_nh_bcast, &t->rtb_nh_receive,
	    &t->rtb_nh_discard, &t->rtb_nh_mdiscard, &t->rtb_nh_reject, &t->rtb_nh_local,
	    &t->rtb_nh_type16};
	for (rnh **s : slots)
		if (*s != nullptr) {
			// The slot is emptied before the detach, so the table is not left pointing at a next
			// hop that is going away.
			rnh *nh = *s;
			*s = nullptr;
			rnh_detach(nh);
		}
}

rnh *
rnh_table_alloc(rtb *t, iff *f, uint32_t index)
{
	// A table has at most one table next hop. When it exists, f and index are ignored.
	if (t->rtb_tablenh != nullptr)
		return t->rtb_tablenh;
	bool priv = f && f->iff_ifl && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	auto *nh = reinterpret_cast<rnh_table_nh *>(rnh_alloc2(sizeof(rnh_table_nh), index, priv));
	if (nh == nullptr)
		return nullptr;
	nh->base.rnh_iff = f;
	nh->base.rnh_output = discard_output;
	nh->base.rnh_type = RNH_TABLE;
	nh->base.rnh_flags = RNHF_DISCARD | RNHF_REFCOUNTED;
	nh->rnht_table = t;
	// The table and its next hop point at each other, and rnh_table_free cuts both links. No
	// reference is taken here; rt_table_add takes the table's own.
	t->rtb_tablenh = &nh->base;
	rnh_attach(&nh->base);
	return &nh->base;
}

// The table next hop of family af's table tindex, for a next-hop request:
// the table's own when it has one, else one made on the family of the
// table's local unit; who names the request in the log when memory runs
// out.
int
rt_table_request_nh(int af, uint32_t tindex, uint32_t index, const char *who, rnh **out)
{
	// Table indexes are 16 bits wide. Without the range check, 0x10001 would be cut to 1 and find
	// the wrong table.
	rtb *target = tindex <= 0xffff ? rt_table_find(af, uint16_t(tindex)) : nullptr;
	if (target == nullptr)
		return ENOENT;
	if (target->rtb_tablenh != nullptr) {
		*out = target->rtb_tablenh;
		return 0;
	}
	iff *f = iff_find(iflocal_find(target->rtb_index), af);
	if (f == nullptr)
		return ENOENT;
	*out = rnh_table_alloc(target, f, index);
	if (*out == nullptr) {
		kern_log(LOG_ERR, "%s(): table nexthop <%u> not there for routing instance <%s>\n",
		    who, index, target->rtb_name);
		return ENOMEM;
	}
	return 0;
}

void
rnh_table_free(rnh *nh)
{
	if (nh->rnh_type != RNH_TABLE)
		panic("rnh_table_free not table nexthop");
	auto *tn = reinterpret_cast<rnh_table_nh *>(nh);
	// Both links are cleared before the detach, so another call on the same record, while it still
	// exists, does nothing.
	if (tn->rnht_table != nullptr) {
		tn->rnht_table->rtb_tablenh = nullptr;
		tn->rnht_table = nullptr;
		rnh_detach(nh);
	}
}

// ----- logical routers

int
lr_alloc(uint8_t id, int namelen, const char *name, lr **out)
{
	auto *l = static_cast<lr *>(malloc(sizeof(lr), M_LR, M_NOWAIT | M_ZERO));
	if (l == nullptr)
		return ENOMEM;
	l->lr_id = id;
	// The record is zeroed and at most LR_NAMELEN - 1 bytes are copied, so a long name is cut and
	// still ends in a zero.
	if (namelen > LR_NAMELEN - 1)
		namelen = LR_NAMELEN - 1;
	if (name != nullptr && namelen > 0)
		memcpy(l->lr_name, name, size_t(namelen));
	if (lrtable == nullptr) {
		lrtable = itable32_create(0, 0);
		if (lrtable == nullptr) {
			free(l, M_LR);
			return ENOMEM;
		}
	}
	// The new router starts with no references; lr_rtb_ref counts the tables that use it.
	int error = itable32_insert(lrtable, l, id);
	if (error != 0) {
		free(l, M_LR);
		return error;
	}
	*out = l;
	return 0;
}

lr *
lr_find(uint8_t id)
{
	return lrtable ? static_cast<lr *>(itable32_lookup(lrtable, id)) : nullptr;
}

void
lr_rtb_ref(rtb *t, lr *l)
{
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s: rtb id %d name %s lr is null\n", "lr_rtb_ref", t->rtb_index,
		    t->rtb_name);
		return;
	}
	KASSERT(t->rtb_lrid == l->lr_id, ("rtb->rtb_lrid == lr->lr_id"));
	// Points into the router's record rather than copying the name, so it is valid just as long as
	// the router lives. The reference below ensures that until lr_rtb_unref.
	t->rtb_lrname = l->lr_name;
	l->lr_references++;
}

// Drops a table's hold on its logical router. The last one removes the router from lrtable before
// freeing it, so lr_find can't return a dead record.
void
lr_rtb_unref(rtb *t)
{
	lr *l = lr_find(t->rtb_lrid);
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s: could not find logical router id %d for rtb %d name %s\n",
		    "lr_rtb_unref", t->rtb_lrid, t->rtb_index, t->rtb_name);
		return;
	}
	KASSERT(l->lr_references > 0, ("lr->lr_references > 0"));
	if (--l->lr_references != 0)
		return;
	itable32_remove(lrtable, l->lr_id);
	kern_log(LOG_DEBUG, "%s: Freeing logical router id %d\n", "lr_rtb_unref", l->lr_id);
	free(l, M_LR);
}

// Finds the next table of the family that isn't marked deleted, optionally within the same logical
// router. It looks at higher indexes alone: with tables 0, 5 and 7 live, 5 yields 7, and 7 yields
// null.
static rtb *
rt_table_next_live(rtb *t, bool same_lr)
{
	for (rtb *n = rt_table_getnext(t->rtb_af, t->rtb_index); n != nullptr;
	    n = rt_table_getnext(t->rtb_af, n->rtb_index))
		if (!(n->rtb_flags & RTBF_DELETED) && (!same_lr || n->rtb_lrid == t->rtb_lrid))
			return n;
	return nullptr;
}

// Op 1 offers t as the default, op 3 withdraws it. There are two defaults per family: the logical
// router's and the system-wide one. force replaces the router's default but not the system-wide
// one, which goes to the first table offered. The router must be in lrtable, so rt_table_add
// creates it before calling this.
void
lr_rtb_update_default(rtb *t, int op, int force)
{
	lr *l = lr_find(t->rtb_lrid);
	KASSERT(l != nullptr, ("lr != NULL"));
	KASSERT(op == 1 || op == 3, ("lr_rtb_update_default op"));
	if (op == 1) {
		if (l->lr_defaults[t->rtb_af] == nullptr || force)
			l->lr_defaults[t->rtb_af] = t;
		if (rt_table_default[t->rtb_af] == nullptr)
			rt_table_default[t->rtb_af] = t;
		return;
	}
	if (l->lr_defaults[t->rtb_af] == t) {
		rtb *n = rt_table_next_live(t, true);
		l->lr_defaults[t->rtb_af] = n;
		kern_log(LOG_DEBUG, "%s: Updated default rtb for lr %d af %d from tid %d to %d\n",
		    "lr_rtb_update_default", l->lr_id, t->rtb_af, t->rtb_index,
		    n ? n->rtb_index : -1);
	}
	if (rt_table_default[t->rtb_af] == t)
		rt_table_default[t->rtb_af] = rt_table_next_live(t, false);
}

// Falls back to router 0's default when the router is unknown or has none for the family. Family
// 50 gets null instead, without a log entry. af indexes lr_defaults directly, so it must be a
// valid family number.
rtb *
lr_get_default_rtb(uint8_t lrid, int af)
{
	lr *l = lr_find(lrid);
	if (l != nullptr && l->lr_defaults[af] != nullptr)
		return l->lr_defaults[af];
	if (af == 50)
		return nullptr;
	kern_log(LOG_ERR, "%s: could not find default tid for lr %d af %d lr %p rtb %p\n",
	    "lr_get_default_rtb", lrid, af, static_cast<void *>(l), static_cast<void *>(nullptr));
	lr *l0 = lr_find(0);
	return l0 ? l0->lr_defaults[af] : nullptr;
}

uint16_t
lr_get_default_rtb_id(uint8_t lrid, int af)
{
	rtb *t = lr_get_default_rtb(lrid, af);
	// 0 stands for no default as well as for table 0.
	return t ? t->rtb_index : 0;
}

bool
lr_rtb_is_default(rtb *t)
{
	lr *l = lr_find(t->rtb_lrid);
	return l != nullptr && l->lr_defaults[t->rtb_af] == t;
}

bool
lr_rtb_id_is_default(uint16_t index, int af)
{
	rtb *t = rt_table_find(af, index);
	return t != nullptr && lr_rtb_is_default(t);
}

int lrdebug;

// Tells whether a table or a router id belongs to logical router slr_idx. With MATCH_RTB_LR the id
// comes from the table and the rlrid passed in is overwritten; an unknown table doesn't match.
// With MATCH_LR_ID rlrid is compared as given, and the table index is not used.
bool
match_lr_index(uint8_t slr_idx, int af, uint16_t rtbl_idx, int matchtype, uint8_t rlrid)
{
	if (slr_idx == LOGICAL_ROUTER_ID_UNSPEC)
		__assert_fail_kernel("slr_idx != LOGICAL_ROUTER_ID_UNSPEC", __FILE__, __LINE__);
	if (matchtype == MATCH_RTB_LR) {
		if (rtbl_idx == MATCH_ANY_ROUTE_TABLE)
			__assert_fail_kernel("rtbl_idx != (u_int16_t)MATCH_ANY_ROUTE_TABLE", __FILE__,
			    __LINE__);
		rtb *t = rt_table_find(af, rtbl_idx);
		if (t == nullptr)
			return false;
		rlrid = t->rtb_lrid;
	} else if (matchtype != MATCH_LR_ID) {
		__assert_fail_kernel("matchtype == MATCH_LR_ID", __FILE__, __LINE__);
	}
	bool match = rlrid == slr_idx;
	if (lrdebug & 1) {
		if (match)
			kern_log(LOG_DEBUG, "%s(): matched any route table for lr %d\n",
			    "match_lr_index", slr_idx);
		else
			kern_log(LOG_DEBUG, "%s(): rlrid %d does not match slrid %d\n",
			    "match_lr_index", rlrid, slr_idx);
	}
	return match;
}

// ----- requests

// A new table's permanent and default routes, told to route listeners
// as added; the routes' ifstate records are made by their own adds.
static int
rt_table_report_add(void *arg, rt *r)
{
	if (r->rt_type == RT_PERM || r->rt_plen == 0)
		rt_reports->rtlistenreport(static_cast<rtb *>(arg), 1, r);
	return 0;
}

// Tells the optional listeners of a change to a table. On add, the table is reported before its
// routes, so a listener hears of the table first. On delete, the family's ifstate_detach runs
// after the report.
void
rtb_update(int op, rtb *t)
{
	if (rt_reports != nullptr && rt_reports->rtbreport != nullptr)
		rt_reports->rtbreport(op, t);
	if (op == 1 && rt_reports != nullptr && rt_reports->rtlistenreport != nullptr &&
	    t->rtb_ops != nullptr)
		t->rtb_ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, rt_table_report_add, t);
	if (op == 3 && rt_table_ops[t->rtb_af].ifstate_detach != nullptr)
		rt_table_ops[t->rtb_af].ifstate_detach(t);
}

static void
rt_table_release_record(rtb *t)
{
	// Must come first: it reads the router id, and for its logs the name, from the record freed
	// next.
	lr_rtb_unref(t);
	free(t, M_RTABLE);
}

static void
rt_table_free_default(void *, rt *r)
{
	// Handed to rn_free, which gets the routes that rt_table_report_delete left in place.
	r->rt_ifstate = nullptr;
	rt_free(r);
}

static int
rt_table_report_delete(void *arg, rt *r)
{
	rtb *t = static_cast<rtb *>(arg);
	// Spares just the permanent default route, length 0 and type RT_PERM. A permanent route of
	// length 24 is deleted here, and so is a default route of another type.
	if (r->rt_plen != 0 || r->rt_type != RT_PERM)
		rt_delete(t, r);
	return 0;
}

// Takes a deleted table apart, from its contents to its record. Routes go before the permanent
// next hops, and listeners are told while the table still has its name and index. The local family
// and unit come next, since they are found through the index, and the name and record go last.
void
rt_table_free(rtb *t)
{
	if (!(t->rtb_flags & RTBF_DELETED))
		panic("rt_table_free not deleted");
	// Keeps the release step in rt_table_if_request from starting a second teardown if a binding
	// is dropped while this one runs.
	t->rtb_flags |= RTBF_DONT_FREE;
	if (rnh *nh = t->rtb_tablenh)
		rnh_table_free(nh);
	t->rtb_ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, rt_table_report_delete, t);
	rt_table_delete_all_perm_nh(t);
	t->rtb_ops->rn_free(t, rt_table_free_default, nullptr);
	rtb_update(3, t);
	ifl *l = iflocal_find(t->rtb_index);
	if (l == nullptr)
		panic("%s(): Could not find local ifl while deleting rtb %s (tid %u)\n",
		    "rt_table_free", t->rtb_name, t->rtb_index);
	iff *f = iff_find(l, t->rtb_af);
	if (f == nullptr)
		panic("%s(): Could not find local family while deleting rtb %s (tid %u)\n",
		    "rt_table_free", t->rtb_name, t->rtb_index);
	int error = local_iffconfig(l, f, 3, nullptr, nullptr, nullptr);
	if (error != 0)
		kern_log(LOG_ERR, "%s(): Could not delete local family (af %u, route-table %u): %d\n",
		    "rt_table_free", t->rtb_af, t->rtb_index, error);
	// The unit may serve tables of other families with the same index, so it goes with its last
	// family. The units of tables 0 to 2 stay.
	if (l->ifl_families == nullptr && t->rtb_index > 2) {
		error = local_iflconfig(&ifd_local, l, 3, nullptr, nullptr, 0);
		if (error != 0)
			kern_log(LOG_ERR, "%s(): deletion of unit %u of .local. failed at route-table deletion (%d)\n",
			    "rt_table_free", t->rtb_index, error);
	}
	rt_table_name_delete(t);
	rt_table_release_record(t);
}

// Finishes a delayed deletion. The caller has already lowered rtb_refs; nothing is counted down
// here. The family is asked to delete again, and if it still refuses, the table stays marked
// deleted.
int
rt_table_unref(rtb *t)
{
	if (t->rtb_refs != 0 || !(t->rtb_flags & RTBF_DELETED))
		return EBUSY;
	if (rt_table_ops[t->rtb_af].op(t, 3, 0, 0) != 0)
		return EOPNOTSUPP;
	rt_table_free(t);
	return 0;
}

static rtb *
rt_table_by_request(const rtb_request *rq)
{
	if (rq->index == RTB_INDEX_ANY)
		return rt_table_name_find(rq->af, rq->namelen, rq->name);
	return rt_table_find(rq->af, rq->index);
}

static int
rt_table_add(const rtb_request *rq, rtb **out)
{
	// namelen counts the terminator, so a length of 1 is an empty name.
	if (rq->name == nullptr || rq->namelen <= 1 || rq->name[0] == 0)
		return EDESTADDRREQ;
	// Both the index and the name must be new in the family: a free index with a name already in
	// use is refused.
	if (rt_table_by_request(rq) != nullptr ||
	    rt_table_name_find(rq->af, rq->namelen, rq->name) != nullptr)
		return EEXIST;
	if (rq->keyoff < -2 || rq->keyoff > 16)
		return EINVAL;
	if (rq->namelen > RTB_NAMELEN)
		return EINVAL;
	if (rq->lrid == LR_ID_UNSPEC)
		return EDESTADDRREQ;
	// Tables 0..2 take their reserved table next-hop index.
	uint32_t tnh_index = rq->tablenh_index;
	// A request with 0 gets the reserved number, and a different nonzero one is refused. For
	// family 28 in table 1 the only number accepted is 9.
	if (rq->index <= 2 && rt_table_af_reserved_nh_offset(rq->af) >= 0) {
		uint32_t want;
		rtb_table_nh_index_to_use(rq->af, rq->index, &want);
		if (tnh_index != 0 && tnh_index != want) {
			kern_log(LOG_ERR, "%s User specified incorrect table nexthop index %d for rtb %d, needed index is %d",
			    "rt_table_add", tnh_index, rq->index, want);
			return EINVAL;
		}
		tnh_index = want;
	}
	lr *l = lr_find(rq->lrid);
	bool new_lr = false;
	if (l == nullptr) {
		int error = lr_alloc(rq->lrid, rq->lrnamelen, rq->lrname, &l);
		if (error != 0)
			return error;
		new_lr = true;
	}
	// Undoes a router made by this call. It applies to failures before lr_rtb_ref; after that the
	// table's reference decides the router's life.
	auto drop_lr = [&] {
		if (new_lr && l->lr_references == 0) {
			itable32_remove(lrtable, l->lr_id);
			free(l, M_LR);
		}
	};
	uint16_t index = rq->index;
	rtb *t = nullptr;
	int error = rt_table_ops[rq->af].alloc(rq->af, &index, rq->lrid, rq->keyoff, rq->namelen,
	    rq->name, rq->options, &t, 0, 0);
	if (error != 0) {
		drop_lr();
		return error;
	}
	error = rt_table_ops[rq->af].op(t, 1, rq->defrt_flags, rq->defrt_nhtype);
	if (error != 0) {
		// Undone by hand, because rt_table_free would also drop a router reference that hasn't
		// been taken yet.
		rt_table_name_delete(t);
		free(t, M_RTABLE);
		drop_lr();
		return error;
	}
	lr_rtb_ref(t, l);
	lr_rtb_update_default(t, 1, rq->flags & RTBRQ_DEFAULT);
	rtb_update(1, t);
	if (t->rtb_rtprocs != nullptr && t->rtb_rtprocs->nh_get != nullptr &&
	    !(rq->flags & RTBRQ_NO_TABLENH)) {
		rnh *nh = nullptr;
		error = t->rtb_rtprocs->nh_get(t, RNH_TABLE, tnh_index, &nh);
		// A family without table next hops is no failure; the table is created without one.
		if (error == EOPNOTSUPP)
			error = 0;
		// The table's own reference, dropped by the delete case of rt_table_request.
		if (error == 0 && nh != nullptr)
			rnh_ref(nh);
		if (error != 0) {
			// Undo the table as a failed create would.
			t->rtb_flags |= RTBF_DELETED;
			// The default moves on before the record is freed, so no default pointer outlives it.
			// drop_lr isn't needed: rt_table_free gives back the router reference and frees the
			// router if it was the last.
			lr_rtb_update_default(t, 3, 0);
			(void)rt_table_ops[rq->af].op(t, 3, 0, 0);
			rt_table_free(t);
			return error;
		}
	}
	*out = t;
	return 0;
}

int
rt_table_request(int op, const rtb_request *rq, rtb **out, void *ext)
{
	(void)ext;
	if (rq->af < 1 || rq->af > AF_MAX_RT)
		return EINVAL;
	if (rt_table_ops[rq->af].alloc == nullptr || rt_table_ops[rq->af].op == nullptr)
		return EPFNOSUPPORT;
	rtb *t = nullptr;
	int error = 0;
	switch (op) {
	case 5:
		t = rq->index == RTB_INDEX_ANY ? rt_table_name_getnext(rq->af, rq->namelen, rq->name)
		    : rt_table_getnext(rq->af, rq->index);
		if (t == nullptr)
			return ENOENT;
		break;
	case 1: case 8:
		error = rt_table_add(rq, &t);
		if (error != 0)
			return error;
		break;
	case 2: case 9:
		t = rt_table_by_request(rq);
		// With bit 0 of chgflags set, a missing table counts as success and *out is left
		// untouched.
		if (t == nullptr)
			return (rq->chgflags & 1) ? 0 : ENOENT;
		if (rq->chgflags & 1) {
			for (int i = 0; i < 4; i++)
				t->rtb_filters[i] = rq->filters[i];
			rtb_update(2, t);
		} else {
			return EOPNOTSUPP;
		}
		break;
	case 3: {
		t = rt_table_by_request(rq);
		if (t == nullptr || (t->rtb_flags & RTBF_DELETED))
			return ENOENT;
		if (rnh *nh = t->rtb_tablenh) {
			// Detach while the table's reference keeps the record; the
			// reference's release then frees it once. The other order
			// freed it and then detached (and freed) it again.
			rnh_table_free(nh);
			rnh_unref(nh);
		}
		error = rt_table_ops[rq->af].op(t, 3, 0, 0);
		// EBUSY from the family still marks the table deleted, and the caller gets that error. The
		// record then lives until the last interface binding goes and rt_table_unref succeeds.
		if (error == 0 || error == EBUSY) {
			lr_rtb_update_default(t, 3, 0);
			t->rtb_flags |= RTBF_DELETED;
			if (error == 0 && t->rtb_refs == 0) {
				rt_table_free(t);
				// The record is gone, so *out must not point to it.
				t = nullptr;
			} else {
				// Listeners hear of the mark as a change; the delete report follows from
				// rt_table_free.
				rtb_update(2, t);
			}
		}
		if (out)
			*out = t;
		return error;
	}
	case 4:
		t = rt_table_by_request(rq);
		if (t == nullptr)
			return (rq->chgflags & 1) ? 0 : ENOENT;
		break;
	case 7:
		t = rt_table_by_request(rq);
		if (t == nullptr || (t->rtb_flags & RTBF_DELETED))
			return ENOENT;
		error = rt_table_ops[rq->af].op(t, 7, 0, 0);
		break;
	default:
		return EOPNOTSUPP;
	}
	if (out)
		*out = t;
	return error;
}

static void
rt_table_if_report(int op, int af, uint32_t iflidx, rtb *t)
{
	if (rt_reports != nullptr && rt_reports->ifrtbreport != nullptr)
		rt_reports->ifrtbreport(op, uint8_t(af), iflidx, t);
}

// Reads and changes which table an interface unit uses for a family. A binding holds one count in
// the table's rtb_refs, and dropping the last count of a table already marked deleted frees it.
int
rt_table_if_request(int op, int af, uint32_t iflidx, uint16_t tindex, uint32_t *idx_out,
    rtb **out)
{
	if (af < 1 || af > AF_MAX_RT)
		return ENOPROTOOPT;
	itable32 *b = rt_table_if[af];
	// Read before the switch, because an add or change puts another table in this place and the
	// old one still has to be released.
	rtb *cur = static_cast<rtb *>(itable32_lookup(b, iflidx));
	auto release = [](rtb *t) {
		if (--t->rtb_refs == 0 && (t->rtb_flags & RTBF_DELETED) &&
		    !(t->rtb_flags & RTBF_DONT_FREE))
			(void)rt_table_unref(t);
	};
	switch (op) {
	case 5: {
		uint32_t i;
		void *v = itable32_getnext(b, &iflidx, &i, ITABLE_WALK_ALL);
		if (v == nullptr)
			return ENOENT;
		if (idx_out)
			*idx_out = i;
		if (out)
			*out = static_cast<rtb *>(v);
		return 0;
	}
	case 3:
		if (cur != nullptr) {
			// Reported and removed before the release, which may free the table.
			rt_table_if_report(3, af, iflidx, nullptr);
			itable32_remove(b, iflidx);
			release(cur);
		}
		break;
	case 1: case 2: {
		rtb *t = rt_table_find(af, tindex);
		if (tindex == RTB_INDEX_ANY || t == nullptr || (t->rtb_flags & RTBF_DELETED))
			return EDESTADDRREQ;
		if (ifl_by_index(iflidx) == nullptr)
			return ENOENT;
		int error = itable32_insert(b, t, iflidx);
		if (error != 0)
			return error;
		// The new count is taken before the old one is dropped. Binding a unit to the table it
		// already uses goes from 1 to 2 and back to 1, without passing 0.
		t->rtb_refs++;
		if (cur != nullptr)
			release(cur);
		cur = t;
		rt_table_if_report(op, af, iflidx, t);
		break;
	}
	case 4:
		if (cur == nullptr)
			return ENOENT;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (idx_out)
		*idx_out = iflidx;
	// After a delete the table may have been freed by release, so null is returned instead.
	if (out)
		*out = op == 3 ? nullptr : cur;
	return 0;
}

} // namespace kernel
