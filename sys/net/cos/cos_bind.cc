// Per-logical-interface CoS records and the classifier, rewrite and
// fragmentation-map bindings they hold. A record exists while anything is
// bound to its interface and is freed with its last binding.

#include "net/cos/cos_store.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one record per logical interface in rts_cos_ifl_table, keyed by interface index, and
// stores in it the table numbers bound to that interface. A map call wants an empty slot and makes
// the record if needed, a change call wants a filled slot, and a remove call empties the slot and
// may free the record through rts_cos_release_if_empty. Number 0 marks an empty slot except for
// the fixed classifier, whose mark is COS_FIXED_UNBOUND. The getnext calls step through the slots
// of one record and then go on to the following records.
cos_info *
rts_cos_malloc_cosinfo(uint32_t ifl_index)
{
	auto *ci = static_cast<cos_info *>(malloc(sizeof(cos_info), M_COS, M_WAITOK | M_ZERO));
	if (ci == nullptr)
		return nullptr;
	ci->ifl_index = ifl_index;
	// Zeroing already marks the other slots empty. Without this line a new record would read as
	// bound to fixed classifier 0 and would not be released as empty.
	ci->cls[COS_CLASS_FIXED].number = COS_FIXED_UNBOUND;
	return ci;
}

cos_info *
rts_cos_get_cosinfo(uint32_t ifl_index)
{
	return static_cast<cos_info *>(itable32_lookup(rts_cos_ifl_table, ifl_index));
}

// The walk gets the address of the local copy, so the caller's index stays as it was. The index
// need not have a record of its own.
cos_info *
rts_cos_getnext_cosinfo(uint32_t ifl_index)
{
	return static_cast<cos_info *>(
	    itable32_getnext(rts_cos_ifl_table, &ifl_index, nullptr, ITABLE_WALK_ALL));
}

// Frees nothing: 0 means the record holds no binding, 1 that it is still in use. A new kind of
// binding in cos_info needs a test here, or its record is freed while it is bound.
int
rts_cos_nuke_empty_cosinfo(cos_info *ci)
{
	if (ci->cls[COS_CLASS_FIXED].number != COS_FIXED_UNBOUND)
		return 1;
	for (int t = 0; t < COS_CLASS_TYPES; t++) {
		// The fixed classifier was compared with its own mark above; its rewrite slots are still
		// checked below like those of the other types.
		if (t != COS_CLASS_FIXED && ci->cls[t].number != 0)
			return 1;
		for (int s = 0; s < COS_REWRT_SLOTS; s++)
			if (ci->rewrt[t][s].number != 0)
				return 1;
	}
	if (ci->fragmap.number != 0 || ci->policy != nullptr || ci->input_policy != nullptr)
		return 1;
	for (int v = 1; v < COS_VC_SLOTS; v++)
		if (ci->vc[v] != nullptr)
			return 1;
	return ci->policer != nullptr || ci->shaper != nullptr;
}

// Call this last, after emptying the slot: ci may be freed here, so the caller must not touch it
// afterwards. Null is accepted.
void
rts_cos_release_if_empty(cos_info *ci)
{
	if (ci == nullptr || rts_cos_nuke_empty_cosinfo(ci))
		return;
	// Leaves the table before the memory goes, so that no lookup can return a freed record.
	itable32_remove(rts_cos_ifl_table, ci->ifl_index);
	free(ci, M_COS);
}

namespace {

// The interface's record, made and entered when missing.
int
cosinfo_of(uint32_t ifl_index, cos_info **out)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	if (ci == nullptr) {
		ci = rts_cos_malloc_cosinfo(ifl_index);
		if (ci == nullptr)
			return ENOMEM;
		// A record the table did not take belongs to nobody and is freed here; the caller sees
		// ENOMEM whatever the insert's own error was.
		if (itable32_insert(rts_cos_ifl_table, ci, ifl_index) != 0) {
			free(ci, M_COS);
			return ENOMEM;
		}
	}
	*out = ci;
	return 0;
}

// Indexes without a range check, so callers test valid_class_type first.
bool
class_slot_empty(const cos_info *ci, int type)
{
	return ci->cls[type].number == (type == COS_CLASS_FIXED ? COS_FIXED_UNBOUND : 0);
}

bool
valid_class_type(int type)
{
	return type >= 0 && type < COS_CLASS_TYPES;
}

bool
valid_rewrt(int type, int slot)
{
	return valid_class_type(type) && slot >= 0 && slot < COS_REWRT_SLOTS;
}

} // namespace

// Classifier bindings. Message: table type at 34, parameter at 36.
int
rts_cos_class_map_ifl(const ifl *l, uint16_t number, const cos_msg &m)
{
	int type = m.u16(34);
	if (l == nullptr || !valid_class_type(type))
		return EINVAL;
	// A fixed classifier's number names no class table and is taken as given.
	if (type != COS_CLASS_FIXED && rts_cos_get_class_table(number) == nullptr)
		return EINVAL;
	// The slot is tested before cosinfo_of runs, so a refused binding does not leave a new empty
	// record behind. Once the record is there, no later step can fail.
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	if (ci != nullptr && !class_slot_empty(ci, type))
		return EEXIST;
	if (int error = cosinfo_of(l->ifl_index, &ci))
		return error;
	ci->cls[type].number = number;
	ci->cls[type].param = m.u16(36);
	return 0;
}

int
rts_cos_class_change_map(const ifl *l, uint16_t number, const cos_msg &m)
{
	int type = m.u16(34);
	if (l == nullptr || !valid_class_type(type))
		return EINVAL;
	if (type != COS_CLASS_FIXED && rts_cos_get_class_table(number) == nullptr)
		return EINVAL;
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	if (ci == nullptr || class_slot_empty(ci, type))
		return ENOENT;
	ci->cls[type].number = number;
	ci->cls[type].param = m.u16(36);
	return 0;
}

// An empty fixed slot in an existing record gives COS_FIXED_UNBOUND, not 0, while a missing record
// or a bad type gives 0. To ask whether something is bound, use rts_cos_class_map_chk.
uint16_t
rts_cos_class_get_map(uint32_t ifl_index, int type)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr && valid_class_type(type) ? ci->cls[type].number : 0;
}

int
rts_cos_class_map_chk(uint32_t ifl_index, int type)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci == nullptr || !valid_class_type(type) || class_slot_empty(ci, type) ? ENOENT
	                                                                               : 0;
}

// An absent binding is a panic, not an error, so callers must know beforehand that the binding
// exists.
void
rts_cos_class_remove_map(uint32_t ifl_index, int type)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	if (ci == nullptr)
		panic("rts_cos_class_remove_map: cos_info not found\n");
	if (!valid_class_type(type) || class_slot_empty(ci, type))
		panic("rts_cos_class_remove_map: invalid table id\n");
	ci->cls[type].number = type == COS_CLASS_FIXED ? COS_FIXED_UNBOUND : 0;
	ci->cls[type].param = 0;
	rts_cos_release_if_empty(ci);
}

// On entry *type is the type last returned, or -1 to start with type 0. With types 0 and 1 bound
// on one interface, -1 yields 0, then 0 yields 1, and 1 moves on to a later record. At the end
// *type becomes 0 and *out_ifl is not written.
uint16_t
rts_cos_class_getnext_map(uint32_t ifl_index, uint32_t *out_ifl, int *type)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	int from = *type + 1;
	// Without a record for the given index the old type means nothing, so the next record is read
	// from type 0.
	if (ci == nullptr) {
		ci = rts_cos_getnext_cosinfo(ifl_index);
		from = 0;
	}
	for (; ci != nullptr; ci = rts_cos_getnext_cosinfo(ci->ifl_index), from = 0) {
		for (int t = from < 0 ? 0 : from; t < COS_CLASS_TYPES; t++) {
			if (!class_slot_empty(ci, t)) {
				*out_ifl = ci->ifl_index;
				*type = t;
				return ci->cls[t].number;
			}
		}
	}
	*type = 0;
	return 0;
}

// Rewrite bindings. Message: number 32, type 34, slot 36, parameter 38.
namespace {

// The checks shared by map and change. *type and *slot are written even when EINVAL is returned.
int
rewrt_args(const ifl *l, const cos_msg &m, int *type, int *slot)
{
	*type = m.u16(34);
	*slot = m.u16(36);
	if (l == nullptr || !valid_rewrt(*type, *slot))
		return EINVAL;
	if (rts_cos_get_rewrt_table(m.u16(32)) == nullptr)
		return EINVAL;
	return 0;
}

} // namespace

int
rts_cos_rewrt_map_ifl(const ifl *l, const cos_msg &m)
{
	int type, slot;
	if (int error = rewrt_args(l, m, &type, &slot))
		return error;
	// As with classifiers, EEXIST is decided before a record can be created.
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	if (ci != nullptr && ci->rewrt[type][slot].number != 0)
		return EEXIST;
	if (int error = cosinfo_of(l->ifl_index, &ci))
		return error;
	ci->rewrt[type][slot].number = m.u16(32);
	ci->rewrt[type][slot].param = m.u16(38);
	return 0;
}

int
rts_cos_rewrt_change_map(const ifl *l, const cos_msg &m)
{
	int type, slot;
	if (int error = rewrt_args(l, m, &type, &slot))
		return error;
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	if (ci == nullptr || ci->rewrt[type][slot].number == 0)
		return ENOENT;
	ci->rewrt[type][slot].number = m.u16(32);
	ci->rewrt[type][slot].param = m.u16(38);
	return 0;
}

uint16_t
rts_cos_rewrt_get_map(uint32_t ifl_index, int type, int slot)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr && valid_rewrt(type, slot) ? ci->rewrt[type][slot].number : 0;
}

// Can rest on the plain number because 0 marks an empty slot for every rewrite type, the fixed one
// included.
int
rts_cos_rewrt_map_chk(uint32_t ifl_index, int type, int slot)
{
	return rts_cos_rewrt_get_map(ifl_index, type, slot) != 0 ? 0 : ENOENT;
}

void
rts_cos_rewrt_remove_map(uint32_t ifl_index, int type, int slot)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	if (ci == nullptr || !valid_rewrt(type, slot) || ci->rewrt[type][slot].number == 0)
		panic("rts_cos_rewrt_remove_map: cos_info not found\n");
	ci->rewrt[type][slot].number = 0;
	ci->rewrt[type][slot].param = 0;
	rts_cos_release_if_empty(ci);
}

uint16_t
rts_cos_rewrt_getnext_map(uint32_t ifl_index, uint32_t *out_ifl, int *type, int *slot)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	// Position after (type, slot) in type-then-slot order.
	int pos = *type * COS_REWRT_SLOTS + *slot + 1;
	if (ci == nullptr) {
		ci = rts_cos_getnext_cosinfo(ifl_index);
		pos = 0;
	}
	for (; ci != nullptr; ci = rts_cos_getnext_cosinfo(ci->ifl_index), pos = 0) {
		for (int i = pos < 0 ? 0 : pos; i < COS_CLASS_TYPES * COS_REWRT_SLOTS; i++) {
			// Undoes the flattening: if COS_REWRT_SLOTS were 2, the place after type 1, slot 0
			// would be 1 * 2 + 0 + 1 = 3, which is type 1, slot 1. Passing type 0 with slot -1
			// starts at position 0.
			int t = i / COS_REWRT_SLOTS, s = i % COS_REWRT_SLOTS;
			if (ci->rewrt[t][s].number != 0) {
				*out_ifl = ci->ifl_index;
				*type = t;
				*slot = s;
				return ci->rewrt[t][s].number;
			}
		}
	}
	*type = 0;
	*slot = 0;
	return 0;
}

// Fragmentation-map bindings, one per interface.
int
rts_cos_fragmap_ifl(const ifl *l, uint16_t number, const cos_msg &)
{
	if (l == nullptr || rts_cos_get_fragmap_table(number) == nullptr)
		return EINVAL;
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	if (ci != nullptr && ci->fragmap.number != 0)
		return EEXIST;
	if (int error = cosinfo_of(l->ifl_index, &ci))
		return error;
	ci->fragmap.number = number;
	return 0;
}

int
rts_cos_fragmap_change_ifl(const ifl *l, uint16_t number, const cos_msg &)
{
	if (l == nullptr || rts_cos_get_fragmap_table(number) == nullptr)
		return EINVAL;
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	if (ci == nullptr || ci->fragmap.number == 0)
		return ENOENT;
	ci->fragmap.number = number;
	return 0;
}

uint16_t
rts_cos_fragmap_get_map_ifl(uint32_t ifl_index)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr ? ci->fragmap.number : 0;
}

int
rts_cos_fragmap_chk(uint32_t ifl_index)
{
	return rts_cos_fragmap_get_map_ifl(ifl_index) != 0 ? 0 : ENOENT;
}

// Like the other removals, panics when nothing is bound; rts_cos_fragmap_chk is the question to
// ask first.
void
rts_cos_fragmap_remove(uint32_t ifl_index)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	if (ci == nullptr)
		panic("rts_cos_fragmap_remove_map: cos_info not found\n");
	if (ci->fragmap.number == 0)
		panic("rts_cos_fragmap_remove_map: invalid table id\n");
	ci->fragmap.number = 0;
	rts_cos_release_if_empty(ci);
}

uint16_t
rts_cos_fragmap_getnext_map_ifl(uint32_t ifl_index, uint32_t *out_ifl)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	if (ci == nullptr || ci->fragmap.number == 0)
		ci = rts_cos_getnext_cosinfo(ifl_index);
	for (; ci != nullptr; ci = rts_cos_getnext_cosinfo(ci->ifl_index)) {
		if (ci->fragmap.number != 0) {
			*out_ifl = ci->ifl_index;
			return ci->fragmap.number;
		}
	}
	return 0;
}

} // namespace kernel
