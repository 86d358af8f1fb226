#pragma once
// The statistics request table: one question sent to many forwarding-engine
// peers, their replies counted per peer, awaited and timed out.
//
// A request is created with a 16-bit id (slot in bits 0-9, generation in
// bits 10-15) that travels in the question; for every question sent it
// records which reply (IPC type, subtype, uniquifier) it expects from which
// peers (a 64-bit mask, bit n = listener index n). Reply handlers look the
// request up by the id in the reply and report the peer's answer; when the
// last expected answer arrives the request is complete.
//
// The table has no lock of its own: every operation runs in the network
// stack's serialised context.

#include "net/dfw/dfw_store.h"
#include "sys/callout.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_PFESTAT);

struct ipc_msg_hdr;

inline constexpr int PFESTAT_TABLE_SIZE = 1024;
inline constexpr uint16_t PFESTAT_SLOT_MASK = 0x3ff;
inline constexpr int PFESTAT_GEN_SHIFT = 10;
inline constexpr uint8_t PFESTAT_GENERATIONS = 63;

// cflags of the information block.
enum : uint16_t { PFESTAT_CF_NONBLOCKING = 0x1, PFESTAT_CF_RELAY = 0x2 };

// Request states (bits 4-6 of flags).
enum : uint16_t {
	PFESTAT_STATE_WAITING = 0x00,
	PFESTAT_STATE_CREATED = 0x10,
	PFESTAT_STATE_COMPLETE = 0x20,
	PFESTAT_STATE_TIMEDOUT = 0x40,
	PFESTAT_STATE_MASK = 0x70,
};

// What the creator tells the table about the question it serves.
struct pfestat_info {
	uint16_t cflags;
	uint16_t relay_id;
	uint16_t type;
	uint16_t subtype;
};
static_assert(sizeof(pfestat_info) == 8);

struct pfestat_req;
using pfestat_hook_t = void (*)(pfestat_req *req, void *arg);

// The argument of the receive hook.
struct pfestat_rcv_arg {
	uint32_t peer_index;
	const ipc_msg_hdr *msg;
};

struct pfestat_hooks {
	pfestat_hook_t receive;
	pfestat_hook_t postprocess;
	pfestat_hook_t complete;
	pfestat_hook_t destroy;
};

struct pfestat_expect {
	tailq_entry<pfestat_expect> link;
	uint16_t ipc_type;
	uint16_t ipc_subtype;
	uint32_t uniquifier;
	uint64_t sendmask;
};
using pfestat_expect_list = tailq_head<pfestat_expect, &pfestat_expect::link>;

// Creators pass a larger size to pfestat_req_create and keep their own
// fields behind this record.
struct pfestat_req {
	uint16_t id;
	uint16_t cflags;
	uint16_t flags;
	uint16_t refcnt;
	pfestat_expect_list expect;
	uint16_t inuse;
	callout *timo;		// the armed timer, or null
	callout timo_callout;
	pfestat_hooks hooks;
	uint16_t type;
	uint16_t subtype;
	uint16_t relay_id;
};

inline uint16_t pfestat_req_state(const pfestat_req *r) { return r->flags & PFESTAT_STATE_MASK; }

// Module-wide state.
extern pfestat_req *pfestat_table[PFESTAT_TABLE_SIZE];
extern uint8_t pfestat_table_gen;
extern uint16_t pfestat_table_last;
struct pfestat_stats_t {
	uint32_t created;
	uint32_t in_table;
	uint32_t completed;
	uint32_t timedout;
	uint32_t expect_created;
	uint32_t expect_satisfied;
};
extern pfestat_stats_t pfestat_stats;
extern u_int pfestat_num_stale_lookup;
extern u_int pfestat_num_blocking_timeo;
extern u_int pfestat_num_nonblocking_timeo;
extern int pfestat_log_enable;
extern int pfestat_timo_lifetime;

// Clears the table and the statistics (start-up; host tests between cases).
void pfestat_init();

pfestat_req *pfestat_req_create(size_t size, const pfestat_info *info, const pfestat_hooks *hooks);
void pfestat_req_destroy(pfestat_req *req);
[[nodiscard]] int pfestat_req_expect(pfestat_req *req, uint16_t ipc_type, uint16_t ipc_subtype,
    uint32_t uniquifier, uint64_t peer_mask);
int pfestat_req_receive(pfestat_req *req, uint32_t uniquifier, const ipc_msg_hdr *msg,
    uint32_t peer_index);
// Whether a waiting request still expects that reply from that peer (what
// pfestat_req_receive would count), so a reply is summed at most once.
bool pfestat_req_expects(pfestat_req *req, uint16_t ipc_type, uint16_t ipc_subtype,
    uint32_t uniquifier, uint32_t peer_index);
// How a reply stands to its request, by what the request still expects of
// the sender: an answer it waits for (direct); one a line-card chassis the
// question was relayed to passes on ahead of its close, the close being
// what the request waits for from it (relayed); or neither, to be dropped:
// a guessed id must not publish one engine's numbers as another's, nor
// take the real answer's place.
enum class pfestat_answer { none, direct, relayed };
struct pfe_peer;
pfestat_answer pfestat_req_answer(pfestat_req *req, const ipc_msg_hdr *msg,
    const pfe_peer *peer);
[[nodiscard]] int pfestat_req_get(uint16_t id, pfestat_req **reqp);
pfestat_req *pfestat_req_lookup(uint16_t id);
[[nodiscard]] int pfestat_req_wait(pfestat_req *req);
// The end of a request's issue: when sending went well, waits for it; a
// non-blocking request then finishes by itself (0), anything else is
// destroyed here. The error of the sending or the wait.
[[nodiscard]] int pfestat_req_finish(pfestat_req *req, int error);
pfestat_req *pfestat_req_ref(pfestat_req *req);
void pfestat_req_unref(pfestat_req *req);
void pfestat_req_done(pfestat_req *req);
int pfestat_msg_relay(uint8_t *id_ptr, uint8_t *peer_ptr, uint32_t peer_index, ipc_msg_hdr *msg);
uint32_t pfestat_list_idx_to_unique_idx(uint32_t peer_index);

// Internal steps, visible for the table's tests.
pfestat_req *pfestat_req_alloc(size_t size);
void pfestat_req_free(pfestat_req *req);
[[nodiscard]] int pfestat_req_add(pfestat_req *req);
void pfestat_req_remove(pfestat_req *req);
[[nodiscard]] int pfestat_table_add(pfestat_req *req);
[[nodiscard]] int pfestat_table_remove(pfestat_req *req);
int pfestat_req_sleep(pfestat_req *req);
void pfestat_req_wakeup(pfestat_req *req);
void pfestat_req_timeout(pfestat_req *req);
void pfestat_req_timeout_func(void *arg);

// What the table sends to the master chassis; the routing-engine control
// messages install them. Without them nothing is sent.
extern int (*if_pfe_message_forward_to_scc)(ipc_msg_hdr *msg);
extern int (*re_msg_pfestat_close)(uint16_t relay_id, uint16_t type);
// Whether this chassis is a line-card chassis: pfestat_chassis_is_lcc
// (net/dfw/dfw_store.h).

} // namespace kernel
