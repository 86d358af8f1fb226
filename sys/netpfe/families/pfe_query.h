#pragma once
// The pending queries of the families that ask the engines or PICs and
// answer a routing socket later: monitoring state, opaque queries, the
// collector's statistics and the aggregator's instance statistics. One
// table shape serves them all: 32 slots made zeroed on first use, handed
// out round the table, found again by index and key, and a waiting
// asker's sleep on its slot.

#include "ifjournal/ifs_async_opaque.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct pfestat_req;
struct socket;

constexpr uint32_t PFE_QUERY_SLOTS = 32;

// What the peers' answers and the routing socket's questions drive that
// is dropped: counted, and their lines (with the opaque family's trace)
// within one limit.
struct pfe_query_drops_t {
	uint32_t stray_replies;		// no question, not asked, or nobody waiting
	uint32_t failed_replies;	// an error or the wrong type
	uint32_t no_peer;		// a question for a device no peer holds
};
extern pfe_query_drops_t pfe_query_drops;
struct rts_log_limit;
extern rts_log_limit pfe_query_log_limit;
// Counts an answer that finds no question waiting for it: whether its
// line may be logged.
bool pfe_query_stray();

// One PIC an aggregator query without a device asked: its name, whether
// it was asked, its answer (800 bytes, once in).
struct pfe_query_client {
	char name[60];
	uint8_t queried;
	uint8_t *stats;
};

struct pfe_query {
	socket *so;
	uint8_t *request;	// a copy of the request message (the table's type)
	uint32_t request_len;
	uint32_t flags;
	uint64_t sendmask;	// the peers asked, by listener index
	uint64_t gen;		// a generation-keyed table's key
	int sent;		// ticks at the send
	uint16_t seq;		// a sequence-keyed table's key
	uint16_t index;
	uint8_t in_use;
	uint8_t waiting;	// a sleeper frees the slot once woken
	uint8_t answered;
	// Opaque queries: the statistics request and the replies so far.
	pfestat_req *req;
	async_opaque_replies replies;
	// Aggregator queries: the PICs asked, and the count of sends and
	// answers.
	pfe_query_client *clients;
	uint16_t nclients, nsent, nreceived;
};

// How a family's table behaves.
struct pfe_query_kind {
	const char *alloc_fn;	// names the allocation failure's line
	malloc_type *type;	// of the table, the request copy and the clients
	int lifetime;		// ticks before a later allocation reclaims a slot; 0 never
	int full_error;		// no slot free, or no table
	bool by_generation;	// lookup by generation, else by sequence
	bool start_after;	// the next search starts after the slot given
};

struct pfe_query_table {
	const pfe_query_kind *kind;
	pfe_query *slots;
	uint32_t last_alloced_index;	// where the next search starts
	uint64_t gen;		// the last generation given
};

// A free slot, cleared and in use, with its index: 0, or the kind's
// error when none is free or the table cannot be made (logged).
[[nodiscard]] int pfe_query_alloc(pfe_query_table *t, uint32_t *index, pfe_query **out);
// The slot of index in use with that key, or null.
pfe_query *pfe_query_lookup(pfe_query_table *t, uint32_t index, uint64_t key);
// Releases what the slot holds and clears it.
void pfe_query_free(pfe_query_table *t, pfe_query *q);
// Every slot free again, the search from slot 0.
void pfe_query_reset(pfe_query_table *t);
// A socket goes: the questions it still waits for in every table are
// dropped, so that a late answer finds no slot rather than whichever
// socket took the freed one's place; a sleeper's slot loses its socket
// and is freed by the sleeper.
void pfe_query_forget_socket(struct socket *so);
// Keeps a copy of the request (the table's type): 0 or ENOMEM.
[[nodiscard]] int pfe_query_keep_request(pfe_query_table *t, pfe_query *q, const uint8_t *msg,
    uint32_t len);

// The PICs that take (type, subtype) for the device's PIC (selector FPC x
// 4 + PIC), or with engines_too, failing those, the engines of its FPC:
// 0 with the mask and the selector, the selection's error, or ENOENT
// when there are none (logged at level as fn).
[[nodiscard]] int pfe_query_peers(uint16_t type, uint16_t subtype, const ifd *d,
    bool engines_too, int level, const char *fn, uint16_t *at, uint64_t *mask);
// The question of len bytes (zeroed, then written by fill) to those
// peers (the mask as the build leaves it), flushed: 0, ENOMEM, or the
// send's error.
void *pfe_query_build(uint16_t type, uint16_t subtype, uint32_t len, uint16_t at,
    uint64_t *mask);
[[nodiscard]] int pfe_query_send(void *msg, uint64_t mask);
template <typename Fill>
int
pfe_query_ask(uint16_t type, uint16_t subtype, uint32_t len, uint16_t at, uint64_t *mask,
    Fill fill)
{
	auto *p = static_cast<uint8_t *>(pfe_query_build(type, subtype, len, at, mask));
	if (p == nullptr)
		return ENOMEM;
	fill(p);
	return pfe_query_send(p, *mask);
}

// The slot an answer names (index, sequence), taken only from a peer the
// question went to and while its socket waits: the slot, or null with
// the family's line ("FAMILY: state reply id (N) ...").
struct pfe_peer;
pfe_query *pfe_query_answer_slot(pfe_query_table *t, uint32_t index, uint16_t seq,
    const pfe_peer *peer, const char *family);
// Whether a family's message from a peer is to be read: not when it
// reports a failure or is of another type (both logged as the family's).
struct ipc_msg_hdr;
bool pfe_query_msg_usable(const ipc_msg_hdr *h, uint16_t type, const char *family,
    const char *subtype_name);

// Count words of 32 or 64 bits from byte from of an answer turned from
// network to host order in place.
void pfe_query_host32(uint8_t *b, uint32_t from, uint32_t count);
void pfe_query_host64(uint8_t *b, uint32_t from, uint32_t count);

// A new question for the socket: a slot keeping a copy of the request
// (a routing-socket message of len bytes) and its sequence, sent now: 0,
// or the slot's error or ENOMEM (no slot taken).
[[nodiscard]] int pfe_query_start(pfe_query_table *t, struct socket *so, const uint8_t *req,
    uint32_t len, uint32_t *index, pfe_query **out);
// After the sends: a failed question's slot freed (error), one that is
// not waited for left to its answer (0), else the wait's result.
[[nodiscard]] int pfe_query_finish(pfe_query_table *t, pfe_query *q, int error, bool wait,
    const char *wmesg, int ticks, const ifd *d);

// A waiting asker's sleep on its slot, at most ticks: 0 when answered,
// ETIMEDOUT, or ENOENT when the device was replaced meanwhile. The slot
// is freed on the way out unless a later query took it.
[[nodiscard]] int pfe_query_wait(pfe_query_table *t, pfe_query *q, const char *wmesg,
    int ticks, const ifd *d);
// The answer was given: a sleeper is woken (and frees the slot), an
// asker that does not wait has its slot freed now.
void pfe_query_answered(pfe_query_table *t, pfe_query *q);

// A family's named slot functions over its table (family_queries), keyed
// by sequence: the slot taken, found again, freed, and the sleep of an
// asker on it (0 when answered, ETIMEDOUT, or ENOENT when the device was
// replaced meanwhile; the slot freed on the way out) that the answer
// ends.
#define PFE_QUERY_FAMILY(family)                                               \
	using family##_query = pfe_query;                                       \
	extern pfe_query_table family##_queries;                                \
	[[nodiscard]] inline int family##_query_alloc(uint32_t *index,          \
	    family##_query **slot)                                              \
	{                                                                      \
		return pfe_query_alloc(&family##_queries, index, slot);         \
	}                                                                      \
	inline family##_query *family##_query_lookup(uint32_t index,            \
	    uint16_t seq)                                                       \
	{                                                                      \
		return pfe_query_lookup(&family##_queries, index, seq);         \
	}                                                                      \
	inline void family##_query_free(family##_query *slot)                   \
	{                                                                      \
		pfe_query_free(&family##_queries, slot);                        \
	}                                                                      \
	[[nodiscard]] inline int family##_pfe_tsleep(family##_query *slot,      \
	    const ifd *d, const char *wmesg, int ticks)                         \
	{                                                                      \
		return pfe_query_wait(&family##_queries, slot, wmesg, ticks, d);\
	}                                                                      \
	inline void family##_pfe_wakeup(family##_query *slot)                   \
	{                                                                      \
		pfe_query_answered(&family##_queries, slot);                    \
	}

} // namespace kernel
