#pragma once
// The ifstate change queue: one global, ordered queue of the published state
// of router objects, consumed in order by clients with private cursors.
//
// Nothing here takes a lock: every call on the queue, the registry and the
// client list is serialised by the caller (Giant for the network stack).
// Misuse of the queue's invariants panics; the queue never returns an error
// to an owner.

#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_IFSTATE);

struct rts_ifstate;
struct rts_ifstate_client;
struct rnh;
struct socket;

// Identity of a change, handed to the owner.
struct rts_ifstate_ident {
	uint8_t type;		// ifstate type
	uint8_t rtsid;		// routing-socket id of the requester
	uint8_t flags;		// RTS_IFS_FLAG_*
	uint32_t pid;		// requester's process id
	uint16_t ack_offset;	// requester's acknowledgement entry, 0 = none
};
static_assert(sizeof(rts_ifstate_ident) == 12);
static_assert(offsetof(rts_ifstate_ident, pid) == 4);
static_assert(offsetof(rts_ifstate_ident, ack_offset) == 8);

enum : uint8_t {
	RTS_IFS_FLAG_PRIVATE = 0x01,
	RTS_IFS_FLAG_DELETED = 0x04,
	RTS_IFS_FLAG_PFE_DEL = 0x08,	// forwarding engines see the delete even unseen
	RTS_IFS_FLAG_RELEASING = 0x10,
	RTS_IFS_OWNER_FLAGS = RTS_IFS_FLAG_PRIVATE | RTS_IFS_FLAG_PFE_DEL,
};

// Pending operations, one bit per client id.
struct rts_ifsops {
	uint64_t add;
	uint64_t chg;
	uint64_t del;
};

// Bit 63 of the add mask is never a client: it marks a record on a
// dependency chain.
constexpr uint64_t RTS_IFS_DEPEND_MARK = 1ull << 63;
constexpr uint64_t RTS_IFS_CLIENT_BITS = ~RTS_IFS_DEPEND_MARK;

// The published head of an owner's object. The owner embeds it and frees it
// through its type's ifstate_free method once the queue releases it.
struct rts_ifstate {
	rts_ifstate *next;		// null at the tail
	rts_ifstate **rts_ifs_prev;	// previous record's next (or the head); null when unqueued
	rts_ifstate **rts_ifs_ptr;	// owner's field pointing here; null once detached
	uint16_t rts_ifs_refcnt;	// client cursors, walks, outstanding acks, enqueue
	uint16_t rts_ifs_childcnt;	// deleted children naming this as suppressing parent
	rts_ifsops rts_ifs_ops;
	rts_ifstate_ident ifs_ident;
	uint64_t rts_ifs_filter_passed;
};
static_assert(sizeof(rts_ifstate) == 60);
static_assert(offsetof(rts_ifstate, rts_ifs_refcnt) == 12);
static_assert(offsetof(rts_ifstate, rts_ifs_ops) == 16);
static_assert(offsetof(rts_ifstate, ifs_ident) == 40);
static_assert(offsetof(rts_ifstate, rts_ifs_filter_passed) == 52);

inline rts_ifstate *
rts_ifstate_from_ident(rts_ifstate_ident *ident)
{
	return reinterpret_cast<rts_ifstate *>(reinterpret_cast<char *>(ident) -
	    offsetof(rts_ifstate, ifs_ident));
}

// Per-member change carried by a record (owner allocates under M_IFSTATE).
struct rts_ifstate_substruct {
	tailq_entry<rts_ifstate_substruct> list;
	uint64_t add;
	uint64_t chg;
	uint64_t del;
	uint8_t subtype;
	uint8_t free_on_release;
	uint32_t present;
	void (*rts_subs_op_done)(rts_ifstate_substruct *node, int op, int forced);
};
using rts_ifstate_substruct_list = tailq_head<rts_ifstate_substruct, &rts_ifstate_substruct::list>;

// Change-flag block of types with change flags: flag i pending for client c
// is bit c of masks[i].
struct rts_ifstate_chgflags {
	uint32_t changed;
	uint32_t pad;
	uint64_t masks[32];
};

enum : int { IFS_HANDLE_CHGFLAGS = 0, IFS_HANDLE_SUBSTRUCT = 1, IFS_HANDLE_ACKMASK = 2 };

// Operation codes: enqueue takes 0 add, 1 change, 2 delete; the rest of the
// interface uses 1 add, 2 change, 3 delete; ops masks are 1, 2, 4.
enum : int { IFS_ENQ_ADD = 0, IFS_ENQ_CHG = 1, IFS_ENQ_DEL = 2 };
enum : int { IFS_OP_ADD = 1, IFS_OP_CHG = 2, IFS_OP_DEL = 3 };
enum : int { IFSOPS_ADD = 1, IFSOPS_CHG = 2, IFSOPS_DEL = 4 };
enum : int { IFS_MODE_TAIL = 0, IFS_MODE_HEAD = 1, IFS_MODE_AFTER = 2 };

enum : int {
	IFS_TYPE_RNH = 6,
	IFS_TYPE_COMMIT = 26,
	IFS_TYPE_COMMIT_PROPOSAL = 27,
	IFS_TYPE_KSYNC = 35,
};
// Subtype of the kernel-sync record's substructure: the synchronisation
// point every engine takes and acknowledges.
constexpr int IFS_SUBTYPE_KSYNC_POINT = 16;
constexpr int RTS_IFS_NO_FILTER = 42;

// Method set of an ifstate type; any slot may be empty.
struct rts_ifstate_methods {
	int (*asyncmsg)(int op, rts_ifstate_ident *ident, void *client_owner, rts_ifstate *object);
	rts_ifstate *(*get_parent)(rts_ifstate_client *client, rts_ifstate *object);
	rts_ifstate *(*get_suppress)(rts_ifstate_ident *ident);
	void (*ifstate_free)(rts_ifstate *record);
	int (*ifstate_info)(rts_ifstate *object, rts_ifstate_ident *ident, void *buffer);
	void (*retrospect)(int op, rts_ifstate *object, rts_ifstate_ident *ident,
	    rts_ifstate_client *client);
	void *(*get_handle)(rts_ifstate *record, int which);
	void (*log)(rts_ifstate *record, const char *tag, char *buffer, int size, int flag);
	void *(*filter_object)(rts_ifstate *record, int *filter_index);
};

struct rts_ifstate_registry_entry {
	const rts_ifstate_methods *methods;
	uint8_t nflags;		// number of change flags
	uint64_t interested;	// open clients interested in the type
};

// Client types.
enum : uint32_t {
	IFSTATE_CLIENT_USER_DAEMON = 0,
	IFSTATE_CLIENT_RE = 1,
	IFSTATE_CLIENT_PFE = 2,
	IFSTATE_CLIENT_PIC = 3,
};
// Client classes, as masks of client types.
constexpr uint64_t RTS_IFS_CL_SOCKETS = 0x1;
constexpr uint64_t RTS_IFS_CL_BACKUP = 0x2;
constexpr uint64_t RTS_IFS_CL_PFE = 0x4 | 0x8;

struct rts_ifstate_client_methods {
	void (*wakeup)(rts_ifstate_client **owner);
	void (*open)(rts_ifstate_client **owner, uint64_t *interests);
	void (*close)(rts_ifstate_client **owner);
};

enum : uint8_t {
	IFCL_FLAG_COMMIT = 0x1,
	IFCL_FLAG_ACK = 0x2,
	IFCL_FLAG_UNSEEN_DEL = 0x4,
	IFCL_FLAG_CLEAR_FILTER = 0x8,
	IFCL_FLAG_MASK = 0x7,
};

constexpr int RTS_IFS_MAX_CLIENTS = 63;

// One consumer of the queue (allocated under M_IFSTATE).
struct rts_ifstate_client {
	rts_ifstate_client *next;
	rts_ifstate_client **prev;
	rts_ifstate_client **owner;	// owner's field pointing here; cleared at close
	uint32_t id;			// 0..62
	rts_ifstate *cursor;		// next record to look at
	uint8_t del;			// suppress deletes a parent's delete covers
	uint8_t resync;
	uint32_t rts_ifcl_type;
	uint64_t interest;
	char name[20];			// not necessarily terminated
	uint8_t flags;
	rts_ifstate *rts_ifcl_walk_curr;
	rts_ifstate *rts_ifcl_walk_next;
};

struct rts_ifs_stats_t {
	uint32_t queued_owned;
	uint32_t queued_orphan;
	uint32_t *per_type_owned;
	uint32_t *per_type_orphan;
	uint32_t orphaned;	// records ever queued without an owner (wraps)
};

struct rts_ifsds_stats_t {
	uint32_t opened, closed, getnext, enqueued, vetoed;
};

// Global state.
extern rts_ifstate *rts_ifstate_head;
extern rts_ifstate **rts_ifstate_tail;
extern rts_ifstate_client *rts_ifstate_clients;
extern uint64_t rts_clients_reserved;
extern int rts_ifstate_walk_inprogress;
extern rts_ifs_stats_t rts_ifs_stats;
extern rts_ifsds_stats_t rts_ifsds_stats;
extern rts_ifstate_registry_entry *rts_ifstate_registry;
extern const rts_ifstate_client_methods **rts_ifstate_client_types;
extern int ifstate_num_types;
extern int ifstate_max_client_types;
extern uint64_t ifstate_all_clients_mask;
extern int rts_ifs_client_ack_enabled;
extern int rts_ifs_dump_in_progress;

// Start-up and registration.
void rts_ifstate_init(int types, int client_types);
void rts_ifs_env_init();
[[nodiscard]] int rts_ifstate_register(int type, const rts_ifstate_methods *methods, int nflags);
void rts_ifstate_client_type_register(int type, const rts_ifstate_client_methods *methods);
// Tears the queue's start-up state down again (host tests).
void rts_ifstate_fini();

// Owners.
void rts_ifstate_new(rts_ifstate *record, int type, rts_ifstate **owner,
    rts_ifstate_ident **ident, int flags, int mode);
void rts_ifstate_selective_add_with_mode(rts_ifstate *record, int type, rts_ifstate **owner,
    rts_ifstate_ident **ident, uint64_t client_types, int is_new, int flags, int mode);
void rts_ifstate_chg(rts_ifstate *record, rts_ifstate_ident **ident, uint32_t chgflags);
// A zeroed allocation of R, an owner's record or a deleted object's
// identity; a subscriber list in it made empty.
template <class R>
R *
rts_ifstate_alloc()
{
	auto *r = static_cast<R *>(malloc(sizeof(R), M_IFSTATE, M_WAITOK | M_ZERO));
	if constexpr (requires { r->subs; })
		r->subs.init();
	return r;
}
// The object that holds a record's slot at slot_offset, or null once the
// record is detached from it.
template <class Node>
Node *
rts_ifstate_owner(rts_ifstate *record, size_t slot_offset)
{
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<Node *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    slot_offset);
}
// A plain change of an object's record (no identity, no flags); false
// when the object has none.
inline bool
rts_ifstate_changed(rts_ifstate *record)
{
	if (record == nullptr)
		return false;
	rts_ifstate_chg(record, nullptr, 0);
	return true;
}
void rts_ifstate_selective_chg(rts_ifstate *record, rts_ifstate_ident **ident,
    uint64_t client_types, uint32_t chgflags, int interest_type);
rts_ifstate *rts_ifstate_selective_del(rts_ifstate *record, uint64_t client_types, int detach);
void rts_ifstate_replace_parent(rts_ifstate *record, rts_ifstate **owner);
void rts_ifstate_enqueue(rts_ifstate *record, int operation, int mode, rts_ifstate *anchor);
void rts_ifstate_selective_enqueue(rts_ifstate *record, int operation, uint64_t client_types,
    int interest_type, int mode, rts_ifstate *anchor);
void rts_ifstate_dequeue(rts_ifstate *record);
void rts_ifstate_selective_clear_ops(rts_ifstate *record, uint64_t client_types);

// Substructures.
// A zeroed record R (M_IFSTATE, not waiting) whose header, member Head,
// is of the subtype and is freed with its release; null without memory.
template <class R, rts_ifstate_substruct R::*Head>
R *
rts_ifstate_substruct_new(uint8_t subtype)
{
	auto *r = static_cast<R *>(malloc(sizeof(R), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (r != nullptr) {
		(r->*Head).subtype = subtype;
		(r->*Head).free_on_release = 1;
	}
	return r;
}
void rts_ifstate_substruct_request(rts_ifstate *record, rts_ifstate_substruct *node, int op);
// Releases deferred on a record's substructures, as the next-hop layer's
// record describes them (rnh_ifstate_defer_ops); kind 0 is a route's
// replaced next hop, 1 a holder's sub next hop. The install makes them
// the next-hop layer's; the queue's start-up does it.
bool rts_ifstate_defer(rts_ifstate *record, uint8_t subtype, void (*release)(void *arg),
    void *arg);
void rts_ifstate_delay_unref(rts_ifstate *record, rnh *nh, int kind);
void rts_ifstate_defer_install();
using rts_subs_update_t = int (*)(void *arg, rts_ifstate_substruct *node, int op);
[[nodiscard]] int rts_ifstate_substruct_update(rts_ifstate *record, rts_ifstate_client *client,
    int subtype, rts_subs_update_t update, void *arg);
using rts_subs_walk_t = int (*)(rts_ifstate *record, rts_ifstate_substruct *node, void *arg);
[[nodiscard]] int rts_ifstate_substruct_list_walk(rts_ifstate *record, rts_ifstate_client *client,
    int subtype, rts_subs_walk_t fn, void *arg, int stop_on_error);
[[nodiscard]] int rts_ifstate_substruct_replace_parent(rts_ifstate *from, rts_ifstate *to,
    rts_ifstate_substruct *node);
void rts_ifstate_substruct_release(rts_ifstate *record, int forced);

// Queries.
// The two asked of every record for every client are in line (below).
inline int rts_ifstate_ops(rts_ifstate *record, rts_ifstate_client *client);
bool rts_ifstate_ops_overall(rts_ifstate *record, int operation, int except_id,
    uint64_t client_types);
bool rts_ifstate_client_seen_add(rts_ifstate *record, rts_ifstate_client *client);
uint32_t rts_ifstate_flags_get(rts_ifstate *record, rts_ifstate_client *client);
bool rts_ifstate_is_private(rts_ifstate_ident *ident);
int rts_ifstate_info(rts_ifstate *record, void *buffer);
inline int rts_ifsops_to_op(const rts_ifsops *masks, rts_ifstate_client *client);
bool rts_ifstate_ops_per_client(const rts_ifsops *masks, int operation, int client_id);
void rts_ifstate_copy_ifstate_ops(rts_ifstate *from, rts_ifstate *to, int operation,
    uint64_t client_types);

// Clients.
rts_ifstate *rts_ifstate_get_next(rts_ifstate_client *client);
void rts_ifstate_dispose(rts_ifstate *record, rts_ifstate_client *client);
// A client holds a record while it works on it, so that a release during
// the work (a reconnect, the last acknowledgement) leaves it in place.
void rts_ifstate_increment_client_refcount(rts_ifstate *record);
void rts_ifstate_decrement_client_refcount(rts_ifstate *record);
[[nodiscard]] int rts_ifstate_asyncmsg(void *socket, rts_ifstate *record,
    rts_ifstate_client *client);
void rts_ifstate_retrospective(rts_ifstate *start, rts_ifstate *stop,
    rts_ifstate_client *client, int with_deletes);
void rts_ifstate_walk_init(rts_ifstate_client *client, rts_ifstate *start);
rts_ifstate *rts_ifstate_walk_get_next(rts_ifstate_client *client);
void rts_ifstate_walk_done(rts_ifstate_client *client);
void rts_ifstate_set_ack_expected_for_clients(rts_ifstate *record);
rts_ifstate *rts_ifstate_chk_if_interesting(rts_ifstate_client *client, rts_ifstate *record,
    int adds_only);
void rts_ifstate_nudge_client(rts_ifstate_client *client, int notify);

[[nodiscard]] int rts_ifstate_client_open(rts_ifstate_client **owner, uint32_t type,
    uint64_t interests, int del, int resync, int acknowledging, const char *name);
void rts_ifstate_client_close(rts_ifstate_client *client);
void rts_ifstate_set_interesting(rts_ifstate_client *client, uint64_t interests);
void rts_ifstate_del_interesting(rts_ifstate_client *client, uint64_t interests);
void rts_ifstate_client_suppress_del(rts_ifstate_client *client, int value);
void rts_ifstate_client_update_flags(rts_ifstate_client *client, uint8_t enable, uint8_t disable);
uint64_t rts_ifstate_interest_mask(int interest_type, uint64_t client_types);

// Permission and filter test: > 0 may see, 0 may not, -1 malformed filter.
int rts_ifstate_op_ok(rts_ifstate_client *client, rts_ifstate *record, int operation);

// What the routing socket tells the queue about a socket in ifstate mode;
// installed by the routing socket, absent until it is.
struct rts_ifstate_sockops {
	// The control block behind a client's owner slot.
	void *(*rtcb)(rts_ifstate_client *client);
	// Read permission for the record (operation test and report bits).
	bool (*may_read)(void *rtcb, rts_ifstate *record);
	// Whether the socket has a policy or filter programs at all.
	bool (*has_filters)(void *rtcb);
	// Whether a policy or socket program exists for the filter index.
	bool (*has_program)(void *rtcb, int filter_index);
	// Runs the policy's and then the socket's program: > 0, 0, < 0.
	int (*run)(void *rtcb, int filter_index, void *object);
	// Wakes the socket's readers: its client has something to read.
	void (*wakeup)(void *rtcb);
	// The ifstate client of a socket in ifstate mode, or null.
	rts_ifstate_client *(*client_of)(socket *so);
};
extern const rts_ifstate_sockops *rts_ifstate_sock;
// Whether an ifstate-mode socket's client has a record to read; the
// socket's read filter asks.
bool rts_ifstate_ready(socket *so);

// Whether the thread serves a routing-socket write that updates state: its
// writer then delivers what it queued itself. Requests run one at a time
// under the network serialisation, so one mark serves; the routing socket
// sets it around each request.
void rts_ifstate_mark_serving_update(bool updating);
bool rts_thread_serving_update();

// What the queue asks of the forwarding-engine peers about the backup
// routing engine's peer; installed by the peer layer, absent until it is
// (then there is no backup).
struct rts_ifstate_peerops {
	// Whether the backup routing engine's peer exists.
	bool (*backup_exists)();
	// Whether the client with this id is the backup's peer's.
	bool (*is_backup_client)(uint32_t client_id);
	// A record was queued for an interested client: the commit protocol
	// notes whether it is new state for the peer behind the client.
	void (*client_new_state)(rts_ifstate_client *client, rts_ifstate *record);
	// Whether the backup's peer exists and acknowledges record by record.
	bool (*backup_plain_ack)();
	// Whether the record needs no acknowledgement from the backup: its
	// type never goes to it, it is private, or the backup's client has
	// nothing pending on it.
	bool (*no_backup_ack)(rts_ifstate *record);
};
extern const rts_ifstate_peerops *rts_ifstate_peers;

// Acknowledgements.
void rts_ifstate_set_ack_expected(rts_ifstate *record, rts_ifstate_client *client, int log_missing);
void rts_ifstate_clear_client_ack_mask(rts_ifstate *record, rts_ifstate_client *client);
void rts_ifstate_clear_client_ack(rts_ifstate_client *client, rts_ifstate *start);
void rts_ifstate_try_release_resources(rts_ifstate *record, rts_ifstate_client *client);
bool only_slave_ack_is_pending(uint64_t mask);
// The acknowledgement memory's notifier: called for a record with an
// acknowledgement entry once no client holds it back any more.
extern void (*rts_ifstate_ack_notify_hook)(rts_ifstate *record);

// Internal steps shared by the library's files.
void rts_ifstate_ref(rts_ifstate *record);
void rts_ifstate_unref(rts_ifstate *record);
void rts_ifstate_unref_child(rts_ifstate *record);
bool rts_ifstate_try_release(rts_ifstate *record);
void rts_ifstate_clear_client_ops(rts_ifstate *record, rts_ifstate_client *client);
void rts_ifstate_ack_notify(rts_ifstate *record);
const rts_ifstate_methods *rts_ifstate_type_methods(int type);
uint64_t *rts_ifstate_ack_mask(rts_ifstate *record);
rts_ifstate_chgflags *rts_ifstate_chgflags_of(rts_ifstate *record);
rts_ifstate_substruct_list *rts_ifstate_substructs(rts_ifstate *record);

// Calls fn on every record from start to the tail, holding a reference on
// the record being looked at so that fn may dispose of it.
template <class F>
void
rts_ifstate_foreach(rts_ifstate *start, F fn)
{
	rts_ifstate *r = start;
	if (r != nullptr)
		rts_ifstate_ref(r);
	while (r != nullptr) {
		fn(r);
		rts_ifstate *n = r->next;
		if (n != nullptr)
			rts_ifstate_ref(n);
		rts_ifstate_unref(r);
		r = n;
	}
}

// The object whose field the record's owner slot is, or null once the
// record was detached.
template <class T, class O>
T *
rts_ifstate_owner(rts_ifstate *record, rts_ifstate *O::*field)
{
	if (record->rts_ifs_ptr == nullptr)
		return nullptr;
	auto off = reinterpret_cast<size_t>(&(static_cast<O *>(nullptr)->*field));
	return reinterpret_cast<T *>(reinterpret_cast<char *>(record->rts_ifs_ptr) - off);
}

inline uint64_t
rts_ifs_bit(const rts_ifstate_client *client)
{
	return 1ull << client->id;
}

inline bool
rts_ifstate_interested(const rts_ifstate_client *client, const rts_ifstate *record)
{
	return (client->interest >> record->ifs_ident.type) & 1;
}

inline int
rts_ifstate_ops(rts_ifstate *record, rts_ifstate_client *client)
{
	uint64_t bit = rts_ifs_bit(client);
	const rts_ifsops &o = record->rts_ifs_ops;
	if ((o.add & bit) && (o.del & bit)) {
		// The client never saw the object.
		if ((client->flags & IFCL_FLAG_UNSEEN_DEL) ||
		    (client->rts_ifcl_type == IFSTATE_CLIENT_PFE &&
		    (record->ifs_ident.flags & RTS_IFS_FLAG_PFE_DEL)))
			return IFSOPS_DEL;
		return 0;
	}
	return ((o.add & bit) ? IFSOPS_ADD : 0) | ((o.chg & bit) ? IFSOPS_CHG : 0) |
	    ((o.del & bit) ? IFSOPS_DEL : 0);
}

inline int
rts_ifsops_to_op(const rts_ifsops *masks, rts_ifstate_client *client)
{
	uint64_t bit = rts_ifs_bit(client);
	if (masks->del & bit)
		return IFS_OP_DEL;
	if (masks->add & bit)
		return IFS_OP_ADD;
	if (masks->chg & bit)
		return IFS_OP_CHG;
	return 0;
}

} // namespace kernel
