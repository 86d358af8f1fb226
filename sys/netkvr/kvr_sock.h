#pragma once
// The replicated-socket record every part of session replication shares,
// and the handles that name it on both engines.

#include <cstdint>

#include "sys/callout.h"
#include "sys/queue.h"
#include "sys/sockbuf.h"
#include "sys/socketvar.h"

namespace kernel {

struct socket;
struct thread;

// A handle: the slot number in the low word, 0x01000000 | a 24-bit
// generation in the high word. Host order in memory, big-endian on the wire.
using kvr_handle = uint64_t;
constexpr kvr_handle kvr_handle_unknown_glob = ~0ull;
constexpr uint32_t KVR_HANDLE_MARK = 0x01000000, KVR_GEN_MASK = 0xffffff;

constexpr uint32_t
kvr_handle_slot(kvr_handle h)
{
	return uint32_t(h);
}

// Entry states of a handle-table slot.
enum : uint32_t { KVR_ENTRY_LIVE = 0, KVR_ENTRY_DFREE = 1 };

// What every entry of the handle table begins with, so a lookup can check
// handle and state without knowing the kind of entry.
struct kvr_handle_entry {
	kvr_handle handle;
	uint32_t state;
};
static_assert(sizeof(kvr_handle_entry) == 12);

// Flags of a kvsock.
enum : uint16_t {
	KVS_PRI = 0x0001,		// primary, not yet replicating
	KVS_SEC = 0x0002,		// secondary, not yet replicating
	KVS_PRI_REPL = 0x0004,		// primary, replicating
	KVS_SEC_REPL = 0x0008,		// secondary, replicating
	KVS_ACTIVE = 0x0010,
	KVS_SND_SNOOP = 0x0020,
	KVS_RCV_SNOOP = 0x0040,
	KVS_ACK_WAIT = 0x0080,
	KVS_MORE_HS = 0x0100,
	KVS_THROTTLED = 0x0200,
	KVS_THROTTLE_OFF_SENT = 0x0400,
	KVS_PEER_UNREPLICATED = 0x0800,
	KVS_HALF_DUPLEX = 0x1000,
	KVS_SETUP = 0x8000,
};

// The held-record buffer's limit in bytes.
constexpr u_int KVR_HELD_MAX = 932067;

struct kvr_prl_state;
struct kvr_psrm_state;

// One per socket taking part in replication (M_KVR, zeroed).
struct kvsock {
	kvr_handle_entry kvs_entry;	// this engine's handle, state 0
	kvr_handle kvs_peer_handle;	// the twin's handle, unknown until told
	uint32_t kvs_app_value;		// from the daemon's registration
	uint8_t kvs_sdrl_state;
	// What the socket layer reads (its so_kvr points here): the flags
	// and the IHA state live in it, the handle is mirrored.
	kvr_sdrl kvs_sv;
	pid_t kvs_pid;			// the process that registered or split it
	socket *kvs_so;			// which points back at this record
	kvsock *kvs_sibling;		// backup engine: the other snoop socket
	sockbuf kvs_held;		// "sr_repl": records sent, not yet acknowledged
	thread *kvs_td;
	uint32_t kvs_acked, kvs_seq;
	uint32_t kvs_pending_len;
	uint32_t kvs_hs_off;
	uint32_t kvs_flowseq, kvs_peer_rcvspace, kvs_flowseq_sent;
	bool kvs_peer_space_known;	// kvs_peer_rcvspace was reported this replication
	uint32_t kvs_st_repl, kvs_st_acked, kvs_st_to_proto, kvs_st_throttle;
	uint32_t kvs_st_hs_bytes, kvs_st_hs_msgs;
	uint32_t kvs_throttle_periods;	// acknowledgement periods spent throttled
	callout kvs_sdrl_timer, kvs_init_timer;
	tailq_entry<kvsock> kvs_link;	// prirepsocklist or secrepsocklist
	kvr_prl_state *kvs_prl;
	kvr_psrm_state *kvs_psrm;
	// The identity the routing socket shows for this record: a number,
	// never its address. Given with the first handle.
	uint32_t kvs_id;
};
static_assert(__builtin_offsetof(kvsock, kvs_entry) == 0);

// The record of a socket's so_kvr.
inline kvsock *
kvsock_of(kvr_sdrl *sv)
{
	return sv == nullptr ? nullptr : reinterpret_cast<kvsock *>(
	    reinterpret_cast<char *>(sv) - __builtin_offsetof(kvsock, kvs_sv));
}

inline bool
kvs_is_primary(const kvsock *k)
{
	return (k->kvs_sv.kvr_flags & (KVS_PRI | KVS_PRI_REPL)) != 0;
}
inline bool
kvs_is_secondary(const kvsock *k)
{
	return (k->kvs_sv.kvr_flags & (KVS_SEC | KVS_SEC_REPL)) != 0;
}

} // namespace kernel

namespace kernel {

// A new record for so in its first flags (M_KVR, zeroed, waiting): no
// handle yet, the other engine's unknown, IHA state 0 for a primary and
// 4 for a secondary, timers ready.
kvsock *kvsock_create(socket *so, uint16_t flags);
// Releases a record whose handle is gone and whose timers are stopped.
void kvsock_destroy(kvsock *k);
// Every timer of replication runs under the lock the network stack runs
// under (Giant unless the stack is marked MP-safe), as the transport
// thread and the socket layer's hooks do: a timer never runs in the
// middle of their work, and a stop under that lock also cancels a call
// already waiting for it.
void kvr_callout_init(callout *c);

// The socket's type and family for events (-1 without a socket).
int kvsock_type(const kvsock *k);
int kvsock_family(const kvsock *k);

// What each data layer gives IHA for one socket: its start on either side
// (the layer reports the end of it through the IHA completion calls), the
// start of replication once all three are up, and its part of an
// unreplication. A layer not installed has nothing to start or undo.
struct kvr_layer_ops {
	int (*pri_initialize)(kvsock *k);
	int (*sec_initialize)(kvsock *k);
	int (*pri_replication_start)(kvsock *k);
	int (*sec_replication_start)(kvsock *k);
	int (*unreplicate)(kvsock *k, int error);
};
extern const kvr_layer_ops *kvr_sdrl_ops, *kvr_psrm_ops, *kvr_prl_ops;

// The checks before a replication layer ("PRL", "PSRM") makes its state
// block for k: the layer done initializing (ENXIO), then the socket
// enabled for replication (EINVAL); each failure logged under fn.
int kvsock_layer_check(const kvsock *k, bool ready, const char *layer, const char *fn);
// A layer's zeroed state block of size bytes (M_KVR), or nullptr logged
// under fn.
void *kvsock_layer_alloc(size_t size, const char *layer, const char *fn);

} // namespace kernel
