// The class-of-service records in the ifstate queue: one record layout
// serves the twelve types (each uses the fields its type names), a
// snapshot taken at detach describes a deleted object after it is gone,
// and attach, change and detach stamp the requester into the identity.

#include "netrtsock/rtsock_cos_ifstate.h"

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Publishes, updates and withdraws the change-queue records of the CoS store's objects. Each
// object or binding slot holds a pointer to its record, and a null pointer means unpublished:
// attach makes a record only then, while change and detach do nothing then. Binding records carry
// their own copy of interface index, table number, type and slot, because their messages are built
// from the record and not from the store. A detach that needs more than the record holds fills the
// snapshot first and deletes afterwards, since the object's fields are out of reach from the
// record once it is deleted.
bool
rts_cos_ifstate_type(int type)
{
	switch (type) {
	case IFS_TYPE_COS_FABRIC: case IFS_TYPE_COS_POLICY: case IFS_TYPE_COS_RED:
	case IFS_TYPE_COS_REWRT_TABLE: case IFS_TYPE_COS_REWRT_IFLMAP:
	case IFS_TYPE_COS_CLASS_TABLE: case IFS_TYPE_COS_CLASS_IFLMAP:
	case IFS_TYPE_COS_POLICER: case IFS_TYPE_COS_SHAPER: case IFS_TYPE_COS_GLOBAL:
	case IFS_TYPE_COS_FRAGMAP_TABLE: case IFS_TYPE_COS_FRAGMAP_IFLMAP:
		return true;
	default:
		return false;
	}
}

// The mask lives inside the CoS record, so the type is checked before the record is read in that
// layout; a record of another type panics here instead of yielding an address inside a different
// structure.
uint64_t *
rts_cos_get_client_ack_mask(rts_ifstate *record)
{
	if (!rts_cos_ifstate_type(record->ifs_ident.type))
		panic("%s: Unknown cos ifs type %d\n", "rts_cos_get_client_ack_mask",
		    int(record->ifs_ident.type));
	return &rts_cos_rec(record)->ackmask;
}

// The ack mask is the one handle these records offer; a request for another kind gets null, which
// the caller has to expect.
void *
rts_cos_get_handle(rts_ifstate *record, int which)
{
	return which == IFS_HANDLE_ACKMASK ? rts_cos_get_client_ack_mask(record) : nullptr;
}

void
rts_cos_ifstate_free(rts_ifstate *record)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	// The snapshot is a separate allocation that exists only after a detach that took one. It goes
	// first, since its pointer is stored in the record freed next.
	if (rec->del != nullptr)
		free(rec->del, M_IFSTATE);
	free(rec, M_IFSTATE);
}

namespace {

// Does not look whether the owner already has a record, so each caller tests its pointer for null
// first; a second call would queue a second record for the same object. The returned record lets
// the caller fill the fields its type uses.
rts_cos_ifstate *
attach(int type, rts_ifstate **owner)
{
	auto *rec = rts_ifstate_alloc<rts_cos_ifstate>();
	rts_ifstate_ident *ident = nullptr;
	rts_ifstate_new(&rec->ifs, type, owner, &ident, 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
	return rec;
}

// A null record is an object that was never published, and its change is dropped without creating
// one. The stamp is renewed so that the identity names the requester of this change and not that
// of the attach.
void
change(rts_ifstate *record)
{
	if (record == nullptr)
		return;
	rts_ifstate_ident *ident = nullptr;
	rts_ifstate_chg(record, &ident, 0);
	rts_ifstate_stamp_sender(record);
}

// Allocated on first use and reused afterwards, so a record owns at most one snapshot. The
// allocation may sleep, hence a detach that takes a snapshot must run where sleeping is allowed.
// Zeroed memory makes the fields a type does not fill read as 0.
rts_cos_ifstate_snap *
snapshot(rts_ifstate *record)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	if (rec->del == nullptr)
		rec->del = static_cast<rts_cos_ifstate_snap *>(
		    malloc(sizeof(rts_cos_ifstate_snap), M_IFSTATE, M_WAITOK | M_ZERO));
	return rec->del;
}

void
detach(rts_ifstate *record)
{
	if (record == nullptr)
		return;
	rts_ifstate_delete_stamped(record);
}

// The device of a logical interface, for the slots of a snapshot.
void
device_slots(uint32_t ifl_index, rts_cos_ifstate_snap *s)
{
	// When the interface or its device can no longer be found, the slots keep what they hold,
	// which is 0 in a new snapshot.
	const ifl *l = ifl_by_index(ifl_index);
	if (l != nullptr && l->ifl_ifd != nullptr) {
		s->devindex = l->ifl_ifd->ifd_index;
		s->fpc = l->ifl_ifd->ifd_fpc;
		s->pic = l->ifl_ifd->ifd_picslot;
	}
}

// Serves policies bound to a device; those bound to a logical interface are asked through
// is_aggregate_ifl instead.
bool
aggregate_device(const ifd *d)
{
	switch (d->ifd_type) {
	case 29: case 30: case 79: case 104:
		return true;
	default:
		return false;
	}
}

// The type is copied only for tables that have such a member, decided at compile time, so one body
// serves the rewrite, classifier and fragmentation tables. Number and type must be saved before
// detach, because the deletion form of a table takes both from the snapshot.
template <typename T>
void
table_snapshot(T *t)
{
	if (t->ifstate == nullptr)
		return;
	rts_cos_ifstate_snap *s = snapshot(t->ifstate);
	s->number = t->number;
	if constexpr (requires { t->type; })
		s->type = t->type;
	detach(t->ifstate);
}

// Shared by policers and shapers, which have the same structure. The values copied here are what
// the deletion form, info block and trace line show once the object is gone.
void
limiter_snapshot(cos_policer_table *p)
{
	if (p->ifstate == nullptr)
		return;
	rts_cos_ifstate_snap *s = snapshot(p->ifstate);
	s->ifl_index = p->ifl_index;
	s->bandwidth = p->bandwidth;
	s->burst = p->burst;
	device_slots(p->ifl_index, s);
	detach(p->ifstate);
}

// Looks up by index alone and so needs no live interface structure. Null means no CoS data for
// that index or a type outside 0 to COS_CLASS_TYPES - 1; type is signed, so both ends are tested
// before it indexes the array.
cos_binding *
class_slot_index(uint32_t ifl_index, int type)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr && type >= 0 && type < COS_CLASS_TYPES ? &ci->cls[type] : nullptr;
}

// A rewrite binding is chosen by type and slot together, so one interface can hold several for the
// same type. Both indexes are range-checked before the two-dimensional array is touched.
cos_binding *
rewrt_slot_index(uint32_t ifl_index, int type, int slot)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr && type >= 0 && type < COS_CLASS_TYPES && slot >= 0 &&
	        slot < COS_REWRT_SLOTS
	    ? &ci->rewrt[type][slot]
	    : nullptr;
}

cos_binding *
class_slot(const ifl *l, int type)
{
	cos_info *ci = l != nullptr ? rts_cos_get_cosinfo(l->ifl_index) : nullptr;
	return ci != nullptr && type >= 0 && type < COS_CLASS_TYPES ? &ci->cls[type] : nullptr;
}

cos_binding *
rewrt_slot(const ifl *l, int type, int slot)
{
	cos_info *ci = l != nullptr ? rts_cos_get_cosinfo(l->ifl_index) : nullptr;
	return ci != nullptr && type >= 0 && type < COS_CLASS_TYPES && slot >= 0 &&
	        slot < COS_REWRT_SLOTS
	    ? &ci->rewrt[type][slot]
	    : nullptr;
}

// Only the device slots need saving, as the record has held the interface index, number, type and
// slot since attach.
void
binding_snapshot(rts_ifstate *record, uint32_t ifl_index)
{
	device_slots(ifl_index, snapshot(record));
	detach(record);
}

} // namespace

// ----- tables and single objects

void
rts_cos_fabric_ifstate_attach(cos_fabric_table *t)
{
	if (t->ifstate == nullptr)
		(void)attach(IFS_TYPE_COS_FABRIC, &t->ifstate);
}

void
rts_cos_fabric_ifstate_change(cos_fabric_table *t)
{
	change(t->ifstate);
}

void
rts_cos_fabric_ifstate_detach(cos_fabric_table *t)
{
	detach(t->ifstate);
}

void
rts_cos_red_ifstate_attach(cos_red_table *t)
{
	// The profile number is kept in the record itself, which is why the detach below takes no
	// snapshot: the deletion form reads the number from there.
	if (t->ifstate == nullptr)
		attach(IFS_TYPE_COS_RED, &t->ifstate)->number = t->number;
}

void
rts_cos_red_ifstate_change(cos_red_table *t)
{
	change(t->ifstate);
}

void
rts_cos_red_ifstate_detach(cos_red_table *t)
{
	detach(t->ifstate);
}

// Expands to attach, change and detach for one kind of table. Attach copies nothing into the
// record, so the detach goes through table_snapshot to save number and type.
#define COS_TABLE_IFSTATE(stem, T, TYPE)                                            \
	void rts_cos_##stem##_ifstate_attach(T *t)                                  \
	{                                                                          \
		if (t->ifstate == nullptr)                                         \
			(void)attach(TYPE, &t->ifstate);                           \
	}                                                                          \
	void rts_cos_##stem##_ifstate_change(T *t) { change(t->ifstate); }          \
	void rts_cos_##stem##_ifstate_detach(T *t) { table_snapshot(t); }

COS_TABLE_IFSTATE(rewrt_table, cos_rewrt_table, IFS_TYPE_COS_REWRT_TABLE)
COS_TABLE_IFSTATE(class_table, cos_class_table, IFS_TYPE_COS_CLASS_TABLE)
COS_TABLE_IFSTATE(fragmap_table, cos_fragmap_table, IFS_TYPE_COS_FRAGMAP_TABLE)
#undef COS_TABLE_IFSTATE

void
rts_cos_policer_ifstate_attach(cos_policer_table *p)
{
	if (p->ifstate == nullptr)
		attach(IFS_TYPE_COS_POLICER, &p->ifstate)->ifl_index = p->ifl_index;
}

void
rts_cos_policer_ifstate_change(cos_policer_table *p)
{
	change(p->ifstate);
}

void
rts_cos_policer_ifstate_detach(cos_policer_table *p)
{
	limiter_snapshot(p);
}

void
rts_cos_shaper_ifstate_attach(cos_policer_table *s)
{
	if (s->ifstate == nullptr)
		attach(IFS_TYPE_COS_SHAPER, &s->ifstate)->ifl_index = s->ifl_index;
}

void
rts_cos_shaper_ifstate_change(cos_policer_table *s)
{
	change(s->ifstate);
}

void
rts_cos_shaper_ifstate_detach(cos_policer_table *s)
{
	limiter_snapshot(s);
}

void
rts_cos_policy_ifstate_attach(cos_policy_table *p)
{
	if (p->ifstate == nullptr)
		(void)attach(IFS_TYPE_COS_POLICY, &p->ifstate);
}

void
rts_cos_policy_ifstate_change(cos_policy_table *p)
{
	change(p->ifstate);
}

void
rts_cos_policy_ifstate_detach(cos_policy_table *p)
{
	if (p->ifstate == nullptr)
		return;
	rts_cos_ifstate_snap *s = snapshot(p->ifstate);
	// Both indexes are saved as they stand, including -1 for a policy that has no device or no
	// interface.
	s->ifd = p->ifd_index;
	s->ifl = p->ifl_index;
	s->vc = p->vc_index;
	s->cos_flags = p->cos_flags;
	s->policy_id = p->policy_id;
	s->adap_shaper_id = p->adap_shaper_id;
	s->policy_type = p->type;
	// A policy with device 12 and interface -1 takes its slots from device 12. With interface 70
	// the second branch runs, whatever the device index is, and the slots come from the device
	// beneath interface 70.
	if (p->ifd_index != -1 && p->ifl_index == -1) {
		if (const ifd *d = ifd_by_index(uint32_t(p->ifd_index))) {
			s->fpc = d->ifd_fpc;
			s->pic = d->ifd_picslot;
			s->aggregate = aggregate_device(d);
		}
	} else if (p->ifl_index != -1) {
		if (const ifl *l = ifl_by_index(uint32_t(p->ifl_index))) {
			if (l->ifl_ifd != nullptr) {
				s->fpc = l->ifl_ifd->ifd_fpc;
				s->pic = l->ifl_ifd->ifd_picslot;
			}
			s->aggregate = is_aggregate_ifl(l);
		}
	}
	detach(p->ifstate);
}

// ----- bindings

void
rts_cos_class_iflmap_ifstate_attach(const ifl *l, uint16_t number, int type)
{
	cos_binding *b = class_slot(l, type);
	if (b == nullptr || b->ifstate != nullptr)
		return;
	rts_cos_ifstate *rec = attach(IFS_TYPE_COS_CLASS_IFLMAP, &b->ifstate);
	// These copies are all that a later message, info block or trace line knows of the binding, so
	// each field the type uses must be set here.
	rec->ifl_index = l->ifl_index;
	rec->number = number;
	rec->type = uint16_t(type);
}

void
rts_cos_class_iflmap_ifstate_change(const ifl *l, uint16_t number, int type)
{
	cos_binding *b = class_slot(l, type);
	if (b == nullptr || b->ifstate == nullptr)
		return;
	// The new number goes into the record before the change is queued, because the message is
	// built from the record. The type stays, as it selected the slot.
	rts_cos_rec(b->ifstate)->number = number;
	change(b->ifstate);
}

void
rts_cos_class_iflmap_ifstate_detach(const ifl *l, int type)
{
	cos_binding *b = class_slot(l, type);
	if (b != nullptr && b->ifstate != nullptr)
		binding_snapshot(b->ifstate, l->ifl_index);
}

void
rts_cos_rewrt_iflmap_ifstate_attach(const ifl *l, uint16_t number, int type, int slot)
{
	cos_binding *b = rewrt_slot(l, type, slot);
	if (b == nullptr || b->ifstate != nullptr)
		return;
	rts_cos_ifstate *rec = attach(IFS_TYPE_COS_REWRT_IFLMAP, &b->ifstate);
	rec->ifl_index = l->ifl_index;
	rec->number = number;
	rec->type = uint16_t(type);
	rec->slot = uint16_t(slot);
}

void
rts_cos_rewrt_iflmap_ifstate_change(const ifl *l, uint16_t number, int type, int slot)
{
	cos_binding *b = rewrt_slot(l, type, slot);
	if (b == nullptr || b->ifstate == nullptr)
		return;
	rts_cos_rec(b->ifstate)->number = number;
	change(b->ifstate);
}

void
rts_cos_rewrt_iflmap_ifstate_detach(const ifl *l, int type, int slot)
{
	cos_binding *b = rewrt_slot(l, type, slot);
	if (b != nullptr && b->ifstate != nullptr)
		binding_snapshot(b->ifstate, l->ifl_index);
}

void
rts_cos_fragmap_iflmap_ifstate_attach(const ifl *l, uint16_t number)
{
	cos_info *ci = l != nullptr ? rts_cos_get_cosinfo(l->ifl_index) : nullptr;
	if (ci == nullptr || ci->fragmap.ifstate != nullptr)
		return;
	rts_cos_ifstate *rec = attach(IFS_TYPE_COS_FRAGMAP_IFLMAP, &ci->fragmap.ifstate);
	rec->ifl_index = l->ifl_index;
	rec->number = number;
}

void
rts_cos_fragmap_iflmap_ifstate_change(const ifl *l, uint16_t number)
{
	cos_info *ci = l != nullptr ? rts_cos_get_cosinfo(l->ifl_index) : nullptr;
	if (ci == nullptr || ci->fragmap.ifstate == nullptr)
		return;
	rts_cos_rec(ci->fragmap.ifstate)->number = number;
	change(ci->fragmap.ifstate);
}

void
rts_cos_fragmap_iflmap_ifstate_detach(const ifl *l)
{
	cos_info *ci = l != nullptr ? rts_cos_get_cosinfo(l->ifl_index) : nullptr;
	if (ci != nullptr && ci->fragmap.ifstate != nullptr)
		binding_snapshot(ci->fragmap.ifstate, l->ifl_index);
}

// For a class binding slot is ignored, and for a fragmentation binding both type and slot are,
// since an interface has just one. Any other ifs_type falls into that last branch. If the
// interface is gone, device_slots finds nothing and the device fields of a new snapshot stay 0.
void
rts_cos_iflmap_ifstate_detach_index(int ifs_type, uint32_t ifl_index, int type, int slot)
{
	rts_ifstate *record = nullptr;
	if (ifs_type == IFS_TYPE_COS_CLASS_IFLMAP) {
		if (cos_binding *b = class_slot_index(ifl_index, type))
			record = b->ifstate;
	} else if (ifs_type == IFS_TYPE_COS_REWRT_IFLMAP) {
		if (cos_binding *b = rewrt_slot_index(ifl_index, type, slot))
			record = b->ifstate;
	} else if (cos_info *ci = rts_cos_get_cosinfo(ifl_index)) {
		record = ci->fragmap.ifstate;
	}
	if (record != nullptr)
		binding_snapshot(record, ifl_index);
}

// ----- global settings

void
rts_cos_global_ifstate_attach(cos_global_container *g)
{
	if (g == nullptr || g->ifstate != nullptr)
		return;
	// The count is read through fcq below. Returning here leaves the container's pointer null, so
	// a later attach can still publish it once the table exists.
	if (g->fcq == nullptr) {
		kern_log(LOG_ERR, "%s: No fcq table in global container", "rts_cos_global_ifstate_attach");
		return;
	}
	rts_cos_ifstate *rec = attach(IFS_TYPE_COS_GLOBAL, &g->ifstate);
	rec->fcq_count = g->fcq->count;
	rec->plp_copy = g->plp_copy;
	rec->tri_color = g->tri_color;
}

void
rts_cos_global_ifstate_change(cos_global_container *g)
{
	if (g != nullptr)
		change(g->ifstate);
}

void
rts_cos_global_ifstate_detach(cos_global_container *g)
{
	if (g != nullptr)
		detach(g->ifstate);
}

} // namespace kernel
