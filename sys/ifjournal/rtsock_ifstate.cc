// The ifstate queue itself: linking records, enqueueing an operation for the
// open clients, references and release, and the owner's add, change and
// delete calls.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one linked queue of records through which owners tell clients of adds, changes and
// deletes; a pending operation is the client's bit in the record's add, chg or del mask. A new
// operation takes a queued record out of its place, links it again and marks the bits, then wakes
// interested clients that had no cursor. Bits already pending survive the move, so a record stands
// in the queue once however often it changes. It is freed when it has no owner, references,
// counted children or delete bits left, so a caller without a hold must not use it after a
// release.
MALLOC_DEFINE(M_IFSTATE, "ifstate", "ifstate records and clients");

constinit rts_ifstate *rts_ifstate_head = nullptr;
// Address of the link the next append writes: the head itself while the queue is empty, otherwise
// the last record's next. Appending therefore needs no empty case.
constinit rts_ifstate **rts_ifstate_tail = &rts_ifstate_head;
// While this is above zero, unlinking a record also repairs the clients' walk pointers.
constinit int rts_ifstate_walk_inprogress = 0;
constinit rts_ifs_stats_t rts_ifs_stats = {};
constinit rts_ifsds_stats_t rts_ifsds_stats = {};

const rts_ifstate_methods *
rts_ifstate_type_methods(int type)
{
	// Null before the registry exists, for a number out of range and for an unregistered type;
	// callers take null as having no methods.
	if (rts_ifstate_registry == nullptr || type < 0 || type >= ifstate_num_types)
		return nullptr;
	return rts_ifstate_registry[type].methods;
}

// Finds an optional part of a record through its type's get_handle. Null means the type has no
// such part, so the three wrappers below can return null too.
static void *
handle(rts_ifstate *record, int which)
{
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	return m != nullptr && m->get_handle != nullptr ? m->get_handle(record, which) : nullptr;
}

uint64_t *
rts_ifstate_ack_mask(rts_ifstate *record)
{
	return static_cast<uint64_t *>(handle(record, IFS_HANDLE_ACKMASK));
}

rts_ifstate_chgflags *
rts_ifstate_chgflags_of(rts_ifstate *record)
{
	return static_cast<rts_ifstate_chgflags *>(handle(record, IFS_HANDLE_CHGFLAGS));
}

rts_ifstate_substruct_list *
rts_ifstate_substructs(rts_ifstate *record)
{
	return static_cast<rts_ifstate_substruct_list *>(handle(record, IFS_HANDLE_SUBSTRUCT));
}

static bool
counted(const rts_ifstate *record)
{
	// Commit markers and proposals are left out of the queue statistics.
	uint8_t t = record->ifs_ident.type;
	return t != IFS_TYPE_COMMIT && t != IFS_TYPE_COMMIT_PROPOSAL;
}

static void
count(rts_ifstate *record, int delta)
{
	if (!counted(record))
		return;
	int t = record->ifs_ident.type;
	// The owner pointer picks the counter at the moment of the call, so it must not change while
	// the record is linked. A delete therefore dequeues first, detaches next and enqueues last:
	// owned goes down by one, orphan up by one.
	if (record->rts_ifs_ptr != nullptr) {
		rts_ifs_stats.queued_owned += delta;
		if (rts_ifs_stats.per_type_owned != nullptr && t < ifstate_num_types)
			rts_ifs_stats.per_type_owned[t] += delta;
	} else {
		rts_ifs_stats.queued_orphan += delta;
		if (delta > 0)
			rts_ifs_stats.orphaned++;
		if (rts_ifs_stats.per_type_orphan != nullptr && t < ifstate_num_types)
			rts_ifs_stats.per_type_orphan[t] += delta;
	}
}

// Unlinks a record. Walks whose next record this is move on, and so does
// the backup's acknowledgement pointer.
static void
delink(rts_ifstate *record)
{
	if (rts_ifs_dump_in_progress)
		kern_log(LOG_DEBUG, "IFS_DELINK:ifs=%p, prev=%p, next=%p\n", record,
		    record->rts_ifs_prev, record->next);
	// Pointers to this record are moved on before the unlink, while record->next still names its
	// successor.
	if (rts_ifstate_walk_inprogress > 0)
		for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
			if (c->rts_ifcl_walk_next == record)
				c->rts_ifcl_walk_next = record->next;
	rts_advance_slave_ack_ptr(record);
	if (record->next != nullptr)
		record->next->rts_ifs_prev = record->rts_ifs_prev;
	else
		rts_ifstate_tail = record->rts_ifs_prev;
	*record->rts_ifs_prev = record->next;
	record->next = nullptr;
	// A null back pointer is the mark of a record out of the queue: dequeue and release test it,
	// and enqueue asserts it.
	record->rts_ifs_prev = nullptr;
	count(record, -1);
}

void
rts_ifstate_ref(rts_ifstate *record)
{
	// One more reference would wrap a 16-bit count to 0, and the record could be freed while still
	// held.
	kassert(record->rts_ifs_refcnt != 0xffff);
	record->rts_ifs_refcnt++;
}

void
rts_ifstate_increment_client_refcount(rts_ifstate *record)
{
	rts_ifstate_ref(record);
}

void
rts_ifstate_decrement_client_refcount(rts_ifstate *record)
{
	rts_ifstate_unref(record);
}

void
rts_ifstate_ack_notify(rts_ifstate *record)
{
	// Only a record that carries an acknowledgement entry is reported, and only once a hook is
	// installed.
	if (record->ifs_ident.ack_offset != 0 && rts_ifstate_ack_notify_hook != nullptr)
		rts_ifstate_ack_notify_hook(record);
}

void
rts_ifstate_unref(rts_ifstate *record)
{
	if (record->rts_ifs_refcnt == 0)
		panic("ifstate client refcount is zero");
	record->rts_ifs_refcnt--;
	// Releasing can call out to code that drops another reference to this same record. The inner
	// call then only lowers the count; the outer one reads the count again before it decides to
	// free.
	if (record->ifs_ident.flags & RTS_IFS_FLAG_RELEASING) {
		// A release re-entering on the same record: leave it for later.
		kern_log(LOG_DEBUG, "%s Loop detected on ifstate %p\n", __func__, record);
		return;
	}
	record->ifs_ident.flags |= RTS_IFS_FLAG_RELEASING;
	// The flag is cleared only when the record survived; after a true result its memory is gone.
	if (!rts_ifstate_try_release(record))
		record->ifs_ident.flags &= ~RTS_IFS_FLAG_RELEASING;
}

// Drops the count a deleted child holds on its parent from its delete until its free. The parent
// may be freed here, if the child was all that kept it.
void
rts_ifstate_unref_child(rts_ifstate *record)
{
	if (record->rts_ifs_childcnt == 0)
		panic("ifstate child refcount is zero");
	record->rts_ifs_childcnt--;
	rts_ifstate_try_release(record);
}

static bool
anything_pending(const rts_ifstate *record)
{
	// Bits of the add mask outside RTS_IFS_CLIENT_BITS belong to no client and do not count as
	// pending.
	const rts_ifsops &o = record->rts_ifs_ops;
	return ((o.add & RTS_IFS_CLIENT_BITS) | o.chg | o.del) != 0;
}

// The one free of a record, once the queue has let go of it: its cookie
// goes with it, so a late acknowledgement naming it finds nothing.
static void
free_record(rts_ifstate *record)
{
	rts_ifstate_cookie_forget(record);
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	if (m != nullptr && m->ifstate_free != nullptr)
		m->ifstate_free(record);
	else
		free(record, M_IFSTATE);
}

// Frees the record if nothing holds it any more and returns true; the caller must not touch it
// then. Even when the record stays, a zero reference count sends the acknowledgement notice, and
// if no operation is pending either, its substructures are released.
bool
rts_ifstate_try_release(rts_ifstate *record)
{
	if (record->rts_ifs_refcnt == 0)
		rts_ifstate_ack_notify(record);
	if (record->rts_ifs_refcnt == 0 && !anything_pending(record))
		rts_ifstate_substruct_release(record, record->rts_ifs_ptr == nullptr ||
		    (record->ifs_ident.flags & RTS_IFS_FLAG_DELETED));
	// These are read after the calls above, which may have changed them. Only delete bits hold the
	// record here; leftover add or change bits do not.
	if (record->rts_ifs_ptr != nullptr || record->rts_ifs_refcnt != 0 ||
	    record->rts_ifs_childcnt != 0 || record->rts_ifs_ops.del != 0)
		return false;
	if (rts_ifstate_producer_logged())
		rts_ifstate_log_producer(IFS_EV_FREE, &record->ifs_ident, "Free");
	if (record->rts_ifs_prev != nullptr)
		delink(record);
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	// The parent is looked up before the free because the lookup needs the record's identity. Its
	// count is dropped after the free, which can free the parent and so climb further up.
	rts_ifstate *parent = m != nullptr && m->get_suppress != nullptr ?
	    m->get_suppress(&record->ifs_ident) : nullptr;
	free_record(record);
	if (parent != nullptr)
		rts_ifstate_unref_child(parent);
	return true;
}

// Makes the client owe nothing on this record, its change flags included. It does not try to free
// the record, so a caller that clears the last delete bit has to do that itself.
void
rts_ifstate_clear_client_ops(rts_ifstate *record, rts_ifstate_client *client)
{
	uint64_t keep = ~rts_ifs_bit(client);
	record->rts_ifs_ops.add &= keep;
	record->rts_ifs_ops.chg &= keep;
	record->rts_ifs_ops.del &= keep;
	if (rts_ifstate_chgflags *cf = rts_ifstate_chgflags_of(record)) {
		int n = rts_ifstate_registry[record->ifs_ident.type].nflags;
		for (int i = 0; i < n; i++)
			cf->masks[i] &= keep;
	}
}

// Links the record at the head, after an anchor or at the tail; head is for commit markers only,
// after for markers and proposals. Each branch keeps two rules: rts_ifs_prev holds the address of
// the link that points at the record, and rts_ifstate_tail the address of the last link.
static void
link(rts_ifstate *record, int mode, rts_ifstate *anchor)
{
	uint8_t type = record->ifs_ident.type;
	if (mode == IFS_MODE_HEAD) {
		if (type != IFS_TYPE_COMMIT)
			panic("rts_ifstate_enqueue_at_head: unsupported ifstate type %d\n", type);
		record->next = rts_ifstate_head;
		if (rts_ifstate_head != nullptr)
			rts_ifstate_head->rts_ifs_prev = &record->next;
		else
			rts_ifstate_tail = &record->next;
		rts_ifstate_head = record;
		record->rts_ifs_prev = &rts_ifstate_head;
	} else if (mode == IFS_MODE_AFTER) {
		if (type != IFS_TYPE_COMMIT && type != IFS_TYPE_COMMIT_PROPOSAL)
			panic("rts_ifstate_enqueue_after: unsupported ifstate type %d\n", type);
		// The anchor must itself be queued, or the record would hang on a chain that the head does
		// not reach.
		kassert(anchor != nullptr && anchor->rts_ifs_prev != nullptr);
		record->next = anchor->next;
		if (anchor->next != nullptr)
			anchor->next->rts_ifs_prev = &record->next;
		else
			rts_ifstate_tail = &record->next;
		anchor->next = record;
		record->rts_ifs_prev = &anchor->next;
	} else {
		// With an empty queue the tail is &rts_ifstate_head, so the store through it sets the
		// head, and the tail then becomes &record->next.
		record->next = nullptr;
		record->rts_ifs_prev = rts_ifstate_tail;
		*rts_ifstate_tail = record;
		rts_ifstate_tail = &record->next;
	}
	count(record, 1);
}

static void
set_cursor(rts_ifstate_client *client, rts_ifstate *record)
{
	// The cursor is a counted reference, so the record cannot be freed under the client. Both
	// callers check that the old cursor is null, so there is none to drop.
	rts_ifstate_ref(record);
	client->cursor = record;
}

static void
wake(rts_ifstate_client *client);

// Links an unqueued record and marks the operation for the clients whose type is in client_types
// and whose interest mask has the interest_type bit. The caller must hold the record through its
// owner or a reference of its own, since it is still used after the unref at the end.
void
rts_ifstate_selective_enqueue(rts_ifstate *record, int operation, uint64_t client_types,
    int interest_type, int mode, rts_ifstate *anchor)
{
	rts_ifstate *ifstate = record;
	kassert(!ifstate->rts_ifs_prev);
	kassert(operation >= IFS_ENQ_ADD && operation <= IFS_ENQ_DEL);
	link(record, mode, anchor);
	if (rts_ifstate_producer_logged())
		rts_ifstate_log_producer(mode == IFS_MODE_HEAD ? IFS_EV_ENQ_HEAD :
		    mode == IFS_MODE_AFTER ? IFS_EV_ENQ_AFTER : IFS_EV_ENQ_TAIL, &record->ifs_ident,
		    "Enqueue op %d", operation);
	if (rts_ifs_dump_in_progress)
		rts_ifsds_stats.enqueued++;
	rts_ifstate_ref(record);	// held until every client has been visited

	uint64_t *opmask = operation == IFS_ENQ_ADD ? &record->rts_ifs_ops.add :
	    operation == IFS_ENQ_CHG ? &record->rts_ifs_ops.chg : &record->rts_ifs_ops.del;
	bool tail = mode == IFS_MODE_TAIL;
	bool all = client_types == ifstate_all_clients_mask;
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next) {
		uint64_t bit = rts_ifs_bit(c);
		// The check takes operation numbers one above the enqueue numbers, hence the + 1.
		bool ok = rts_ifstate_op_ok(c, record, operation + 1) != 0;
		// An interest type outside 0 to 63 matches nobody, which also keeps the shift within the
		// 64-bit mask.
		bool interested = interest_type >= 0 && interest_type < 64 &&
		    ((c->interest >> interest_type) & 1);
		if (interested && ok) {
			if (all || ((client_types >> c->rts_ifcl_type) & 1))
				*opmask |= bit;
			if (!(c->flags & IFCL_FLAG_ACK) && rts_ifstate_ops(record, c) == 0) {
				// Its add and delete cancel out: it never learns of the record.
				rts_ifstate_clear_client_ops(record, c);
				// A count of 1 is just the hold taken above, so no client or caller has a
				// reference.
				if (record->rts_ifs_refcnt == 1)
					rts_ifstate_ack_notify(record);
				continue;
			}
			if (c->flags & IFCL_FLAG_ACK)
				rts_ifstate_set_ack_expected(record, c, 0);
			if (rts_ifstate_peers != nullptr && rts_ifstate_peers->client_new_state != nullptr)
				rts_ifstate_peers->client_new_state(c, record);
			// A client without a cursor has run out of records, so it is pointed at this one and
			// woken. One that has a cursor is left where it stands.
			if (tail && c->cursor == nullptr) {
				set_cursor(c, record);
				wake(c);
			}
		} else if (tail && interest_type != record->ifs_ident.type &&
		    c->cursor == nullptr && rts_ifstate_ops(record, c) != 0) {
			// The operation went out under another interest type, which this client lacks or may
			// not be sent, but it still has earlier operations pending here. The record has moved
			// to the tail, so the client needs a cursor to reach them.
			set_cursor(c, record);
			wake(c);
		} else if (record->ifs_ident.type == IFS_TYPE_KSYNC && tail) {
			// A kernel-sync record is also marked for a client without the interest, as long as
			// that client still has a cursor; otherwise its pending bits are dropped.
			if (ok && c->cursor != nullptr)
				*opmask |= bit;
			else
				rts_ifstate_clear_client_ops(record, c);
		}
		// Once the owner is gone, a client with an add or change bit must have the delete bit too,
		// because the object behind the record can no longer be read.
		if (ok && record->rts_ifs_ptr == nullptr && !(record->rts_ifs_ops.del & bit) &&
		    ((record->rts_ifs_ops.add | record->rts_ifs_ops.chg) & bit))
			panic("ADD or CHANGE bits set for a deleted ifstate!\n");
	}
	rts_ifstate_unref(record);
	if (tail || (mode == IFS_MODE_AFTER &&
	    record->ifs_ident.type == IFS_TYPE_COMMIT_PROPOSAL))
		rts_set_slave_ack_ptr(record);
}

void
rts_ifstate_enqueue(rts_ifstate *record, int operation, int mode, rts_ifstate *anchor)
{
	rts_ifstate_selective_enqueue(record, operation, ifstate_all_clients_mask,
	    record->ifs_ident.type, mode, anchor);
}

// The request being served becomes the record's sender. A record holding
// an acknowledgement entry keeps naming the entry's requester: the entry
// lives in that process's region and is found by the record's pid.
static void
stamp_sender(rts_ifstate *record)
{
	// Pid and rtsid stay together here: either both are replaced or neither.
	if (record->ifs_ident.ack_offset != 0)
		return;
	record->ifs_ident.rtsid = rts_ifstate_sender_rtsid();
	record->ifs_ident.pid = rts_ifstate_sender_pid();
}

// Unlike stamp_sender, this overwrites the sender even when the record holds an acknowledgement
// entry.
void
rts_ifstate_stamp_sender(rts_ifstate *record)
{
	record->ifs_ident.pid = rts_ifstate_sender_pid();
	record->ifs_ident.rtsid = rts_ifstate_sender_rtsid();
}

void
rts_ifstate_dequeue(rts_ifstate *record)
{
	// Does nothing for a record that is not queued. Pending bits are left alone, so a client that
	// has not yet had the add still has it pending when the record is queued again.
	if (record->rts_ifs_prev == nullptr)
		return;
	// The record may be freed by nobody here: callers hold it through its
	// owner or are about to queue it again.
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
		if (c->cursor == record)
			rts_ifstate_nudge_client(c, 0);
	if (rts_ifstate_producer_logged())
		rts_ifstate_log_producer(IFS_EV_DEQ, &record->ifs_ident, "Dequeue");
	delink(record);
}

void
rts_ifstate_selective_add_with_mode(rts_ifstate *record, int type, rts_ifstate **owner,
    rts_ifstate_ident **ident, uint64_t client_types, int is_new, int flags, int mode)
{
	// A new record is initialised in full and tied to its owner slot, which must be empty and must
	// stay at its address, since the record keeps a pointer to it. With is_new 0 the record must
	// still have its owner; it keeps its counts and pending bits and is only queued again.
	if (is_new) {
		if (rts_ifstate_type_methods(type) == nullptr)
			panic("%s: ifstate_add called for %d without any methods!\n", __func__, type);
		if (*owner != nullptr)
			panic("%s: parent structure %p is already in ifstate chain!\n", __func__,
			    owner);
		record->next = nullptr;
		record->rts_ifs_prev = nullptr;
		record->rts_ifs_refcnt = 0;
		record->rts_ifs_childcnt = 0;
		record->rts_ifs_ops = {};
		record->rts_ifs_filter_passed = 0;
		record->ifs_ident = {};
		record->ifs_ident.type = static_cast<uint8_t>(type);
		// Bits outside RTS_IFS_OWNER_FLAGS are dropped, so a caller cannot set the flags the queue
		// keeps for itself.
		record->ifs_ident.flags = static_cast<uint8_t>(flags & RTS_IFS_OWNER_FLAGS);
		record->rts_ifs_ptr = owner;
		*owner = record;
		// This has to follow the setting of the type, through which the list is found.
		if (rts_ifstate_substruct_list *l = rts_ifstate_substructs(record))
			l->init();
	} else {
		kassert(record->rts_ifs_ptr != nullptr);
		rts_ifstate_dequeue(record);
	}
	stamp_sender(record);
	if (ident != nullptr)
		*ident = &record->ifs_ident;
	rts_ifstate_selective_enqueue(record, IFS_ENQ_ADD, client_types, record->ifs_ident.type,
	    mode, nullptr);
	if (rts_ifstate_producer_logged())
		rts_ifstate_log_producer(IFS_EV_ADD, &record->ifs_ident, "Sel Add %x",
		    static_cast<unsigned>(client_types));
}

void
rts_ifstate_new(rts_ifstate *record, int type, rts_ifstate **owner, rts_ifstate_ident **ident,
    int flags, int mode)
{
	rts_ifstate_selective_add_with_mode(record, type, owner, ident, ifstate_all_clients_mask,
	    1, flags, mode);
}

void
rts_ifstate_selective_chg(rts_ifstate *record, rts_ifstate_ident **ident,
    uint64_t client_types, uint32_t chgflags, int interest_type)
{
	if (record == nullptr)
		panic("%s: null ifstate: possible change called before add\n", __func__);
	int nflags = rts_ifstate_registry[record->ifs_ident.type].nflags;
	if (chgflags != 0 && nflags > 0) {
		if (rts_ifstate_chgflags *cf = rts_ifstate_chgflags_of(record)) {
			// With three flags, chgflags 0x5 adds the interested clients to masks[0] and masks[2].
			// Bits at or above nflags are kept in changed but reach no client mask.
			cf->changed |= chgflags;
			uint64_t who = rts_ifstate_interest_mask(interest_type, client_types);
			for (int i = 0; i < nflags; i++)
				if (chgflags & (1u << i))
					cf->masks[i] |= who;
		}
	}
	// The record moves to the tail, so several changes before a client reads it become one visit
	// with all their flags.
	rts_ifstate_dequeue(record);
	stamp_sender(record);
	if (ident != nullptr)
		*ident = &record->ifs_ident;
	rts_ifstate_selective_enqueue(record, IFS_ENQ_CHG, client_types, interest_type,
	    IFS_MODE_TAIL, nullptr);
	if (rts_ifstate_producer_logged())
		rts_ifstate_log_producer(IFS_EV_CHG, &record->ifs_ident, "Sel Chg %x",
		    static_cast<unsigned>(client_types));
}

void
rts_ifstate_chg(rts_ifstate *record, rts_ifstate_ident **ident, uint32_t chgflags)
{
	if (record == nullptr)
		panic("%s: null ifstate: possible change called before add\n", __func__);
	rts_ifstate_selective_chg(record, ident, ifstate_all_clients_mask, chgflags,
	    record->ifs_ident.type);
}

// Queues the delete and returns the record, or null if it was freed at once because nobody had to
// be told. Without detach the owner pointer stays, and with it the record.
rts_ifstate *
rts_ifstate_selective_del(rts_ifstate *record, uint64_t client_types, int detach)
{
	record->ifs_ident.flags |= RTS_IFS_FLAG_DELETED;
	rts_ifstate_dequeue(record);
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	if (m != nullptr && m->get_suppress != nullptr)
		if (rts_ifstate *parent = m->get_suppress(&record->ifs_ident)) {
			kassert(parent->rts_ifs_childcnt != 0xffff);
			// The parent has to outlive this record; the count is given back in
			// rts_ifstate_try_release after the record is freed.
			parent->rts_ifs_childcnt++;
		}
	if (detach) {
		if (record->rts_ifs_ptr != nullptr)
			*record->rts_ifs_ptr = nullptr;
		record->rts_ifs_ptr = nullptr;
	}
	stamp_sender(record);
	// Hold the record across the enqueue and the log line.
	rts_ifstate_ref(record);
	rts_ifstate_selective_enqueue(record, IFS_ENQ_DEL, client_types, record->ifs_ident.type,
	    IFS_MODE_TAIL, nullptr);
	if (rts_ifstate_producer_logged())
		rts_ifstate_log_producer(IFS_EV_DEL, &record->ifs_ident, "Sel Del %x",
		    static_cast<unsigned>(client_types));
	// Lowered by hand instead of through rts_ifstate_unref, which would not tell whether the
	// record was freed.
	record->rts_ifs_refcnt--;
	return rts_ifstate_try_release(record) ? nullptr : record;
}

// Hands the record to another owner slot without touching its place or pending bits. The new slot
// must be empty, and the old one is cleared so that two objects never claim the record.
void
rts_ifstate_replace_parent(rts_ifstate *record, rts_ifstate **owner)
{
	if (*owner != nullptr)
		panic("%s: new parent structure %p is already in ifstate chain!\n", __func__, owner);
	if (record->rts_ifs_ptr != nullptr)
		*record->rts_ifs_ptr = nullptr;
	record->rts_ifs_ptr = owner;
	*owner = record;
}

void
rts_ifstate_selective_clear_ops(rts_ifstate *record, uint64_t client_types)
{
	// Bit n of client_types stands for client type n; clients of other types keep their bits.
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
		if ((client_types >> c->rts_ifcl_type) & 1)
			rts_ifstate_clear_client_ops(record, c);
}

static uint64_t *
mask_of(rts_ifsops *o, int operation)
{
	switch (operation) {
	case IFS_OP_ADD: return &o->add;
	case IFS_OP_CHG: return &o->chg;
	case IFS_OP_DEL: return &o->del;
	}
	return nullptr;
}

// Tells whether an open client of the given types, other than except_id, still has the operation
// pending. An operation that is not add, change or delete gives false.
bool
rts_ifstate_ops_overall(rts_ifstate *record, int operation, int except_id,
    uint64_t client_types)
{
	uint64_t *m = mask_of(&record->rts_ifs_ops, operation);
	if (m == nullptr)
		return false;
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
		if (static_cast<int>(c->id) != except_id && ((client_types >> c->rts_ifcl_type) & 1) &&
		    (*m & rts_ifs_bit(c)))
			return true;
	return false;
}

bool
rts_ifstate_client_seen_add(rts_ifstate *record, rts_ifstate_client *client)
{
	// A clear add bit counts as seen, which includes a client the add was never queued for.
	return !(record->rts_ifs_ops.add & rts_ifs_bit(client));
}

uint32_t
rts_ifstate_flags_get(rts_ifstate *record, rts_ifstate_client *client)
{
	rts_ifstate_chgflags *cf = rts_ifstate_chgflags_of(record);
	if (cf == nullptr)
		return 0;
	uint32_t flags = 0;
	int n = rts_ifstate_registry[record->ifs_ident.type].nflags;
	// Turns the per-flag client masks into one word for this client: its bit in masks[0] and
	// masks[2] gives 0x5.
	for (int i = 0; i < n; i++)
		if (cf->masks[i] & rts_ifs_bit(client))
			flags |= 1u << i;
	return flags;
}

bool
rts_ifstate_is_private(rts_ifstate_ident *ident)
{
	// A missing identity counts as private.
	return ident == nullptr || (ident->flags & RTS_IFS_FLAG_PRIVATE);
}

int
rts_ifstate_info(rts_ifstate *record, void *buffer)
{
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	if (m == nullptr || m->ifstate_info == nullptr)
		return 0;
	// A null buffer is passed on; the two commit types answer it with the length alone.
	return m->ifstate_info(record, &record->ifs_ident, buffer);
}

bool
rts_ifstate_ops_per_client(const rts_ifsops *masks, int operation, int client_id)
{
	uint64_t *m = mask_of(const_cast<rts_ifsops *>(masks), operation);
	// The range check comes before the shift, so a bad client id gives false.
	return m != nullptr && client_id >= 0 && client_id < RTS_IFS_MAX_CLIENTS &&
	    ((*m >> client_id) & 1);
}

void
rts_ifstate_copy_ifstate_ops(rts_ifstate *from, rts_ifstate *to, int operation,
    uint64_t client_types)
{
	uint64_t *src = mask_of(&from->rts_ifs_ops, operation);
	uint64_t *dst = mask_of(&to->rts_ifs_ops, operation);
	// Both masks come from the same operation, so testing one of them is enough.
	if (src == nullptr)
		return;
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next) {
		if (!((client_types >> c->rts_ifcl_type) & 1))
			continue;
		// The bit is replaced, not merged. With from 0b0100, to 0b1010 and clients 1 and 2
		// selected, bit 1 is cleared, bit 2 set and bit 3 kept: 0b1100.
		uint64_t bit = rts_ifs_bit(c);
		*dst = (*dst & ~bit) | (*src & bit);
	}
}

static void
wake(rts_ifstate_client *client)
{
	const rts_ifstate_client_methods *m = rts_ifstate_client_types[client->rts_ifcl_type];
	// A client type without a wakeup method is passed over; its cursor has been set all the same.
	if (m != nullptr && m->wakeup != nullptr)
		m->wakeup(client->owner);
}

} // namespace kernel
