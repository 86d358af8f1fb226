// The update routines of the twelve class-of-service ifstate types: each
// turns one record into its engine message, from the live object for an
// add or change and from the record's key and snapshot for a delete (the
// object may be gone). 1: the record is dealt with (sent, or dropped
// after a log line); 0: it could not be built or sent and is offered
// again.

#include "ifjournal/ifs_cos_records.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "netpfe/cos/pfe_cos_msg.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Recovers the object that embeds this record as its ifstate member. Callers take null to mean
// that the object is gone, so the result is tested before any field is read.
template <typename T>
T *
live(rts_ifstate *record)
{
	return rts_ifstate_owner<T, T>(record, &T::ifstate);
}

// Device types whose policies cos_policy_pfe_update drops without a message. Policies on a unit
// are tested with is_aggregate_ifl instead, and deletes with the snapshot's aggregate flag, so a
// change to this list has to keep the three in agreement.
bool
is_agg_port(uint16_t type)
{
	return type == 29 || type == 30 || type == 79 || type == 104;
}

// The peer address of a device message: its FPC slot, or FPC × 4 + PIC
// for a PIC peer; 0 without a peer.
uint16_t
address_of(const pfe_peer *peer, uint8_t fpc, uint8_t pic)
{
	if (peer == nullptr)
		return 0;
	// FPC 2, PIC 3 gives 2 * 4 + 3 = 11 for a PIC peer and plain 2 for a peer of another class.
	// Addresses stay distinct only for PIC numbers 0 to 3, as FPC 1 with PIC 4 would give 8, the
	// same as FPC 2 with PIC 0.
	return peer->pfe_class == PFE_PEER_CLASS_PIC ? uint16_t(fpc * 4 + pic) : fpc;
}

// The start of every routine: the action, or a logged invalid operation.
bool
action_of(const char *who, int op, int *action)
{
	*action = rtm_op_to_pfe_cos_action(op);
	// A negative action means the operation has no engine equivalent. Callers then return 1,
	// dropping the record, because offering it again would fail in the same way.
	if (*action < 0) {
		kern_log(LOG_ERR, "%s: invalid operation (%d)\n", who, op);
		return false;
	}
	return true;
}

// Turns the error of a send into the verdict of an update routine, with the sense reversed: error
// 0 becomes 1 (done), and a nonzero error is logged and becomes 0, so the record is offered again.
// Outcomes that should not be retried must return 1 before reaching this point.
int
finish(const char *who, pfe_peer *peer, int op, void *object, int error)
{
	if (error != 0) {
		kern_log(LOG_ERR, "%s:(0x%p,0x%x,0x%p) return %d\n", who, static_cast<void *>(peer),
		    unsigned(op), object, error);
		return 0;
	}
	return 1;
}

// Placement of a binding or limiter: from its interface while it lives,
// from the snapshot once deleted. false: logged and dropped.
struct placement {
	uint16_t devindex;
	uint8_t fpc, pic;
};

// Fills the device index and slot that a message is addressed with. ifl_index is used only for an
// add or change; a delete never looks up the interface, which may already be gone.
bool
place(const char *who, int action, uint32_t ifl_index, const rts_cos_ifstate *rec,
    placement *out)
{
	// Action 1 is the delete. Without a snapshot the placement is all zeros and the result is
	// still true, so the delete goes out with device index 0 and slot 0 instead of being dropped.
	if (action == 1) {
		const rts_cos_ifstate_snap *s = rec->del;
		*out = s != nullptr ? placement{s->devindex, s->fpc, s->pic} : placement{};
		return true;
	}
	const ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s: ifl not found (idx 0x%x)\n", who, ifl_index);
		return false;
	}
	const ifd *d = l->ifl_ifd;
	// The index logged here is the unit's, as there is no device to take one from.
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: ifd not found (idx 0x%x)\n", who, ifl_index);
		return false;
	}
	*out = {d->ifd_index, d->ifd_fpc, d->ifd_picslot};
	return true;
}

// The frame of the routines that send a whole object: the live object
// for an add or change (gone: nothing to send), none for a delete.
template <typename T, typename Send>
int
object_update(const char *who, pfe_peer *peer, int op, void *object, Send send)
{
	// The callable returns 0 or an error, which finish turns into the verdict. An invalid
	// operation and a vanished object both end in 1 without a message.
	auto *record = static_cast<rts_ifstate *>(object);
	int action;
	if (!action_of(who, op, &action))
		return 1;
	const T *t = nullptr;
	// The && keeps live() from being called on a delete, so t stays null there. For an add or
	// change a null t returns here, hence the callable sees null exactly when the action is 1 and
	// must handle that case.
	if (action != 1 && (t = live<T>(record)) == nullptr)
		return 1;
	return finish(who, peer, op, object, send(action, t));
}

// A table's key: on a delete the snapshot's, none without one.
struct table_key {
	uint16_t number, type;
};

// Callers evaluate this as an argument for every operation, before the action is known, so it has
// to cope with a record that has no snapshot. It then gives number 0 and type 0, and the key is
// used only if the operation proves to be a delete.
table_key
deleted_key(void *object)
{
	const rts_cos_ifstate_snap *s = rts_cos_rec(static_cast<rts_ifstate *>(object))->del;
	return s != nullptr ? table_key{s->number, s->type} : table_key{};
}

// A table is sent whole, or by its key alone once deleted.
template <typename T, typename Send>
int
table_update(const char *who, pfe_peer *peer, int op, void *object, table_key gone, Send send)
{
	return object_update<T>(who, peer, op, object, [&](int action, const T *t) {
		// A null object means a delete: the key saved by the caller goes out with a count of 0 and
		// empty entries. The empty value takes its type from the entries member, so the same
		// callable serves both paths.
		if (t == nullptr)
			return send(gone, action, 0u, decltype(t->entries){});
		table_key key = {t->number, 0};
		// Tables without a type member are detected at compile time and keep type 0. The test
		// works because t depends on the template parameter T; written for a fixed type, a missing
		// member would be a compile error.
		if constexpr (requires { t->type; })
			key.type = t->type;
		return send(key, action, t->count, t->entries);
	});
}

// Bindings to a unit: sent with the unit's placement, while the record
// is attached or once deleted.
template <typename Send>
int
binding_update(const char *who, pfe_peer *peer, int op, void *object, Send send)
{
	// The binding's own key (unit, number, type, slot) is read from the record for every action.
	// Only the device index and slot come from place(), and so from the snapshot on a delete.
	auto *record = static_cast<rts_ifstate *>(object);
	rts_cos_ifstate *rec = rts_cos_rec(record);
	int action;
	if (!action_of(who, op, &action))
		return 1;
	// An add or change whose record is no longer attached is dropped as done. A delete skips this
	// test, since detachment is expected there.
	if (action != 1 && record->rts_ifs_ptr == nullptr)
		return 1;
	placement pl;
	if (!place(who, action, rec->ifl_index, rec, &pl))
		return 1;
	return finish(who, peer, op, object,
	    send(action, *rec, pl.devindex, address_of(peer, pl.fpc, pl.pic)));
}

} // namespace

int
cos_fabric_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return object_update<cos_fabric_table>("cos_fabric_pfe_update", peer, op, object,
	    [&](int action, const cos_fabric_table *t) {
		    // The object found only decides between table and delete. The count and entries are
		    // read from the global cos_fab_table, not through t.
		    return t != nullptr ? cos_msg_fabric_table_update(action, cos_fab_table.count,
		                              cos_fab_table.entries, peer)
		                        : cos_msg_fabric_table_update(action, 0, nullptr, peer);
	    });
}

int
cos_class_table_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return table_update<cos_class_table>("cos_class_table_pfe_update", peer, op, object,
	    deleted_key(object), [&](table_key k, int action, uint32_t n, const cos_class_entry *e) {
		    // Class tables are identified by number and type together, so both parts of the key
		    // are passed on, for deletes as well.
		    return cos_msg_class_table_update(k.number, k.type, action, n, e, peer);
	    });
}

int
cos_rewrt_table_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return table_update<cos_rewrt_table>("cos_rewrt_table_pfe_update", peer, op, object,
	    deleted_key(object), [&](table_key k, int action, uint32_t n, const cos_rewrt_entry *e) {
		    return cos_msg_rewrite_table(k.number, k.type, action, n, e, peer);
	    });
}

int
cos_fragmap_table_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return table_update<cos_fragmap_table>("cos_fragmap_table_pfe_update", peer, op, object,
	    deleted_key(object), [&](table_key k, int action, uint32_t n, const cos_fragmap_entry *e) {
		    // Only the number identifies a fragmentation map here; the key's type is not used.
		    return cos_msg_fragmap_table_update(k.number, action, n, e, peer);
	    });
}

int
cos_red_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	// A drop profile's number stays on the record itself.
	table_key gone = {rts_cos_rec(static_cast<rts_ifstate *>(object))->number, 0};
	return table_update<cos_red_table>("cos_red_pfe_update", peer, op, object, gone,
	    [&](table_key k, int action, uint32_t n, const cos_red_entry *e) {
		    return cos_msg_red_drop_def(k.number, action, n, e, peer);
	    });
}

int
cos_class_iflmap_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return binding_update("cos_class_iflmap_pfe_update", peer, op, object,
	    [&](int action, const rts_cos_ifstate &rec, uint16_t devindex, uint16_t addr) {
		    // The fixed type has its own message and must be handled before the parameter lookup,
		    // which uses the type as an array index.
		    if (rec.type == COS_CLASS_FIXED)
			    return cos_msg_fixed_class(rec.ifl_index, devindex, addr, rec.number, action,
			        peer);
		    // The parameter stays 0 on a delete, when the unit has no class-of-service
		    // information, and when the type is outside the cls array. The message is sent in each
		    // of these cases.
		    uint16_t value = 0;
		    if (action != 1)
			    if (cos_info *ci = rts_cos_get_cosinfo(rec.ifl_index))
				    value = rec.type < COS_CLASS_TYPES ? ci->cls[rec.type].param : 0;
		    return cos_msg_class_to_ifl(rec.ifl_index, devindex, addr, rec.type, value,
		        rec.number, action, peer);
	    });
}

int
cos_rewrt_iflmap_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return binding_update("cos_rewrt_iflmap_pfe_update", peer, op, object,
	    [&](int action, const rts_cos_ifstate &rec, uint16_t devindex, uint16_t addr) {
		    // As for classifiers, 0 stands in when there is no parameter to read. Type and slot
		    // are both checked, because they index the two dimensions of rewrt.
		    uint16_t value = 0;
		    if (action != 1)
			    if (cos_info *ci = rts_cos_get_cosinfo(rec.ifl_index))
				    if (rec.type < COS_CLASS_TYPES && rec.slot < COS_REWRT_SLOTS)
					    value = ci->rewrt[rec.type][rec.slot].param;
		    return cos_msg_rewrite_table_assign(rec.ifl_index, devindex, addr, rec.type,
		        rec.slot, value, rec.number, action, peer);
	    });
}

int
cos_fragmap_iflmap_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return binding_update("cos_fragmap_iflmap_pfe_update", peer, op, object,
	    [&](int action, const rts_cos_ifstate &rec, uint16_t devindex, uint16_t addr) {
		    return cos_msg_fragmap_to_ifl(rec.ifl_index, devindex, addr, rec.number, action,
		        peer);
	    });
}

namespace {

// Common body of the policer and shaper routines. Both kinds live in a cos_policer_table, and the
// policer flag selects nothing but the message sent at the end.
int
limiter_update(const char *who, bool policer, pfe_peer *peer, int op, void *object)
{
	auto *record = static_cast<rts_ifstate *>(object);
	rts_cos_ifstate *rec = rts_cos_rec(record);
	int action;
	if (!action_of(who, op, &action))
		return 1;
	uint32_t ifl_index, bw, burst;
	if (action == 1) {
		const rts_cos_ifstate_snap none = {};
		// A delete without a snapshot falls back to a zeroed one, giving unit 0, bandwidth 0 and
		// burst 0. The fallback exists only inside this block, so the values are copied out before
		// it ends.
		const rts_cos_ifstate_snap *s = rec->del != nullptr ? rec->del : &none;
		ifl_index = s->ifl_index;
		bw = s->bandwidth;
		burst = s->burst;
	} else {
		cos_policer_table *p = live<cos_policer_table>(record);
		if (p == nullptr)
			return 1;
		ifl_index = p->ifl_index;
		bw = p->bandwidth;
		burst = p->burst;
	}
	placement pl;
	// The unit index is the one chosen above, from the object or the snapshot, and not the
	// record's own field as in binding_update.
	if (!place(who, action, ifl_index, rec, &pl))
		return 1;
	uint16_t addr = address_of(peer, pl.fpc, pl.pic);
	int error = policer ? cos_msg_policer_to_ifl(ifl_index, pl.devindex, addr, action, bw, burst,
	                          peer)
	                    : cos_msg_shaper_to_ifl(ifl_index, pl.devindex, addr, action, bw, burst,
	                          peer);
	return finish(who, peer, op, object, error);
}

} // namespace

int
cos_policer_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return limiter_update("cos_policer_pfe_update", true, peer, op, object);
}

int
cos_shaper_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return limiter_update("cos_shaper_pfe_update", false, peer, op, object);
}

int
cos_global_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	return object_update<cos_global_container>("cos_global_pfe_update", peer, op, object,
	    [&](int action, const cos_global_container *g) {
		    // On a delete g is null and is handed on as it is, the action telling the message
		    // builder which case it has.
		    return cos_msg_global_update(action, g, peer);
	    });
}

int
cos_policy_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	const char *who = "cos_policy_pfe_update";
	auto *record = static_cast<rts_ifstate *>(object);
	rts_cos_ifstate *rec = rts_cos_rec(record);
	int action;
	if (!action_of(who, op, &action))
		return 1;
	// Zeroed first, because a delete sets only the identifying fields, the type and the flags. Its
	// rates, counts, queues and shapers go out as zero.
	cos_policy_args a = {};
	uint16_t addr = 0;
	// Marks an index that is not set, on the device and the unit alike.
	constexpr uint32_t NONE = 0xffffffffu;
	if (action == 1) {
		const rts_cos_ifstate_snap *s = rec->del;
		// An aggregate's policy was not sent when added, so its delete is not sent either. Unlike
		// the table and limiter deletes, a missing snapshot also ends here instead of producing a
		// message with zeros.
		if (s == nullptr || s->aggregate)
			return 1;
		a.ifdidx = uint32_t(s->ifd);
		a.iflidx = uint32_t(s->ifl);
		a.vcidx = uint32_t(s->vc);
		a.policy_id = s->policy_id;
		a.isfabric = s->policy_type;
		a.policy_value = s->cos_flags;
		addr = address_of(peer, s->fpc, s->pic);
	} else {
		cos_policy_table *p = live<cos_policy_table>(record);
		if (p == nullptr)
			return 1;
		a.ifdidx = uint32_t(p->ifd_index);
		a.iflidx = uint32_t(p->ifl_index);
		// Three cases: a device alone takes its address from that device; a unit, with or without
		// a device index, takes it from the unit's device; with neither set, the address stays 0
		// and the policy is still sent.
		if (a.ifdidx != NONE && a.iflidx == NONE) {
			const ifd *d = ifd_by_index(a.ifdidx);
			if (d == nullptr) {
				kern_log(LOG_ERR, "%s: ifd not found (idx 0x%x)\n", who, a.ifdidx);
				return 1;
			}
			if (is_agg_port(d->ifd_type))
				return 1;
			addr = address_of(peer, d->ifd_fpc, d->ifd_picslot);
		} else if (a.iflidx != NONE) {
			const ifl *l = ifl_by_index(a.iflidx);
			if (l == nullptr) {
				kern_log(LOG_ERR, "%s: ifl not found (idx 0x%x)\n", who, a.iflidx);
				return 1;
			}
			if (is_aggregate_ifl(l))
				return 1;
			// A unit without a device keeps address 0 and its policy is sent, whereas place()
			// drops bindings and limiters in that situation.
			if (l->ifl_ifd != nullptr)
				addr = address_of(peer, l->ifl_ifd->ifd_fpc, l->ifl_ifd->ifd_picslot);
		}
		a.vcidx = uint32_t(p->vc_index);
		a.policy_id = p->policy_id;
		a.isfabric = p->type;
		a.srvc = p->srvc;
		a.srvc_inst = p->srvc_instance;
		a.guaranteed_rate = p->guaranteed_rate;
		a.delay_buffer_rate = p->delay_buffer_rate;
		a.delay_buffer_time = p->delay_buffer_time;
		a.rem_shaping_rate = p->rem_shaping_rate;
		a.rem_guaranteed_rate = p->rem_guaranteed_rate;
		a.rem_delay_buffer_rate = p->rem_delay_buffer_rate;
		a.rem_sh_type = p->rem_sh_type;
		a.rem_dbr_type = p->rem_dbr_type;
		a.exc_bw_type = p->exc_bw_type;
		a.exc_bw_rate = p->exc_bw_rate;
		// These counts describe the queues and shapers assigned below, so the four have to come
		// from the same object.
		a.num_entries = p->num_queues;
		a.num_adap_shapers = p->num_adap_shapers;
		// The shaping rate: the rate, then the word
		// after it holds the value and, above it, the rate type.
		a.shaping_rate = p->shaping_rate;
		// With rate2 = 0x0000000200000064 the value is 0x64 (100) and the type is 2. Bits 40 to 63
		// are discarded by the cast to eight bits.
		a.shaping_value = uint32_t(p->rate2);
		a.shaping_type = uint8_t(p->rate2 >> 32);
		a.policy_value = p->cos_flags;
		a.queues = p->queues;
		a.shapers = p->shapers;
		a.trailer_type = p->kind;
		a.trailer_value = p->kind_value;
	}
	return finish(who, peer, op, object, cos_msg_sched_policy_def(a, addr, action, peer));
}

} // namespace kernel
