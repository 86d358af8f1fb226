#pragma once
// The replication event record every part of session replication hands to
// the routing socket's event listeners, the event numbers, and the action
// table the routing socket's type-80 requests call. The routing socket
// sits above this folder: it installs the report hook at start-up; with no
// hook installed events go nowhere.

#include <cstddef>
#include <cstdint>

#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_KVR);

// Events raised by the replication parts (0..15).
enum kvr_event_type : int {
	KVR_EV_HANDLE_ALLOC = 0,
	KVR_EV_HANDLE_REMOVE = 1,
	KVR_EV_HANDLE_FREE = 2,
	KVR_EV_HANDLE_REGISTER = 3,
	KVR_EV_PRI_RELEASE = 4,
	KVR_EV_REPLICATE = 5,
	KVR_EV_PRI_INIT_DONE = 6,
	KVR_EV_PRI_UNREPLICATE = 7,
	KVR_EV_SPLIT = 8,
	KVR_EV_SEC_INIT_DONE = 9,
	KVR_EV_MERGE = 10,
	KVR_EV_SEC_UNREPLICATE = 11,
	KVR_EV_ACTIVE = 12,
	KVR_EV_CLEANUP = 13,
	KVR_EV_IPC_SENT = 14,
	KVR_EV_IPC_RECV = 15,
	KVR_EV_COUNT = 16,
};

// An absent handle in an event or a request.
constexpr uint64_t KVR_NO_HANDLE = ~0ull;

// The event record, which is also the action record of a request: the
// same 48 bytes serve both. The socket record is named by an opaque
// number (kvs_id of the record), never by its address, since the record
// travels to user space.
struct kvr_event {
	uint64_t kvr_pri_handle;	// handle (on this engine)
	uint64_t kvr_sec_handle;	// handle on the other engine
	int32_t kvr_arg1;		// events: socket type; requests: a descriptor
	int32_t kvr_arg2;		// events: address family; requests: second argument
	uint32_t kvr_pid;		// events: the owner or a count; requests: requester
	uint32_t kvr_sock_id;		// the replicated-socket record's identity, 0 none
	uint32_t kvr_status;		// events: reason or status word
	uint8_t kvr_ipc_type;
	uint8_t kvr_ipc_subtype;
	uint8_t kvr_pad[2];
	uint32_t kvr_data_len;
	const void *kvr_data;		// kernel memory of kvr_data_len bytes
};
static_assert(sizeof(kvr_event) == 48);
static_assert(offsetof(kvr_event, kvr_arg1) == 16 && offsetof(kvr_event, kvr_pid) == 24);
static_assert(offsetof(kvr_event, kvr_ipc_type) == 36 && offsetof(kvr_event, kvr_data_len) == 40);

// A record whose fields hold the "unused" values: all-ones handles, -1
// integers, 255 in the two IPC bytes, no data.
kvr_event kvr_event_blank();

// Raises event on the routing socket's listeners (through the hook).
void kvr_report(int event, kvr_event *rec);

// What the routing socket gives session replication: the reporter of
// events (rts_kvrreport) and whether any socket listens for an event.
struct kvr_rts_hooks {
	int (*report)(int event, kvr_event *rec);
	bool (*listening)(int event);
};
extern kvr_rts_hooks kvr_rts;

// Whether all four clients of the connection manager are initialised
// (net.kvr.active).
extern int kkcm_clients_initialized;

// The routing socket's operation codes the actions check.
enum : int { KVR_OP_ADD = 1, KVR_OP_CHANGE = 2, KVR_OP_DELETE = 3, KVR_OP_GET = 4,
	KVR_OP_ADD_AND_GET = 8, KVR_OP_CHANGE_AND_GET = 9 };

// The ten actions of the type-80 request, indexed by its code. Each checks
// the operation itself (22 for any other) and fills the record it is
// given; a null entry answers 45.
using kvr_action_fn = int (*)(int op, kvr_event *rec);
constexpr int KVR_N_ACTIONS = 10;
extern kvr_action_fn kvr_action_funcs[KVR_N_ACTIONS];

} // namespace kernel
